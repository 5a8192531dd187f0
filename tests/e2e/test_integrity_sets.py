"""Sets whose parts must all stay: parts that are each a whole file of a
known format (photos, video chapters, RAR volumes), and a set whose part
a download manager is still writing."""

import os
import re
import shutil
import subprocess
import unittest

from harness import PlyxTestCase, appended_regex, data, join_regex
from integrity import DONE, IntegrityTestCase, deleted

JFIF = b"\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00"
EXIF = b"\xff\xd8\xff\xe1\x00\x16Exif\x00\x00MM\x00*\x00\x00\x00\x08"
# The EBML header of a Matroska file: version 1, DocType "matroska".
EBML = (b"\x1a\x45\xdf\xa3\x9f\x42\x86\x81\x01\x42\xf7\x81\x01\x42\xf2\x81"
        b"\x04\x42\xf3\x81\x08\x42\x82\x88matroska\x42\x87\x81\x04\x42\x85"
        b"\x81\x02")
RAR5 = b"Rar!\x1a\x07\x01\x00"
PNG = b"\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR"


class WholeFilesTest(PlyxTestCase):

    # (case, result, [(part, its first bytes)], the format named or None)
    SETS = [
        ("camera photos", "photo_all.jpg",
         [("photo001.jpg", JFIF), ("photo002.jpg", EXIF),
          ("photo003.jpg", JFIF)], "JPEG"),
        ("video chapters", "clip-_all.mkv",
         [("clip-001.mkv", EBML), ("clip-002.mkv", EBML),
          ("clip-003.mkv", EBML)], "Matroska/WebM"),
        ("RAR 5 volumes", "movie.part_all.rar",
         [("movie.part1.rar", RAR5), ("movie.part2.rar", RAR5)], "RAR"),
        # The scheme does not matter: these are whole files too.
        ("numbered extension", "scan",
         [("scan.001", PNG), ("scan.002", PNG), ("scan.003", PNG)], "PNG"),
        # Only part 1 begins as a PNG file does: pieces of one file.
        ("a file cut into pieces", "icon_all.png",
         [("icon01.png", PNG), ("icon02.png", b"\x00\x00\x01\x00"),
          ("icon03.png", b"IDAT")], None),
        ("two formats", "mixed_all.jpg",
         [("mixed1.jpg", JFIF), ("mixed2.jpg", PNG)], None),
    ]

    def test_parts_that_are_whole_files(self):
        for seed, (case, output, parts, format_name) in enumerate(self.SETS):
            with self.subTest(case=case):
                for name in os.listdir(self.dir):
                    os.remove(self.path(name))
                contents = []
                for index, (name, head) in enumerate(parts):
                    content = head + data(3000 + 500 * index, seed * 10 +
                                          index)
                    self.write(name, content)
                    contents.append((name, content))
                sizes = [(n, len(c)) for n, c in contents]
                result = self.run_plyx(parts[0][0], "/d+", "/s+")
                self.check_run(result, 0, err=DONE)
                if format_name is None:
                    self.check_pattern(result.out, join_regex(
                        output, sizes,
                        after_parts=deleted(n for n, _ in sizes)))
                    self.assertEqual(self.listdir(), [output])
                else:
                    notice = ("%s and %s both begin as %s files do: each part "
                              "is likely a file of its own, so no part is "
                              "deleted.\n" % (sizes[0][0], sizes[1][0],
                                              format_name))
                    total = sum(s for _, s in sizes)
                    self.check_pattern(result.out, (
                        re.escape("\nMaking file %s...\n" % output) +
                        appended_regex(sizes[:2]) + re.escape(notice) +
                        appended_regex(sizes[2:], first_number=3) +
                        re.escape("%d bytes in %d part(s) glued together!\n"
                                  % (total, len(sizes)))))
                    self.assertEqual(self.listdir(),
                                     sorted([output] + [n for n, _ in sizes]))
                    for name, content in contents:
                        self.assertTrue(self.read(name) == content)
                self.assertEqual(self.read(output),
                                 b"".join(c for _, c in contents))

    def test_7z_volumes_are_deleted(self):
        # 7-Zip cuts its archive at byte counts: only the first volume
        # begins with the 7z signature.
        if shutil.which("7z") is None:
            self.skipTest("p7zip's 7z is not installed")
        with open(os.path.join(self.helper_dir, "payload.bin"), "wb") as f:
            f.write(data(2500000, 5))
        subprocess.run(["7z", "a", "-mx0", "-v1m",
                        os.path.join(self.dir, "archive.7z"), "payload.bin"],
                       cwd=self.helper_dir, check=True,
                       stdout=subprocess.DEVNULL)
        names = self.listdir()
        self.assertEqual(names, ["archive.7z.001", "archive.7z.002",
                                 "archive.7z.003"])
        self.assertTrue(self.read(names[0]).startswith(b"7z\xbc\xaf\x27\x1c"))
        contents = [(n, self.read(n)) for n in names]
        result = self.run_plyx("archive.7z.001", "/d+")
        self.check_run(result, 0, err=DONE)
        self.check_pattern(result.out, join_regex(
            "archive.7z", [(n, len(c)) for n, c in contents],
            after_parts=deleted(names)))
        self.assertEqual(self.listdir(), ["archive.7z"])
        self.assertEqual(self.read("archive.7z"),
                         b"".join(c for _, c in contents))


class DownloadMarkerTest(IntegrityTestCase):
    """aria2 gives a file its full length at once and keeps NAME.aria2
    beside it until the download is done."""

    SIZE = 250000
    CHUNK = 100000

    def test_part_still_being_downloaded(self):
        # (case, the parts that get a marker, the one reported, the part
        #  that holds zeros, whether a SHA256SUMS of the whole file lies
        #  beside)
        cases = [
            ("last part", ["archive.zip.003"], "archive.zip.003", 3, False),
            ("middle part", ["archive.zip.002"], "archive.zip.002", 2, False),
            ("two parts", ["archive.zip.002", "archive.zip.003"],
             "archive.zip.002", 3, False),
            ("with a checksum file", ["archive.zip.003"], "archive.zip.003",
             3, True),
        ]
        for case, marked, reported, zeros, sums in cases:
            for options in (["/d+"], ["/d+", "/s+"]):
                with self.subTest(case=case, options=options):
                    self.clear()
                    self.make_set()
                    if sums:
                        self.write("SHA256SUMS", self.tool(["sha256sum",
                                                            "archive.zip"]))
                    name = "archive.zip.%03d" % zeros
                    self.write(name, bytes(len(self.read(name))))
                    for part in marked:
                        self.write(part + ".aria2", b"\x00\x01" + bytes(60))
                    before = {n: self.read(n) for n in self.listdir()}
                    result = self.run_plyx("archive.zip.001", *options)
                    smart = "/s+" in options
                    self.check_failed(result, self.failed_after_parts(
                        self.on_disk(),
                        "Error: %s is still being downloaded (%s.aria2 lies "
                        "beside it).\n" % (reported, reported), smart),
                        self.on_disk(), smart)
                    after = {n: self.read(n) for n in self.listdir()
                             if n != "archive.zip"}
                    self.assertEqual(after, before, "nothing deleted")

    def test_markers_of_other_files(self):
        # A marker beside the result, or beside a name that is no part of
        # the set, says nothing about the parts.
        self.make_set()
        for name in ("archive.zip.aria2", "archive.zip.004.aria2",
                     "archive.zip.001.part"):
            self.write(name, b"\x00\x01")
        result = self.run_plyx("archive.zip.001", "/d+")
        self.check_glued(result, self.glued(self.parts, ""), self.parts)

    def test_marker_in_other_letter_case(self):
        # Found by the Windows build only, whose names ignore case.
        self.make_set()
        self.write("ARCHIVE.ZIP.003.ARIA2", b"\x00\x01")
        result = self.run_plyx("archive.zip.001", "/d+", "/s+")
        if not self.wine():
            self.check_glued(result, self.glued(self.parts, ""), self.parts)
            return
        self.check_failed(result, self.failed_after_parts(
            self.parts, "Error: archive.zip.003 is still being downloaded "
            "(archive.zip.003.aria2 lies beside it).\n", True),
            self.parts, True)


if __name__ == "__main__":
    unittest.main()
