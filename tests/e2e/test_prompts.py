"""The Yes/No/All questions, answered key by key on a terminal, and what
becomes of them when there is no terminal at all."""

import os
import re
import unittest

from harness import (BANNER, DELETE, GLUED, KEY_CTRL_C, KEY_F7, KEY_UP,
                     NOT_GLUED, OVERWRITE, PlyxTestCase, join_regex)

DELETED = "File %s successfully deleted."
CLEARING = "Clearing read-only attribute ..."
OLD = b"the result of an earlier run\n"


class PromptTestCase(PlyxTestCase):

    def line_with(self, screen, text):
        lines = [line for line in screen.split("\n") if text in line]
        self.assertEqual(len(lines), 1, "one line with %r on the terminal:"
                         "\n%s" % (text, screen))
        return lines[0]

    def finish(self, session, err, status=GLUED):
        self.assertEqual(session.wait(), status,
                         "exit status; the terminal shows:\n%s" %
                         session.screen())
        self.assertEqual(session.err.decode("latin-1"), self.nl(err),
                         "error stream; the terminal shows:\n%s" %
                         session.screen())
        return session.screen()


class OverwriteQuestionTest(PromptTestCase):

    def make_set(self, name="x"):
        contents = self.make_parts({name + ".001": 700, name + ".002": 300},
                                   seed=len(name))
        self.write(name, OLD)
        return contents[name + ".001"] + contents[name + ".002"]

    def test_answers(self):
        # (keys, replaced, the keys' echo behind the question as a regex)
        cases = [
            (["y"], True, "y"),
            (["n"], False, "n"),
            (["x", "q", "Y"], True, "xqY"),
            # A key without a character is one key press and no answer,
            # even F7, whose second code is that of 'A'.
            ([KEY_UP, KEY_F7, "N"], False, ".*N"),
            # Ctrl+C is read as a key and passed over.
            ([KEY_CTRL_C, "y"], True, ".*y"),
        ]
        for keys, replaced, echo in cases:
            with self.subTest(keys=keys):
                joined = self.make_set()
                session = self.start_in_terminal("x.001")
                session.expect(OVERWRITE.rstrip() % "x")
                # The ignored keys leave the question waiting.
                self.answer(session, OVERWRITE.rstrip() % "x", keys[:-1])
                self.assertTrue(session.alive(),
                                "%r ended the run (status %r, error stream "
                                "%r); the terminal shows:\n%s" %
                                (keys[:-1], session.status, session.err,
                                 session.screen()))
                self.assertNotIn("Making file", session.screen())
                self.answer(session, OVERWRITE.rstrip() % "x", keys[-1:])
                screen = self.finish(
                    session,
                    BANNER + ("All done.\n" if replaced else "User break.\n"),
                    GLUED if replaced else NOT_GLUED)
                line = self.line_with(screen, OVERWRITE.rstrip() % "x")
                if replaced:
                    self.assertRegex(line, "^" + re.escape(OVERWRITE % "x") +
                                     echo + re.escape(DELETED % "x") + "$")
                    self.assertIn("\nMaking file x...\n", screen)
                    self.assertIn("1000 bytes in 2 part(s) glued together!",
                                  screen)
                    self.assertEqual(self.read("x"), joined)
                else:
                    self.assertRegex(line, "^" + re.escape(OVERWRITE % "x") +
                                     echo + "$")
                    self.assertNotIn("Making file", screen)
                    self.assertEqual(self.read("x"), OLD)

    def test_all_holds_for_later_sets_of_a_batch(self):
        joined = {name: self.make_set(name) for name in ("a", "b")}
        session = self.start_in_terminal("all")
        self.answer(session, OVERWRITE.rstrip() % "a", ["x", "q", "a"])
        screen = self.finish(session,
                             BANNER + "2 splitted files succesfully glued.\n")
        # The heading has no line end: the first question continues it.
        self.assertEqual(
            self.line_with(screen, OVERWRITE.rstrip() % "a"),
            "Finding FETCHPOST-splitted files..." + OVERWRITE % "a" + "xqa" +
            DELETED % "a")
        self.assertNotIn(OVERWRITE.rstrip() % "b", screen)
        self.assertIn("\n" + DELETED % "b" + "\n\nMaking file b...", screen)
        for name in ("a", "b"):
            self.assertEqual(self.read(name), joined[name])

    def test_no_ends_a_batch(self):
        self.make_set("a")
        self.make_set("b")
        session = self.start_in_terminal("all")
        self.answer(session, OVERWRITE.rstrip() % "a", ["n"])
        screen = self.finish(session, BANNER + "User break.\n", NOT_GLUED)
        self.assertNotIn("Making file", screen)
        self.assertEqual(self.read("a"), OLD)
        self.assertEqual(self.read("b"), OLD)

    def test_without_a_terminal_the_question_breaks_off(self):
        self.make_set()
        result = self.run_plyx("x.001")
        self.check_run(result, NOT_GLUED, out=OVERWRITE % "x",
                       err=BANNER + "User break.\n")
        self.assertEqual(self.read("x"), OLD)


class ReadOnlyQuestionTest(PromptTestCase):

    SIZES = {"x.001": 300, "x.002": 300, "x.003": 100}

    def make_set(self, read_only):
        contents = self.make_parts(self.SIZES)
        for name in read_only:
            self.make_read_only(name)
        return b"".join(contents.values())

    def test_yes_deletes_after_clearing(self):
        joined = self.make_set(["x.001"])
        session = self.start_in_terminal("x.001", "/d+")
        self.answer(session, DELETE.rstrip() % "x.001", ["Y"])
        screen = self.finish(session, BANNER + "All done.\n")
        self.assertIn("\n".join([
            DELETE % "x.001" + "Y", CLEARING, DELETED % "x.001",
            DELETED % "x.002", DELETED % "x.003",
            "700 bytes in 3 part(s) glued together!"]), screen)
        self.assertEqual(self.listdir(), ["x"])
        self.assertEqual(self.read("x"), joined)

    def test_no_keeps_the_part_read_only(self):
        # F7 first: its second code is that of 'A', which must not count.
        self.make_set(["x.001"])
        session = self.start_in_terminal("x.001", "/d+")
        self.answer(session, DELETE.rstrip() % "x.001", [KEY_F7, "N"])
        screen = self.finish(session, BANNER + "All done.\n")
        line = self.line_with(screen, DELETE.rstrip() % "x.001")
        self.assertRegex(line, "^" + re.escape(DELETE % "x.001") + ".*N" +
                         re.escape(DELETED % "x.002") + "$")
        self.assertIn("\n" + DELETED % "x.003" +
                      "\n700 bytes in 3 part(s) glued together!", screen)
        self.assertEqual(self.listdir(), ["x", "x.001"])
        self.assertTrue(self.is_read_only("x.001"))

    def test_all_at_the_first_of_three(self):
        joined = self.make_set(list(self.SIZES))
        session = self.start_in_terminal("x.001", "/d+")
        self.answer(session, DELETE.rstrip() % "x.001", ["a"])
        screen = self.finish(session, BANNER + "All done.\n")
        self.assertIn("\n".join([
            DELETE % "x.001" + "a", CLEARING, DELETED % "x.001",
            "File x.002 has read-only attribute. " + CLEARING,
            DELETED % "x.002",
            "File x.003 has read-only attribute. " + CLEARING,
            DELETED % "x.003",
            "700 bytes in 3 part(s) glued together!"]), screen)
        self.assertEqual(screen.count("Delete?"), 1)
        self.assertEqual(self.listdir(), ["x"])
        self.assertEqual(self.read("x"), joined)

    def test_all_holds_for_later_sets_of_a_batch(self):
        sizes = {"a.001": 300, "a.002": 100, "b.001": 300, "b.002": 100}
        self.make_parts(sizes)
        for name in sizes:
            self.make_read_only(name)
        session = self.start_in_terminal("all", "/d+")
        self.answer(session, DELETE.rstrip() % "a.001", ["A"])
        screen = self.finish(session,
                             BANNER + "2 splitted files succesfully glued.\n")
        self.assertEqual(screen.count("Delete?"), 1, screen)
        for name in ["a.002", "b.001", "b.002"]:
            self.assertIn("\nFile %s has read-only attribute. %s\n%s\n" %
                          (name, CLEARING, DELETED % name), screen)
        self.assertEqual(self.listdir(), ["a", "b"])

    def test_read_only_result_kept_on_no(self):
        # Yes to replacing it, then No to deleting it although read-only:
        # both questions on one line, and the join gives up.
        self.make_parts({"x.001": 300, "x.002": 100})
        self.write("x", OLD)
        self.make_read_only("x")
        session = self.start_in_terminal("x.001")
        position = self.answer(session, OVERWRITE.rstrip() % "x", ["y"])
        self.answer(session, DELETE.rstrip() % "x", ["n"], after=position)
        screen = self.finish(session, BANNER + "All done.\n", NOT_GLUED)
        self.assertIn(OVERWRITE % "x" + "y" + DELETE % "x" +
                      "nCann't continue. Unable to delete target file x\n",
                      screen + "\n")
        self.assertNotIn("Making file", screen)
        self.assertEqual(self.read("x"), OLD)
        self.assertTrue(self.is_read_only("x"))

    def test_a_file_put_in_its_place_at_the_question_stays(self):
        # While the question waits, another program renames a read-only
        # file of its own over the part: Yes must neither delete that file
        # nor write the part's attributes onto it.
        joined = self.make_set(["x.001"])
        session = self.start_in_terminal("x.001", "/d+")
        session.expect(DELETE.rstrip() % "x.001")
        theirs = os.path.join(self.helper_dir, "theirs")
        with open(theirs, "wb") as f:
            f.write(b"never joined")
        os.chmod(theirs, 0o444)
        os.rename(theirs, self.path("x.001"))
        self.answer(session, DELETE.rstrip() % "x.001", ["y"])
        screen = self.finish(session, BANNER + "All done.\n")
        self.assertIn("\n".join([
            DELETE % "x.001" + "y",
            "Unable to delete x.001 - Part file changed after it was joined.",
            DELETED % "x.002", DELETED % "x.003",
            "700 bytes in 3 part(s) glued together!"]), screen)
        self.assertNotIn(CLEARING, screen)
        self.assertEqual(self.listdir(), ["x", "x.001"])
        self.assertEqual(self.read("x.001"), b"never joined")
        self.assertTrue(self.is_read_only("x.001"))
        self.assertEqual(self.read("x"), joined)

    def test_without_a_terminal_the_part_stays(self):
        self.make_set(["x.001"])
        result = self.run_plyx("x.001", "/d+")
        self.check_run(result, 0, err=BANNER + "All done.\n")
        self.check_pattern(result.out, join_regex(
            "x", list(self.SIZES.items()),
            after_parts=(DELETE % "x.001" + DELETED % "x.002" + "\n" +
                         DELETED % "x.003" + "\n")))
        self.assertEqual(self.listdir(), ["x", "x.001"])
        self.assertTrue(self.is_read_only("x.001"))


if __name__ == "__main__":
    unittest.main()
