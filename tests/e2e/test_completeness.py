"""How a set is judged after its parts are appended: gaps, a single part,
equal last sizes; what smart mode deletes, and that parts are deleted only
after a complete join."""

import os
import re
import unittest

from harness import (BANNER, GLUED, NOT_GLUED, PlyxTestCase, appended_regex,
                     join_regex)

EXTENSION = ("set.%03d", "set")
STEM = ("shot%03d.png", "shot_all.png")


class CompletenessTest(PlyxTestCase):

    # (case, scheme, {part number: size}, message or None for success,
    #  whether smart mode deletes the result)
    CASES = [
        ("next part after the gap", EXTENSION,
         {1: 500, 2: 500, 3: 300, 5: 200},
         "Error: incomplete download - at least part 4 missing!\n", True),
        ("later part after the gap", EXTENSION,
         {1: 500, 2: 500, 3: 300, 7: 200},
         "Error: incomplete download - at least parts 4 - 6 missing!\n", True),
        ("part 20 numbers on", EXTENSION,
         {1: 500, 2: 500, 3: 300, 24: 200},
         "Error: incomplete download - at least parts 4 - 23 missing!\n",
         True),
        # Part 25 lies beyond the look-ahead: the set counts as complete.
        ("part 21 numbers on", EXTENSION,
         {1: 500, 2: 500, 3: 300, 25: 200}, None, False),
        # A gap wins over the single-part test.
        ("gap after the first part", STEM, {1: 500, 3: 300},
         "Error: incomplete download - at least part 2 missing!\n", True),
        ("single part", EXTENSION, {1: 500},
         "Error: only one part founded!", False),
        ("equal last sizes", EXTENSION, {1: 300, 2: 400, 3: 400},
         "Error: last part has same size as previous.\n"
         "Probability of this is about 1/400.\n"
         "Most likely some parts lost!\n", False),
        ("equal last sizes, stem scheme", STEM, {1: 300, 2: 400, 3: 400},
         None, False),
    ]

    def test_completeness_rules(self):
        for case, (pattern, output), sizes, message, smart_deletes in \
                self.CASES:
            names = {n: pattern % n for n in sizes}
            appended = []
            for n in sorted(sizes):
                if n != len(appended) + 1:
                    break
                appended.append((names[n], sizes[n]))
            for options in ([], ["/s+", "/d+"]):
                with self.subTest(case=case, options=options):
                    for name in self.listdir():
                        self.remove(name)
                    contents = self.make_parts(
                        {names[n]: sizes[n] for n in sorted(sizes)})
                    joined = b"".join(contents[name] for name, _ in appended)
                    result = self.run_plyx(names[1], *options)
                    self.check_run(result,
                                   GLUED if message is None else NOT_GLUED,
                                   err=BANNER + "All done.\n")
                    smart = "/s+" in options
                    delete = "/d+" in options
                    if message is None:
                        deleted = "".join(
                            "File %s successfully deleted.\n" % name
                            for name, _ in appended) if delete else ""
                        expected = join_regex(output, appended,
                                              after_parts=deleted)
                    else:
                        expected = (re.escape("\nMaking file %s...\n" % output)
                                    + appended_regex(appended))
                        if smart and smart_deletes:
                            expected += re.escape(
                                "File %s successfully deleted.\n" % output)
                        expected += re.escape(message)
                    self.check_pattern(result.out, expected)

                    if message is not None and smart and smart_deletes:
                        self.assertFalse(self.exists(output),
                                         "smart mode deletes the result")
                    else:
                        self.assertEqual(self.read(output), joined)
                    for n, name in names.items():
                        gone = (message is None and delete and
                                (name, sizes[n]) in appended)
                        self.assertEqual(self.exists(name), not gone,
                                         "%s %s" % (name, "deleted" if gone
                                                    else "kept"))

    def remove(self, name):
        os.remove(self.path(name))


if __name__ == "__main__":
    unittest.main()
