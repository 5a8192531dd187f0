"""Checksum files beside a set: each format as its tools write it proves a
good set and fails a damaged one before any part goes; which file is used;
names in either case on Windows; the equal-size rule once a checksum proves
the result; the closing count of the batch command."""

import os
import re
import unittest

from harness import (BANNER, NOT_GLUED, MiB, appended_regex, data,
                     join_regex)
from integrity import (CRC32, DONE, MD5, SHA1, SHA256, SHA512,
                       IntegrityTestCase, deleted, digest)

RESULT, PARTS, BOTH = "the result", "the parts", "the result and the parts"
PART_NAMES = ["archive.zip.%03d" % n for n in (1, 2, 3)]

# Where a part's byte is flipped: in the second copy block of part 2.
FLIP_AT = MiB + 24

GOOD = "good"
FLIPPED = "one flipped byte in part 2"
SHORT = "part 2 one byte short"


def crc_file(test):
    # A file manager's split command on Windows writes this beside the
    # parts: CR LF line ends and an upper-case CRC.
    return ("filename=archive.zip\r\nsize=%d\r\ncrc32=%s\r\n" %
            (len(test.original), digest(CRC32, test.original).upper())
            ).encode("ascii")


class ChecksumFormatTest(IntegrityTestCase):

    # (case, checksum file, what it describes, algorithm, how it is made,
    #  whether it gives the size, tools it needs)
    FORMATS = [
        ("sha256sum", "archive.zip.sha256", RESULT, SHA256,
         lambda t: t.tool(["sha256sum", "archive.zip"])),
        ("sha256sum --tag", "archive.sha256", RESULT, SHA256,
         lambda t: t.tool(["sha256sum", "--tag", "archive.zip"])),
        ("sha1sum -b", "archive.zip.sha1", RESULT, SHA1,
         lambda t: t.tool(["sha1sum", "-b", "archive.zip"])),
        ("sha1sum --tag", "SHA1SUMS", RESULT, SHA1,
         lambda t: t.tool(["sha1sum", "--tag", "archive.zip"])),
        ("md5sum", "MD5SUMS", RESULT, MD5,
         lambda t: t.tool(["md5sum", "archive.zip"])),
        ("md5sum --tag", "archive.zip.md5", RESULT, MD5,
         lambda t: t.tool(["md5sum", "--tag", "archive.zip"])),
        ("sha512sum", "SHA512SUMS", RESULT, SHA512,
         lambda t: t.tool(["sha512sum", "archive.zip"])),
        ("sha512sum --tag", "archive.sha512", RESULT, SHA512,
         lambda t: t.tool(["sha512sum", "--tag", "archive.zip"])),
        ("openssl dgst -sha256", "archive.zip.sha256", RESULT, SHA256,
         lambda t: t.tool(["openssl", "dgst", "-sha256", "archive.zip"])),
        ("openssl dgst -sha512 -r", "archive.zip.sha512", RESULT, SHA512,
         lambda t: t.tool(["openssl", "dgst", "-sha512", "-r",
                           "archive.zip"])),
        ("SHA256SUMS of several files", "SHA256SUMS", RESULT, SHA256,
         lambda t: t.tool(["sha256sum", "other.iso", "archive.zip",
                           "readme.txt"])),
        ("sha256sum of the parts", "SHA256SUMS", PARTS, SHA256,
         lambda t: t.tool(["sha256sum"] + PART_NAMES, cwd=t.dir)),
        ("md5sum --tag of the parts", "archive.zip.md5", PARTS, MD5,
         lambda t: t.tool(["md5sum", "--tag"] + PART_NAMES, cwd=t.dir)),
        ("cksfv of the result", "archive.zip.sfv", RESULT, CRC32,
         lambda t: t.tool(["cksfv", "-b", "archive.zip"])),
        ("cksfv of the parts", "archive.sfv", PARTS, CRC32,
         lambda t: t.tool(["cksfv", "-b"] + PART_NAMES, cwd=t.dir)),
        # Not named after the result: found as one of the folder's SFVs.
        ("cksfv of the parts, any name", "downloaded.sfv", PARTS, CRC32,
         lambda t: t.tool(["cksfv", "-b"] + PART_NAMES, cwd=t.dir)),
        ("cksfv of the result and the parts", "archive.zip.sfv", BOTH, CRC32,
         lambda t: t.tool(["cksfv", "-b", t.helper("archive.zip")] +
                          [t.path(n) for n in PART_NAMES])),
        ("file manager's .crc", "archive.crc", RESULT, CRC32, crc_file),
    ]

    def test_each_format_good_and_damaged(self):
        self.need("sha256sum", "sha1sum", "md5sum", "sha512sum", "openssl",
                  "cksfv")
        for label, source, covers, algorithm, make in self.FORMATS:
            sized = source.endswith(".crc")
            for damage in (GOOD, FLIPPED, SHORT):
                for options in ((["/d+", "/s+"],) if damage == GOOD else
                                (["/d+"], ["/d+", "/s+"])):
                    with self.subTest(format=label, damage=damage,
                                      options=options):
                        self.run_case(source, covers, algorithm, make, sized,
                                      damage, options)

    def run_case(self, source, covers, algorithm, make, sized, damage,
                 options):
        self.clear()
        for extra in ("other.iso", "readme.txt"):
            with open(self.helper(extra), "wb") as f:
                f.write(extra.encode("ascii") * 100)
        original = self.make_set()
        self.write(source, make(self))
        if damage == FLIPPED:
            self.flip("archive.zip.002", FLIP_AT)
        elif damage == SHORT:
            self.shorten("archive.zip.002")
        parts = self.on_disk()
        result = self.run_plyx("archive.zip.001", *options)

        if damage == GOOD:
            proof = ""
            if covers in (RESULT, BOTH):
                proof += "%s of archive.zip matches %s.\n" % (algorithm,
                                                             source)
            if covers in (PARTS, BOTH):
                proof += "%s of 3 part(s) matches %s.\n" % (algorithm, source)
            self.check_glued(result, self.glued(parts, proof), parts)
            return

        smart = "/s+" in options
        if covers in (PARTS, BOTH):
            message = self.mismatch(algorithm, "archive.zip.002", source,
                                    digest(algorithm, self.parts[1][1]),
                                    digest(algorithm, parts[1][1]))
            pattern = self.failed_in_part(parts, 2, message, smart)
        elif sized and damage == SHORT:
            message = self.size_mismatch("archive.zip", source,
                                         len(original), len(original) - 1)
            pattern = self.failed_after_parts(parts, message, smart)
        else:
            joined = b"".join(c for _, c in parts)
            message = self.mismatch(algorithm, "archive.zip", source,
                                    digest(algorithm, original),
                                    digest(algorithm, joined))
            pattern = self.failed_after_parts(parts, message, smart)
        self.check_failed(result, pattern, parts, smart)


def utf16(text):
    return b"\xff\xfe" + text.encode("utf-16-le")


class WindowsWrittenTest(IntegrityTestCase):
    """Checksum files as Windows tools write them: a UTF-8 mark or UTF-16
    with its mark, CR LF, upper-case hex, names behind '*' or '.\\'."""

    @staticmethod
    def hex_of(algorithm, content):
        return digest(algorithm, content).upper()

    # (case, file, what it describes, algorithm, its text from the original
    #  and the parts, encoding)
    FILES = [
        ("UTF-8 mark, CR LF, upper-case hex, *name", "archive.zip.sha256",
         RESULT, SHA256,
         lambda h, o, p: "%s *archive.zip\r\n" % h(SHA256, o), "utf-8-sig"),
        ("UTF-16 LE with mark, CR LF, *name", "SHA1SUMS", RESULT, SHA1,
         lambda h, o, p: "%s *archive.zip\r\n" % h(SHA1, o), "utf-16"),
        (".\\name and *.\\name", "MD5SUMS", RESULT, MD5,
         lambda h, o, p: "%s *.\\other.iso\r\n%s  .\\archive.zip\r\n" %
         ("0" * 32, h(MD5, o)), "ascii"),
        ("BSD line with CR LF and upper-case hex", "archive.sha512", RESULT,
         SHA512,
         lambda h, o, p: "SHA512 (archive.zip) = %s\r\n" % h(SHA512, o),
         "ascii"),
        ("SFV of the parts in UTF-16 LE with mark, comments", "archive.sfv",
         PARTS, CRC32,
         lambda h, o, p: "; Generated by a Windows tool\r\n;\r\n" +
         "".join("%s %s\r\n" % (n, h(CRC32, c)) for n, c in p), "utf-16"),
        ("SFV of the parts with .\\names and a blank line", "archive.zip.sfv",
         PARTS, CRC32,
         lambda h, o, p: "".join(".\\%s\t%s\r\n\r\n" % (n, h(CRC32, c))
                                 for n, c in p), "ascii"),
    ]

    def encode(self, text, encoding):
        if encoding == "utf-16":
            return utf16(text)
        return text.encode(encoding)

    def test_files_written_on_windows(self):
        for label, source, covers, algorithm, text, encoding in self.FILES:
            for damage in (GOOD, FLIPPED):
                with self.subTest(file=label, damage=damage):
                    self.clear()
                    original = self.make_set()
                    self.write(source, self.encode(
                        text(self.hex_of, original, self.parts), encoding))
                    if damage == FLIPPED:
                        self.flip("archive.zip.002", FLIP_AT)
                    parts = self.on_disk()
                    result = self.run_plyx("archive.zip.001", "/d+", "/s+")
                    if damage == GOOD:
                        what = ("archive.zip" if covers == RESULT
                                else "3 part(s)")
                        self.check_glued(result, self.glued(
                            parts, "%s of %s matches %s.\n" %
                            (algorithm, what, source)), parts)
                    elif covers == RESULT:
                        self.check_failed(result, self.failed_after_parts(
                            parts, self.mismatch(
                                algorithm, "archive.zip", source,
                                digest(algorithm, original),
                                digest(algorithm,
                                       b"".join(c for _, c in parts))),
                            True), parts, True)
                    else:
                        self.check_failed(result, self.failed_in_part(
                            parts, 2, self.mismatch(
                                algorithm, "archive.zip.002", source,
                                digest(algorithm, self.parts[1][1]),
                                digest(algorithm, parts[1][1])),
                            True), parts, True)

    def test_crc_without_leading_zeros(self):
        # Some SFV writers drop a CRC's leading zeros: an original whose
        # CRC has one is looked for among a few seeds.
        for seed in range(200):
            content = data(300000, seed)
            if digest(CRC32, content).startswith("0"):
                break
        else:
            self.fail("no seed gives a CRC with a leading zero")
        crc = digest(CRC32, content).lstrip("0").upper()
        self.make_set(content=content, chunk=100000)
        self.write("archive.zip.sfv", b"archive.zip " + crc.encode("ascii") +
                   b"\r\n")
        parts = self.on_disk()
        result = self.run_plyx("archive.zip.001", "/d+")
        self.check_glued(result, self.glued(
            parts, "CRC32 of archive.zip matches archive.zip.sfv.\n"), parts)


class KnownAnswerTest(IntegrityTestCase):
    """The published digests of "abc", written by hand: each build's own
    hashing, not this suite's, decides."""

    VECTORS = [
        ("abc.sfv", "abc 352441C2\n", CRC32),
        ("abc.md5", "900150983cd24fb0d6963f7d28e17f72  abc\n", MD5),
        ("abc.sha1", "a9993e364706816aba3e25717850c26c9cd0d89d  abc\n", SHA1),
        ("abc.sha256", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410"
         "ff61f20015ad  abc\n", SHA256),
        ("abc.sha512", "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9e"
         "eee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac9"
         "4fa54ca49f  abc\n", SHA512),
    ]

    def test_digests_of_abc(self):
        for source, text, algorithm in self.VECTORS:
            with self.subTest(algorithm=algorithm):
                self.clear()
                self.write("abc.001", b"ab")
                self.write("abc.002", b"c")
                self.write(source, text.encode("ascii"))
                parts = [("abc.001", b"ab"), ("abc.002", b"c")]
                result = self.run_plyx("abc.001", "/d+")
                self.check_glued(result, self.glued(
                    parts, "%s of abc matches %s.\n" % (algorithm, source),
                    output="abc"), parts, output="abc")


class EscapedNameTest(IntegrityTestCase):
    """coreutils writes a name holding a backslash or a line break escaped,
    behind a leading backslash. POSIX only: on Windows a backslash is no
    part of a name."""

    def test_names_that_coreutils_escapes(self):
        if self.wine():
            self.skipTest("a name with a backslash or a line break is a "
                          "POSIX name")
        # (case, result, how the program shows the name)
        cases = [
            ("line break", "new\nline.bin", "new?line.bin"),
            ("backslash", "back\\slash.bin", "back\\slash.bin"),
        ]
        for case, name, shown in cases:
            for tag in ([], ["--tag"]):
                with self.subTest(case=case, tag=tag):
                    self.clear()
                    self.make_set(result=name, size=2500, chunk=1000)
                    sums = self.tool(["sha256sum"] + tag + [name])
                    self.assertTrue(sums.startswith(b"\\"), sums)
                    self.write("SHA256SUMS", sums)
                    result = self.run_plyx(name + ".001", "/d+")
                    self.check_run(result, 0, err=DONE)
                    self.check_pattern(result.out, join_regex(
                        shown, [(n.replace("\n", "?"), len(c))
                                for n, c in self.parts],
                        after_parts="SHA-256 of %s matches SHA256SUMS.\n" %
                        shown + deleted(n.replace("\n", "?")
                                        for n, _ in self.parts)))
                    self.assertEqual(self.read(name), self.original)


class ChoiceTest(IntegrityTestCase):
    """Every checksum file that names the result or a part is heard, in the
    order the names are looked for: each one that agrees says so in a line
    of its own, and one that contradicts fails the join, whichever comes
    first; one that names neither is passed over."""

    def test_every_file_is_heard(self):
        def line(algorithm, content, name="archive.zip"):
            return ("%s  %s\n" % (digest(algorithm, content), name)).encode()

        def wrong(algorithm):
            return ("%s  archive.zip\n" % ("0" * len(digest(algorithm, b"")))
                    ).encode()

        def crc_file(o):
            return ("filename=archive.zip\nsize=%d\ncrc32=%s\n" %
                    (len(o), digest(CRC32, o))).encode()

        # (case, the file heard first and its bytes, the one heard second,
        #  its right and its wrong bytes, the algorithm of the second, the
        #  match lines when both are right)
        cases = [
            ("R.sha512 before R.sha256",
             ("archive.zip.sha512", lambda o, p: line(SHA512, o)),
             ("archive.zip.sha256", lambda o, p: line(SHA256, o),
              lambda o, p: wrong(SHA256)), SHA256,
             "SHA-512 of archive.zip matches archive.zip.sha512.\n"
             "SHA-256 of archive.zip matches archive.zip.sha256.\n"),
            ("R.crc before the last extension replaced",
             ("archive.zip.crc", lambda o, p: crc_file(o)),
             ("archive.sha256", lambda o, p: line(SHA256, o),
              lambda o, p: wrong(SHA256)), SHA256,
             "CRC32 of archive.zip matches archive.zip.crc.\n"
             "SHA-256 of archive.zip matches archive.sha256.\n"),
            ("last extension replaced before SHA512SUMS",
             ("archive.md5", lambda o, p: line(MD5, o)),
             ("SHA512SUMS", lambda o, p: line(SHA512, o),
              lambda o, p: wrong(SHA512)), SHA512,
             "MD5 of archive.zip matches archive.md5.\n"
             "SHA-512 of archive.zip matches SHA512SUMS.\n"),
            ("SHA256SUMS before MD5SUMS",
             ("SHA256SUMS", lambda o, p: line(SHA256, o)),
             ("MD5SUMS", lambda o, p: line(MD5, o),
              lambda o, p: wrong(MD5)), MD5,
             "SHA-256 of archive.zip matches SHA256SUMS.\n"
             "MD5 of archive.zip matches MD5SUMS.\n"),
            ("MD5SUMS before any SFV",
             ("MD5SUMS", lambda o, p: line(MD5, o)),
             ("a.sfv", lambda o, p: b"archive.zip %s\n" %
              digest(CRC32, o).encode(),
              lambda o, p: b"archive.zip 00000000\n"), CRC32,
             "MD5 of archive.zip matches MD5SUMS.\n"
             "CRC32 of archive.zip matches a.sfv.\n"),
            ("SFV files in name order",
             ("a.sfv", lambda o, p: b"archive.zip.001 %s\n" %
              digest(CRC32, p[0][1]).encode()),
             ("b.sfv", lambda o, p: b"archive.zip %s\n" %
              digest(CRC32, o).encode(),
              lambda o, p: b"archive.zip 00000000\n"), CRC32,
             "CRC32 of 1 part(s) matches a.sfv.\n"
             "CRC32 of archive.zip matches b.sfv.\n"),
            ("one naming only the first part, before MD5SUMS",
             ("SHA256SUMS", lambda o, p: line(SHA256, p[0][1],
                                              "archive.zip.001")),
             ("MD5SUMS", lambda o, p: line(MD5, o), lambda o, p: wrong(MD5)),
             MD5,
             "SHA-256 of 1 part(s) matches SHA256SUMS.\n"
             "MD5 of archive.zip matches MD5SUMS.\n"),
        ]
        for case, first, second, algorithm, proof in cases:
            for right in (True, False):
                with self.subTest(case=case, second_right=right):
                    self.clear()
                    original = self.make_set()
                    self.write(first[0], first[1](original, self.parts))
                    make = second[1] if right else second[2]
                    self.write(second[0], make(original, self.parts))
                    result = self.run_plyx("archive.zip.001", "/d+")
                    if right:
                        self.check_glued(result, self.glued(self.parts,
                                                            proof),
                                         self.parts)
                        continue
                    self.check_failed(result, self.failed_after_parts(
                        self.parts, self.mismatch(
                            algorithm, "archive.zip", second[0],
                            "0" * len(digest(algorithm, b"")),
                            digest(algorithm, original)), False),
                        self.parts, False)

    def test_files_that_name_other_files_and_par2_besides(self):
        def line(algorithm, content, name="archive.zip"):
            return ("%s  %s\n" % (digest(algorithm, content), name)).encode()

        cases = [
            ("a file naming other files is passed over", {
                "archive.zip.sha256": lambda o, p: line(SHA256, o,
                                                        "other.zip"),
                "SHA1SUMS": lambda o, p: line(SHA1, o)},
             "SHA-1 of archive.zip matches SHA1SUMS.\n"),
            ("the par2 file counts besides the checksum file", {
                "archive.zip.sha1": lambda o, p: line(SHA1, o),
                "archive.zip.par2": None},
             "SHA-1 of archive.zip matches archive.zip.sha1.\n"
             "MD5 of 3 part(s) matches archive.zip.par2.\n"),
        ]
        for case, files, proof in cases:
            with self.subTest(case=case):
                self.clear()
                original = self.make_set()
                for name, make in files.items():
                    if make is None:
                        self.need("par2")
                        self.tool(["par2", "create", "-q", "-q", "-n1", name]
                                  + PART_NAMES, cwd=self.dir)
                    else:
                        self.write(name, make(original, self.parts))
                result = self.run_plyx("archive.zip.001", "/d+")
                self.check_glued(result, self.glued(self.parts, proof),
                                 self.parts)

    def test_crc_file_of_the_first_part(self):
        # Its size is checked before the part is copied.
        for damage in (GOOD, "part 1 one byte short"):
            with self.subTest(damage=damage):
                self.clear()
                self.make_set()
                first = self.parts[0][1]
                self.write("archive.crc", (
                    "filename=archive.zip.001\r\nsize=%d\r\ncrc32=%s\r\n" %
                    (len(first), digest(CRC32, first).upper())).encode())
                if damage != GOOD:
                    self.shorten("archive.zip.001")
                parts = self.on_disk()
                result = self.run_plyx("archive.zip.001", "/d+", "/s+")
                if damage == GOOD:
                    self.check_glued(result, self.glued(
                        parts, "CRC32 of 1 part(s) matches archive.crc.\n"),
                        parts)
                    continue
                self.check_failed(result, self.failed_in_part(
                    parts, 1, self.size_mismatch(
                        "archive.zip.001", "archive.crc", len(first),
                        len(first) - 1), True, after_copy=False), parts, True)

    def test_a_later_entry_for_a_part_fails_it(self):
        # A file that names the first part is heard whole: its entry for
        # part 3 is checked too.
        self.make_set()
        self.write("set.sfv", ("archive.zip.001 %s\narchive.zip.002 %s\n"
                               "archive.zip.003 0badc0de\n" %
                               (digest(CRC32, self.parts[0][1]),
                                digest(CRC32, self.parts[1][1]))).encode())
        result = self.run_plyx("archive.zip.001", "/d+", "/s+")
        self.check_failed(result, self.failed_in_part(
            self.parts, 3, self.mismatch(
                CRC32, "archive.zip.003", "set.sfv", "0badc0de",
                digest(CRC32, self.parts[2][1])), True), self.parts, True)


class NameCaseTest(IntegrityTestCase):
    """Names compare as the file system does: without letter case in the
    Windows build, byte for byte on POSIX."""

    def test_names_in_other_letter_case(self):
        def sfv(parts):
            return "".join("%s %s\n" % (n.upper(), digest(CRC32, c))
                           for n, c in parts).encode()

        # (case, file, its bytes from the original and the parts, what the
        #  Windows build prints)
        cases = [
            ("checksum file named in upper case", "ARCHIVE.ZIP.SHA256",
             lambda o, p: ("%s  archive.zip\n" % digest(SHA256, o)).encode(),
             "SHA-256 of archive.zip matches archive.zip.sha256.\n"),
            ("SUMS file in lower case", "sha256sums",
             lambda o, p: ("%s  archive.zip\n" % digest(SHA256, o)).encode(),
             "SHA-256 of archive.zip matches SHA256SUMS.\n"),
            ("entry naming the result in other case", "SHA1SUMS",
             lambda o, p: ("%s  Archive.Zip\n" % digest(SHA1, o)).encode(),
             "SHA-1 of archive.zip matches SHA1SUMS.\n"),
            ("SFV naming the parts in upper case", "set.sfv",
             lambda o, p: sfv(p),
             "CRC32 of 3 part(s) matches set.sfv.\n"),
            ("SFV file with an upper-case extension", "PARTS.SFV",
             lambda o, p: "".join("%s %s\n" % (n, digest(CRC32, c))
                                  for n, c in p).encode(),
             "CRC32 of 3 part(s) matches PARTS.SFV.\n"),
        ]
        for case, name, make, proof in cases:
            with self.subTest(case=case):
                self.clear()
                original = self.make_set()
                self.write(name, make(original, self.parts))
                result = self.run_plyx("archive.zip.001", "/d+")
                # On POSIX the file is no checksum file of this set: the
                # join is as without it.
                self.check_glued(result, self.glued(
                    self.parts, proof if self.wine() else ""), self.parts)

    def test_damage_found_through_a_name_in_other_case(self):
        self.make_set()
        self.write("ARCHIVE.SFV", "".join(
            "%s %s\n" % (n.upper(), digest(CRC32, c))
            for n, c in self.parts).encode())
        self.flip("archive.zip.002", 10)
        parts = self.on_disk()
        result = self.run_plyx("archive.zip.001", "/d+", "/s+")
        if not self.wine():
            self.check_glued(result, self.glued(parts, ""), parts)
            return
        self.check_failed(result, self.failed_in_part(parts, 2, self.mismatch(
            CRC32, "archive.zip.002", "archive.sfv",
            digest(CRC32, self.parts[1][1]), digest(CRC32, parts[1][1])),
            True), parts, True)


class EqualSizeTest(IntegrityTestCase):
    """A file of exactly three part sizes ends in two parts of one size: a
    checksum of the result proves it whole; without one the join fails as
    it always did."""

    SUSPICION = ("Error: last part has same size as previous.\n"
                 "Probability of this is about 1/1048576.\n"
                 "Most likely some parts lost!\n")

    def test_exact_multiple_of_the_part_size(self):
        # (case, how the checksum file is made, its name, the match line)
        cases = [
            ("no checksum file", None, None, None),
            ("sha256sum of the result",
             lambda t: t.tool(["sha256sum", "archive.zip"]), "SHA256SUMS",
             "SHA-256 of archive.zip matches SHA256SUMS.\n"),
            ("file manager's .crc",
             lambda t: ("filename=archive.zip\r\nsize=%d\r\ncrc32=%s\r\n" %
                        (3 * MiB, digest(CRC32, t.original))).encode(),
             "archive.crc", "CRC32 of archive.zip matches archive.crc.\n"),
            ("par2 of the result", "par2", "archive.zip.par2",
             "MD5 of archive.zip matches archive.zip.par2.\n"),
        ]
        for case, make, source, proof in cases:
            for options in ([], ["/d+", "/s+"]):
                with self.subTest(case=case, options=options):
                    self.clear()
                    self.make_set(size=3 * MiB, chunk=MiB)
                    self.assertEqual([len(c) for _, c in self.parts],
                                     [MiB] * 3)
                    if make == "par2":
                        self.need("par2")
                        self.tool(["par2", "create", "-q", "-q", "-n1",
                                   source, "archive.zip"])
                        for name in os.listdir(self.helper_dir):
                            if name.endswith(".par2"):
                                os.rename(self.helper(name), self.path(name))
                    elif make is not None:
                        self.write(source, make(self))
                    result = self.run_plyx("archive.zip.001", *options)
                    delete = "/d+" in options
                    if proof is None:
                        self.check_run(result, NOT_GLUED, err=DONE)
                        self.check_pattern(result.out, re.escape(
                            "\nMaking file archive.zip...\n") +
                            appended_regex(self.sizes(self.parts)) +
                            re.escape(self.SUSPICION))
                        for name, _ in self.parts:
                            self.assertTrue(self.exists(name))
                        self.assertEqual(self.read("archive.zip"),
                                         self.original)
                    else:
                        self.check_glued(result, self.glued(
                            self.parts, proof, delete=delete), self.parts,
                            deleted_parts=delete)

    def test_damaged_with_a_checksum(self):
        # The checksum fails the join first; the sizes are not judged.
        self.make_set(size=3 * MiB, chunk=MiB)
        self.write("SHA256SUMS", self.tool(["sha256sum", "archive.zip"]))
        self.flip("archive.zip.003", 5)
        parts = self.on_disk()
        result = self.run_plyx("archive.zip.001", "/d+", "/s+")
        self.check_failed(result, self.failed_after_parts(parts, self.mismatch(
            SHA256, "archive.zip", "SHA256SUMS",
            digest(SHA256, self.original),
            digest(SHA256, b"".join(c for _, c in parts))), True), parts,
            True)


class BatchTest(IntegrityTestCase):

    def test_one_good_and_one_damaged_set(self):
        alpha = self.make_set("alpha.bin", seed=1)
        alpha_parts = self.parts
        beta = self.make_set("beta.bin", seed=2, chunk=900000)
        beta_good = self.parts
        self.write("SHA256SUMS", self.tool(["sha256sum", "alpha.bin",
                                            "beta.bin"]))
        self.flip("beta.bin.002", 1000)
        beta_parts = [(n, self.read(n)) for n, _ in beta_good]
        result = self.run_plyx("all", "/d+", "/s+")
        self.check_run(result, NOT_GLUED,
                       err=BANNER + "1 splitted files succesfully glued.\n")
        expected = (
            re.escape("\nFinding FETCHPOST-splitted files...") +
            join_regex("alpha.bin", self.sizes(alpha_parts), after_parts=(
                "SHA-256 of alpha.bin matches SHA256SUMS.\n" +
                deleted(n for n, _ in alpha_parts))) +
            self.failed_after_parts(beta_parts, self.mismatch(
                SHA256, "beta.bin", "SHA256SUMS", digest(SHA256, beta),
                digest(SHA256, b"".join(c for _, c in beta_parts))),
                True, output="beta.bin"))
        self.check_pattern(result.out, expected)
        self.assertEqual(self.listdir(), sorted(
            ["SHA256SUMS", "alpha.bin"] + [n for n, _ in beta_parts]))
        self.assertEqual(self.read("alpha.bin"), alpha)
        for name, content in beta_parts:
            self.assertTrue(self.read(name) == content)


if __name__ == "__main__":
    unittest.main()
