"""The batch command: every *.001 set of the current folder."""

import os
import re
import unittest

from harness import (BANNER, GLUED, NO_FIRST_PART, NOT_GLUED, PlyxTestCase,
                     appended_regex, join_regex)

HEADING = "\nFinding FETCHPOST-splitted files..."
NONE_FOUND = "No FETCHPOST-splitted files in current directory!\n"


class BatchTest(PlyxTestCase):

    def test_every_set_is_joined_in_name_order(self):
        sets = {
            "gamma": [("gamma.001", 400), ("gamma.002", 100)],
            "alpha.bin": [("alpha.bin.001", 300), ("alpha.bin.002", 300),
                          ("alpha.bin.003", 50)],
            "beta.txt": [("beta.txt.001", 700), ("beta.txt.002", 20)],
        }
        contents = {}
        for seed, parts in enumerate(sets.values()):
            contents.update(self.make_parts(dict(parts), seed=seed))
        # Not counted: a set of one part. Not looked at: names that do not
        # end in .001.
        contents.update(self.make_parts({"solo.dat.001": 90, "notes.txt": 10,
                                         "other.002": 10, "stem001": 10,
                                         "short.01": 10}, seed=9))
        result = self.run_plyx("all")
        # The set of one part was not glued.
        self.check_run(result, NOT_GLUED,
                       err=BANNER + "3 splitted files succesfully glued.\n")
        expected = re.escape(HEADING)
        for output in ["alpha.bin", "beta.txt", "gamma"]:
            expected += join_regex(output, sets[output])
        expected += (re.escape("\nMaking file solo.dat...\n") +
                     appended_regex([("solo.dat.001", 90)]) +
                     re.escape("Error: only one part founded!"))
        self.check_pattern(result.out, expected)
        for output, parts in sets.items():
            self.assertEqual(self.read(output),
                             b"".join(contents[name] for name, _ in parts))

    def test_command_word_in_any_case(self):
        for word in ["ALL", "All", "aLL"]:
            with self.subTest(word=word):
                self.clear()
                parts = {"one.001": 200, "one.002": 100}
                self.make_parts(parts)
                result = self.run_plyx(word, "/nologo")
                self.check_run(result, GLUED,
                               err="1 splitted files succesfully glued.\n")
                self.check_pattern(result.out, re.escape(HEADING) +
                                   join_regex("one", list(parts.items())))

    def test_no_first_part_in_the_folder(self):
        cases = [[], ["notes.txt", "other.002", "stem001", "short.01"]]
        for names in cases:
            with self.subTest(names=names):
                self.clear()
                self.make_parts({name: 10 for name in names})
                result = self.run_plyx("all")
                self.check_run(result, NO_FIRST_PART, out=HEADING,
                               err=BANNER + NONE_FOUND)
                self.assertEqual(self.listdir(), sorted(names))

    def test_every_join_failing(self):
        self.make_parts({"lone.001": 100, "gap.001": 100, "gap.003": 50})
        result = self.run_plyx("all", "/s+")
        self.check_run(result, NOT_GLUED,
                       err=BANNER + "0 splitted files succesfully glued.\n")
        self.check_pattern(
            result.out,
            re.escape(HEADING + "\nMaking file gap...\n") +
            appended_regex([("gap.001", 100)]) +
            re.escape("File gap successfully deleted.\n"
                      "Error: incomplete download - at least part 2 missing!\n"
                      "\nMaking file lone...\n") +
            appended_regex([("lone.001", 100)]) +
            re.escape("Error: only one part founded!"))
        self.assertEqual(self.listdir(), ["gap.001", "gap.003", "lone",
                                          "lone.001"])


if __name__ == "__main__":
    unittest.main()
