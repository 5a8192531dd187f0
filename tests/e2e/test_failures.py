"""Joins that cannot go on, and deletions of read-only files without a
question."""

import os
import re
import unittest

from harness import (BANNER, DONE, NOT_GLUED, PlyxTestCase, appended_regex,
                     join_regex)


# What the appender may print for a part it cannot copy before the joiner
# reports it: nothing when the part does not open, a progress start and the
# fatal notice when a read fails.
APPEND_FAILED = "(?:\r0%[^\n]*)?(?:Fatal: i/o error\\.\n)?"
# A system error text: one line, not the text of "no error".
ERROR_TEXT = "(?!Success\n|No error\n)[^\n]+\n"


class NoJoinTest(PlyxTestCase):

    def test_missing_first_part(self):
        for name in ["nothere.001", "photo001.jpg", "sub/x.001"]:
            with self.subTest(name=name):
                result = self.run_plyx(name)
                self.check_run(result, NOT_GLUED,
                               out="File %s not found.\n" % name, err=DONE)
        self.assertEqual(self.listdir(), [])

    def test_not_a_first_part(self):
        names = ["x.002", "photo002.jpg", "photo010.jpg", "archive.zip.0001",
                 "archive.zip.01", "readme.txt", ".txt"]
        self.make_parts({name: 10 for name in names})
        self.make_parts({"x.001": 10, "photo001.jpg": 10}, seed=2)
        before = self.listdir()
        for name in names:
            with self.subTest(name=name):
                result = self.run_plyx(name)
                self.check_run(
                    result, NOT_GLUED,
                    out="File %s is not first part of splitted file!\n" % name,
                    err=DONE)
                self.assertEqual(self.listdir(), before)

    def test_result_cannot_be_created(self):
        # The first part ".001" has an empty result name.
        self.make_parts({".001": 100, ".002": 50})
        result = self.run_plyx(".001")
        self.check_run(result, NOT_GLUED, err=DONE)
        self.check_pattern(result.out,
                           re.escape("\nMaking file ...\n"
                                     "Cann't open file for output :\n") +
                           ERROR_TEXT)


class FailedAppendTest(PlyxTestCase):

    def test_a_part_that_cannot_be_appended(self):
        # (case, {name: size, None for a folder}, the part that fails)
        cases = [
            ("empty part", {"x.001": 300, "x.002": 0, "x.003": 100}, "x.002",
             re.escape("Part file is empty\n")),
            ("folder as a later part", {"x.001": 300, "x.002": None,
                                        "x.003": 100}, "x.002", ERROR_TEXT),
            ("folder as the first part", {"x.001": None, "x.002": 100},
             "x.001", ERROR_TEXT),
            ("empty first part", {"x.001": 0, "x.002": 100}, "x.001",
             re.escape("Part file is empty\n")),
        ]
        for case, sizes, failing, reason in cases:
            for options in ([], ["/s+", "/d+"]):
                with self.subTest(case=case, options=options):
                    self.clear()
                    contents = {}
                    for seed, (name, size) in enumerate(sizes.items()):
                        if size is None:
                            os.mkdir(self.path(name))
                        else:
                            contents.update(self.make_parts({name: size},
                                                            seed=seed))
                    before = self.listdir()
                    appended = []
                    for name, size in sizes.items():
                        if name == failing:
                            break
                        appended.append((name, size))
                    number = len(appended) + 1
                    result = self.run_plyx("x.001", *options)
                    self.check_run(result, NOT_GLUED, err=DONE)
                    expected = (
                        re.escape("\nMaking file x...\n") +
                        appended_regex(appended) +
                        re.escape("Part: %03d\tFile: %s\n" % (number, failing))
                        + APPEND_FAILED +
                        re.escape("I/O error while appending %s to x:\n" %
                                  failing) + reason)
                    if options:
                        expected += re.escape("File x successfully deleted.\n")
                    self.check_pattern(result.out, expected)
                    if options:
                        self.assertEqual(self.listdir(), before,
                                         "smart mode deletes the result, "
                                         "nothing deletes a part")
                    else:
                        self.assertEqual(
                            self.read("x"),
                            b"".join(contents[n] for n, _ in appended),
                            "what was appended stays")

    def test_folder_in_place_of_the_result(self):
        self.make_parts({"x.001": 300, "x.002": 100})
        os.mkdir(self.path("x"))
        os.mkdir(self.path("x/inside"))
        for options in (["/o+"], ["/o", "/r+"]):
            with self.subTest(options=options):
                result = self.run_plyx("x.001", *options)
                self.check_run(
                    result, NOT_GLUED,
                    out="Unable to delete locked or unaccesible file x.\n"
                        "Cann't continue. Unable to delete target file x\n",
                    err=DONE)
                self.assertTrue(os.path.isdir(self.path("x/inside")))


class SilentReadOnlyTest(PlyxTestCase):

    def test_read_only_parts_deleted_without_question(self):
        sizes = {"x.001": 300, "x.002": 300, "x.003": 100}
        contents = self.make_parts(sizes)
        self.make_read_only("x.001")
        self.make_read_only("x.003")
        result = self.run_plyx("x.001", "/d+", "/r+")
        self.check_run(result, 0, err=DONE)
        cleared = "File %s has read-only attribute. " \
                  "Clearing read-only attribute ...\n"
        self.check_pattern(result.out, join_regex(
            "x", list(sizes.items()),
            after_parts=(cleared % "x.001" +
                         "File x.001 successfully deleted.\n"
                         "File x.002 successfully deleted.\n" +
                         cleared % "x.003" +
                         "File x.003 successfully deleted.\n")))
        self.assertEqual(self.listdir(), ["x"])
        self.assertEqual(self.read("x"), b"".join(contents.values()))

    def test_read_only_result_replaced_without_question(self):
        sizes = {"x.001": 300, "x.002": 100}
        contents = self.make_parts(sizes)
        self.write("x", b"old result")
        self.make_read_only("x")
        self.seed_settings({"bSilentOverwrite": 1, "bSilentDeleteRO": 1})
        result = self.run_plyx("x.001")
        self.check_run(result, 0, err=DONE)
        self.check_pattern(
            result.out,
            re.escape("File x has read-only attribute. "
                      "Clearing read-only attribute ...\n"
                      "File x successfully deleted.\n") +
            join_regex("x", list(sizes.items())))
        self.assertEqual(self.read("x"), b"".join(contents.values()))
        self.assertFalse(self.is_read_only("x"))


if __name__ == "__main__":
    unittest.main()
