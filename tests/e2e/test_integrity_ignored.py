"""Checksum files that prove nothing about the set: ones that name other
files, cannot be parsed, are too large, are folders or cannot be read. The
join goes on as without them, after one line for each that cannot be
used. Each holds a wrong checksum for the result, so that a file wrongly
used fails the join."""

import os
import re
import subprocess
import unittest

from harness import Result
from integrity import DONE, SHA256, IntegrityTestCase, digest

WRONG_SHA256 = "0" * 64
WRONG_MD5 = "0" * 32
FOLDER = object()  # a folder in place of the file
BUDGET = 512 * 1024


def padded(text, total):
    """`text` followed by a comment line that makes it `total` bytes."""
    text = text.encode("ascii")
    filler = total - len(text) - 2
    assert filler >= 0
    return text + b"#" + b"x" * filler + b"\n"


def ignored(name, why):
    return "Checksum file %s cannot be used (%s); it is ignored.\n" % (name,
                                                                      why)


class IgnoredChecksumFileTest(IntegrityTestCase):

    SIZE = 250000
    CHUNK = 100000

    def run_and_check(self, files, notices, proof=""):
        """Writes `files` ({name: bytes, or FOLDER}) beside a good set and
        checks that it is joined and its parts deleted, with `notices`
        printed first and `proof` as its match lines."""
        self.clear()
        self.make_set()
        for name, content in files.items():
            if content is FOLDER:
                os.mkdir(self.path(name))
            else:
                self.write(name, content(self) if callable(content)
                           else content)
        result = self.run_plyx("archive.zip.001", "/d+", "/s+")
        self.check_glued(result, re.escape(notices) +
                         self.glued(self.parts, proof), self.parts)

    def test_files_that_name_other_files(self):
        cases = [
            ("other names only", {
                "SHA256SUMS": ("%s  other.iso\n%s *archive.zip.iso\n" %
                               (WRONG_SHA256, WRONG_SHA256)).encode()}),
            ("the names in other folders", {
                "SHA256SUMS": "".join(
                    "%s  %s\n" % (WRONG_SHA256, n) for n in
                    ["sub/archive.zip", "../archive.zip", "/archive.zip",
                     "sub/archive.zip.001", "./sub/archive.zip"]).encode()}),
            ("Windows folders", {
                "MD5SUMS": "".join(
                    "%s *%s\r\n" % (WRONG_MD5, n) for n in
                    ["sub\\archive.zip", "C:\\archive.zip",
                     "..\\archive.zip.001"]).encode()}),
            ("only a later part", {
                "archive.sfv": b"archive.zip.002 00000000\n"
                               b"archive.zip.003 00000000\n"}),
            ("a .crc of another file", {
                "archive.crc": b"filename=archive.iso\r\nsize=5\r\n"
                               b"crc32=00000000\r\n"}),
            ("comments only", {
                "SHA256SUMS": b"# nothing yet\n\n",
                "archive.zip.sfv": b"; made by hand\r\n"}),
            ("empty", {"archive.zip.sha256": b"", "archive.crc": b""}),
        ]
        for case, files in cases:
            with self.subTest(case=case):
                self.run_and_check(files, "")

    def test_files_that_cannot_be_parsed(self):
        cases = [
            ("a line that is no checksum", {
                "archive.zip.sha256": ("%s  archive.zip\nnot a checksum\n" %
                                       WRONG_SHA256).encode()},
             ignored("archive.zip.sha256", "line 2 is not as its name says")),
            ("made by the wrong tool", {
                "archive.zip.sha256": lambda t: t.tool(["sha1sum",
                                                        "archive.zip"])},
             ignored("archive.zip.sha256", "line 1 is not as its name says")),
            ("a tag of an algorithm that cannot be checked", {
                "SHA256SUMS": lambda t: t.tool(["b2sum", "-l", "256", "--tag",
                                                "archive.zip"])},
             ignored("SHA256SUMS", "line 1 is not as its name says")),
            ("an SFV with a CRC of nine digits", {
                "archive.zip.sfv": b"; made by hand\r\n;\r\n"
                                   b"archive.zip 123456789\r\n"},
             ignored("archive.zip.sfv", "line 3 is not as its name says")),
            ("a .crc without its CRC", {
                "archive.crc": b"filename=archive.zip\r\nsize=250000\r\n"},
             ignored("archive.crc", "line 1 is not as its name says")),
            ("UTF-16 without its mark", {
                "SHA256SUMS": ("%s  archive.zip\r\n" % WRONG_SHA256).encode(
                    "utf-16-le")},
             ignored("SHA256SUMS", "line 1 is not as its name says")),
            ("UTF-16 cut in the middle of a character", {
                "MD5SUMS": b"\xff\xfe" + ("%s  archive.zip\r\n" %
                                          WRONG_MD5).encode("utf-16-le") +
                b"x"},
             ignored("MD5SUMS", "line 1 is not as its name says")),
            # Each is reported in the order the names are looked for, and
            # the search goes on.
            ("two, then a good one", {
                "archive.zip.md5": b"x\n",
                "archive.sha1": b"\n\nnone\n",
                "SHA256SUMS": lambda t: t.tool(["sha256sum", "archive.zip"])},
             ignored("archive.zip.md5", "line 1 is not as its name says") +
             ignored("archive.sha1", "line 3 is not as its name says")),
        ]
        for case, files, notices in cases:
            with self.subTest(case=case):
                proof = ("SHA-256 of archive.zip matches SHA256SUMS.\n"
                         if case == "two, then a good one" else "")
                self.run_and_check(files, notices, proof)

    def test_read_budget(self):
        def right(total):
            return lambda t: padded("%s  archive.zip\n" %
                                    digest(SHA256, t.original), total)

        cases = [
            ("one file of the whole budget", {"SHA256SUMS": right(BUDGET)},
             "", "SHA-256 of archive.zip matches SHA256SUMS.\n"),
            ("one byte more", {"SHA256SUMS": right(BUDGET + 1)},
             ignored("SHA256SUMS", "too large"), ""),
            ("a huge one", {"archive.zip.sha256": padded(
                "%s  archive.zip\n" % WRONG_SHA256, 3 * BUDGET)},
             ignored("archive.zip.sha256", "too large"), ""),
            # What the first file took is gone for the next.
            ("the budget spent on files before", {
                "archive.zip.sha256": padded("%s  other.iso\n" %
                                             WRONG_SHA256, 300 * 1024),
                "SHA256SUMS": right(250 * 1024)},
             ignored("SHA256SUMS", "too large"), ""),
            ("what is left of it", {
                "archive.zip.sha256": padded("%s  other.iso\n" %
                                             WRONG_SHA256, 300 * 1024),
                "SHA256SUMS": right(BUDGET - 300 * 1024)},
             "", "SHA-256 of archive.zip matches SHA256SUMS.\n"),
        ]
        for case, files, notices, proof in cases:
            with self.subTest(case=case):
                self.run_and_check(files, notices, proof)

    def test_folders_of_checksum_file_names(self):
        self.run_and_check({"SHA256SUMS": FOLDER, "archive.zip.md5": FOLDER,
                            "archive.zip.sfv": FOLDER, "extra.sfv": FOLDER,
                            "archive.crc": FOLDER}, "")
        # The search goes past them.
        self.run_and_check(
            {"archive.zip.sha256": FOLDER, "archive.sfv": FOLDER,
             "MD5SUMS": lambda t: t.tool(["md5sum", "archive.zip"])},
            "", "MD5 of archive.zip matches MD5SUMS.\n")

    def test_unreadable_file(self):
        if os.geteuid() == 0 and self.wine():
            self.skipTest("root reads every file, and wine runs as root "
                          "only in its own prefix")
        self.make_set()
        self.write("archive.zip.sha256", ("%s  archive.zip\n" %
                                          WRONG_SHA256).encode())
        os.chmod(self.path("archive.zip.sha256"), 0)
        result = self.run_unprivileged("archive.zip.001", "/d+")
        if self.wine():
            why = "[^\n]+"
        else:
            why = re.escape("Permission denied")
        self.check_run(result, 0, err=DONE)
        self.check_pattern(result.out, re.escape(
            "Checksum file archive.zip.sha256 cannot be used (") + why +
            re.escape("); it is ignored.\n") + self.glued(self.parts, ""))
        self.assertEqual(self.read("archive.zip"), self.original)
        self.assertEqual(self.listdir(), ["archive.zip",
                                          "archive.zip.sha256"])

    def run_unprivileged(self, *args):
        """plyx without a terminal as run_plyx runs it; as root (who reads
        every file) natively as the user nobody, in folders opened to
        it."""
        if os.geteuid() != 0:
            return self.run_plyx(*args)
        for folder in (self.root, self.dir, self.config_home):
            os.chmod(folder, 0o777)

        def drop():
            os.setgroups([])
            os.setgid(65534)
            os.setuid(65534)

        executable, argv = self.command(args)
        done = subprocess.run(argv, executable=executable, cwd=self.dir,
                              env=self.env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=self.default_timeout(),
                              preexec_fn=drop)
        return Result(done.returncode, done.stdout.decode("latin-1"),
                      done.stderr.decode("latin-1"))


if __name__ == "__main__":
    unittest.main()
