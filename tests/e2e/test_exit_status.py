"""The exit status says whether the set was glued: 0 when every set the run
set out to join was glued (or the run joins nothing), 1 when the batch
command finds no first part, 2 when a set was not glued or the run was
broken off; the texts stay what they are."""

import os
import unittest

from harness import (BANNER, DONE, GLUED, HELP_TEXT, NO_FIRST_PART, NOT_GLUED,
                     OVERWRITE, PlyxTestCase, data)

DIR = "folder"
ZEROS = "zeros"
JFIF = b"\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00"
EXIF = b"\xff\xd8\xff\xe1\x00\x16Exif\x00\x00MM\x00*\x00\x00\x00\x08"
GLUED_TWO = "2 splitted files succesfully glued.\n"


class ExitStatusTest(PlyxTestCase):

    # (case, {name: size, bytes, DIR or ZEROS}, arguments, status, error
    #  stream, a text standard output holds, names there afterwards)
    CASES = [
        ("glued", {"x.001": 700, "x.002": 300}, ["x.001", "/d+"], GLUED, DONE,
         "1000 bytes in 2 part(s) glued together!\n", ["x"]),
        ("glued, the parts kept as files of their own",
         {"photo001.jpg": JFIF + data(700, 1),
          "photo002.jpg": EXIF + data(300, 2)},
         ["photo001.jpg", "/d+"], GLUED, DONE,
         "is likely a file of its own, so no part is deleted.\n",
         ["photo001.jpg", "photo002.jpg", "photo_all.jpg"]),
        ("first part not found", {}, ["none.001"], NOT_GLUED, DONE,
         "File none.001 not found.\n", []),
        ("not a first part", {"x.002": 300}, ["x.002"], NOT_GLUED, DONE,
         "File x.002 is not first part of splitted file!\n", ["x.002"]),
        ("parts missing", {"x.001": 700, "x.003": 300}, ["x.001", "/d+"],
         NOT_GLUED, DONE,
         "Error: incomplete download - at least part 2 missing!\n",
         ["x", "x.001", "x.003"]),
        ("a single part", {"x.001": 700}, ["x.001", "/d+"], NOT_GLUED, DONE,
         "Error: only one part founded!", ["x", "x.001"]),
        ("equal last sizes", {"x.001": 300, "x.002": 300}, ["x.001", "/d+"],
         NOT_GLUED, DONE, "Error: last part has same size as previous.\n",
         ["x", "x.001", "x.002"]),
        ("a part that cannot be read", {"x.001": 700, "x.002": DIR},
         ["x.001", "/d+"], NOT_GLUED, DONE,
         "I/O error while appending x.002 to x:\n", ["x", "x.001", "x.002"]),
        ("a checksum that contradicts",
         {"x.001": 700, "x.002": 300,
          "SHA256SUMS": b"0" * 64 + b"  x\n"},
         ["x.001", "/d+"], NOT_GLUED, DONE,
         "Error: SHA-256 of x does not match SHA256SUMS: expected 0000",
         ["SHA256SUMS", "x", "x.001", "x.002"]),
        ("a part still downloading",
         {"x.001": 700, "x.002": ZEROS, "x.002.aria2": b"\x00\x01" + bytes(60)},
         ["x.001", "/d+"], NOT_GLUED, DONE,
         "Error: x.002 is still being downloaded (x.002.aria2 lies beside "
         "it).\n", ["x", "x.001", "x.002", "x.002.aria2"]),
        ("batch, every set glued",
         {"a.001": 700, "a.002": 300, "b.001": 500, "b.002": 200},
         ["all"], GLUED, BANNER + GLUED_TWO, "glued together!", ["a", "a.001",
                                                                 "a.002", "b",
                                                                 "b.001",
                                                                 "b.002"]),
        ("batch, one set of three not glued",
         {"a.001": 700, "a.002": 300, "b.001": 500, "c.001": 600,
          "c.002": 100},
         ["all", "/d+"], NOT_GLUED, BANNER + GLUED_TWO,
         "Error: only one part founded!", ["a", "b", "b.001", "c"]),
        ("batch, no first part", {"x.002": 300}, ["all"], NO_FIRST_PART,
         BANNER + "No FETCHPOST-splitted files in current directory!\n",
         "\nFinding FETCHPOST-splitted files...", ["x.002"]),
        ("the overwrite question without a terminal",
         {"x.001": 700, "x.002": 300, "x": b"old"}, ["x.001", "/o-"],
         NOT_GLUED, BANNER + "User break.\n", OVERWRITE % "x",
         ["x", "x.001", "x.002"]),
        ("help", {"x.001": 700}, ["/?", "x.001"], GLUED,
         HELP_TEXT + "Good bye!\n", "", ["x.001"]),
        ("the settings shown", {}, ["/settings"], GLUED,
         "Settings dumped. Other command not processed.\n",
         "Current settings:\n", []),
        ("the settings reset", {}, ["/reset"], GLUED,
         "Settings resetted to default. Other command not processed.\n",
         "Current settings:\n", []),
        ("saved, and glued", {"x.001": 700, "x.002": 300},
         ["x.001", "/save"], GLUED, DONE, "glued together!", ["x", "x.001",
                                                              "x.002"]),
        ("saved, and not glued", {"x.001": 700}, ["x.001", "/save"],
         NOT_GLUED, DONE, "Error: only one part founded!", ["x", "x.001"]),
    ]

    def make(self, entries):
        for seed, (name, entry) in enumerate(entries.items()):
            if entry == DIR:
                os.mkdir(self.path(name))
            elif entry == ZEROS:
                self.write(name, bytes(300))
            elif isinstance(entry, bytes):
                self.write(name, entry)
            else:
                self.write(name, data(entry, seed))

    def test_each_outcome(self):
        for case, entries, args, status, err, shown, left in self.CASES:
            with self.subTest(case=case):
                self.clear()
                self.make(entries)
                result = self.run_plyx(*args)
                self.check_run(result, status, err=err)
                self.assertIn(self.nl(shown), result.out)
                self.assertEqual(self.listdir(), sorted(left))

    def test_a_settings_store_that_cannot_be_written(self):
        # The store fails silently; the status is that of the join.
        if self.wine():
            self.skipTest("the settings file is the POSIX stand-in for the "
                          "registry")
        os.makedirs(self.registry_file())
        for sizes, status in [({"x.001": 700, "x.002": 300}, GLUED),
                              ({"x.001": 700}, NOT_GLUED)]:
            with self.subTest(parts=sorted(sizes)):
                self.clear()
                self.make(sizes)
                result = self.run_plyx("x.001", "/save")
                self.check_run(result, status, err=DONE)
                self.assertTrue(result.out.startswith(
                    "Current setting saved as default.\n"), repr(result))
                self.assertTrue(os.path.isdir(self.registry_file()))

    def test_a_result_that_cannot_be_written(self):
        # Room for the parts and a third of the result.
        folder = self.small_tmpfs(900 * 1024)
        for name, size in (("x.001", 300 * 1024), ("x.002", 300 * 1024)):
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data(size, size))
        result = self.run_plyx("x.001", "/d+", cwd=folder)
        self.check_run(result, NOT_GLUED, err=DONE)
        self.assertIn(self.nl("I/O error while appending x.00"), result.out)
        self.assertEqual(sorted(os.listdir(folder)), ["x", "x.001", "x.002"])

    def test_user_break_at_the_question_on_a_terminal(self):
        self.make({"x.001": 700, "x.002": 300, "x": b"old"})
        session = self.start_in_terminal("x.001", "/o-")
        self.answer(session, OVERWRITE.rstrip() % "x", ["n"])
        self.assertEqual(session.wait(), NOT_GLUED, session.screen())
        self.assertEqual(session.err.decode("latin-1"),
                         self.nl(BANNER + "User break.\n"))
        self.assertEqual(self.read("x"), b"old")


if __name__ == "__main__":
    unittest.main()
