"""The console under hostile conditions: standard streams that are closed
or whose reader goes away, keys typed ahead of a question, a signal while
a question waits, and names and keys that could drive the terminal."""

import os
import re
import signal
import subprocess
import termios
import time
import unittest

from harness import (BANNER, DONE, NOT_GLUED, OVERWRITE, Config, MiB,
                     PlyxTestCase, data, join_regex)

OLD = b"the result of an earlier run\n"


def deletions(names):
    return "".join("File %s successfully deleted.\n" % n for n in names)


def small_parts(count, size=7000):
    """A set of `count` parts of `size` bytes, the last a little shorter:
    some 100 bytes of console text for each part."""
    sizes = {"a.%03d" % n: size for n in range(1, count + 1)}
    sizes["a.%03d" % count] = size - 2000
    return sizes


# Sets whose console text is far larger than a stdio buffer (8 KiB) and a
# pipe's (64 KiB): (case, {name: size}, copy buffer limit or None).
# The text is what matters, not the bytes: a 2 KiB buffer gives a progress
# step for every 2 KiB copied.
WORDY_SETS = [
    ("two parts through a 2 KiB buffer",
     {"a.001": 3 * MiB + 4321, "a.002": 2 * MiB}, 2048),
    ("300 small parts", small_parts(300), None),
]


class StreamTestCase(PlyxTestCase):

    def limited(self, limit):
        """The environment and build for a copy buffer of at most `limit`
        bytes: the test build that refuses larger allocations (the test is
        skipped without it); the program itself for no limit."""
        if not limit:
            return {}, None
        if Config.alloc_limit_binary is None:
            self.skipTest("no test build with an allocation limit given "
                          "(--alloc-limit-binary)")
        return {"PLYX_TEST_ALLOC_LIMIT": str(limit)}, Config.alloc_limit_binary

    def make_wordy_set(self, sizes, seed):
        contents = self.make_parts(sizes, seed=seed)
        return b"".join(contents.values())

    def check_whole_result(self, joined, what):
        self.assertTrue(self.exists("a"), "%s: no result" % what)
        result = self.read("a")
        if result != joined:
            stray = re.search(rb"(?:Part: \d{3}|Elapsed time|Making file)",
                              result)
            self.fail("%s: the result holds %d bytes, the parts %d%s" %
                      (what, len(result), len(joined),
                       "; console text went into it at byte %d: %r" %
                       (stray.start(), result[stray.start():stray.start() +
                                              60]) if stray else ""))


class ClosedStreamTest(StreamTestCase):

    STREAMS = (("standard output", 1), ("standard input", 0),
               ("error stream", 2))

    def test_a_stream_closed_at_start_never_takes_the_result(self):
        # A descriptor left free at start is the first one a file gets.
        for seed, (case, sizes, limit) in enumerate(WORDY_SETS):
            for stream, fd in self.STREAMS:
                with self.subTest(case=case, closed=stream):
                    for name in os.listdir(self.dir):
                        os.remove(self.path(name))
                    joined = self.make_wordy_set(sizes, seed)
                    env, binary = self.limited(limit)
                    result = self.run_plyx("a.001", "/d+", env=env,
                                           binary=binary,
                                           preexec_fn=lambda: os.close(fd))
                    self.check_run(result, 0,
                                   err=DONE if fd != 2 else None)
                    self.check_whole_result(joined, "%s closed" % stream)
                    self.assertEqual(self.listdir(), ["a"],
                                     "the parts are not all deleted")
                    if fd != 1:
                        self.check_pattern(result.out, join_regex(
                            "a", list(sizes.items()), limit=limit,
                            after_parts=deletions(sizes)))
                    if fd == 2:
                        self.assertEqual(result.err, "",
                                         "the error stream was closed")


class ReaderGoneTest(StreamTestCase):

    def test_a_reader_that_stops_early_does_not_cut_the_run_short(self):
        # As in `plyx a.001 | head -c1`: the reader takes one byte and
        # goes; what plyx writes later meets a pipe without a reader.
        for seed, (case, sizes, limit) in enumerate(WORDY_SETS):
            with self.subTest(case=case):
                for name in os.listdir(self.dir):
                    os.remove(self.path(name))
                joined = self.make_wordy_set(sizes, seed)
                extra, binary = self.limited(limit)
                env = dict(self.env)
                env.update(extra)
                executable, argv = self.command(["a.001", "/d+"],
                                                binary=binary)
                err_path = os.path.join(self.helper_dir, "err")
                with open(err_path, "wb") as err:
                    process = subprocess.Popen(
                        argv, executable=executable, cwd=self.dir, env=env,
                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                        stderr=err, start_new_session=True)
                self.addCleanup(process.kill)
                first = process.stdout.read(1)
                process.stdout.close()
                try:
                    status = process.wait(timeout=self.default_timeout())
                except subprocess.TimeoutExpired:
                    self.fail("plyx did not end after its reader went")
                with open(err_path, "rb") as f:
                    err_text = f.read().decode("latin-1")
                self.assertEqual(first, self.nl("\n")[0].encode(),
                                 "the first byte of the output")
                self.assertEqual(status, 0,
                                 "exit status (%s) after the reader went; "
                                 "error stream %r" %
                                 ("killed by %s" %
                                  signal.Signals(-status).name
                                  if status < 0 else status, err_text))
                self.assertEqual(err_text, self.nl(DONE), "error stream")
                self.check_whole_result(joined, "reader gone")
                self.assertEqual(self.listdir(), ["a"],
                                 "the parts are not all deleted")


class TypeAheadTest(PlyxTestCase):

    def test_keys_typed_during_a_join_do_not_answer_a_later_question(self):
        if self.wine():
            # Keys typed while a program under wine does not read its
            # console stay in the Unix terminal, out of reach of
            # FlushConsoleInputBuffer, which a Windows console would give
            # them to; test_windows_hostile types ahead in the console's
            # own buffer instead.
            self.skipTest("wine keeps keys typed between reads in the "
                          "terminal, where no Windows call reaches them")
        parts = {"a.001": 300000, "a.002": 200000, "b.001": 3000,
                 "b.002": 1000, "c.001": 3000, "c.002": 1000}
        contents = self.make_parts(parts)
        for name in ("b", "c"):
            self.write(name, OLD)
        # The join of a waits at its second part long enough to type.
        slow = self.delayed(self.path("a.002"),
                            3.0 if self.wine() else 2.0)
        session = self.start_in_terminal("all", "/o-", prefix=slow)
        session.expect("File: a.002")
        # "cat a" and Enter: among them 'a', the answer All.
        session.send("cat a\r")
        position = session.expect(OVERWRITE.rstrip() % "b")
        session.settle(2.0 if self.wine() else 1.0)
        # Nothing read yet: no echo behind the question, b as it was.
        self.assertTrue(
            session.alive() and session.screen()[position:].strip() == "" and
            self.read("b") == OLD,
            "keys typed before the question were read at it; the terminal "
            "shows:\n%s\nerror stream: %r" % (session.screen(), session.err))
        self.answer(session, OVERWRITE.rstrip() % "b", ["n"])
        status = session.wait()
        self.assertEqual(status, NOT_GLUED, session.screen())
        self.assertEqual(session.err.decode("latin-1"),
                         self.nl(BANNER + "User break.\n"),
                         "error stream; the terminal shows:\n%s" %
                         session.screen())
        self.assertEqual(self.read("a"), contents["a.001"] + contents["a.002"])
        for name in ("b", "c"):
            self.assertEqual(self.read(name), OLD, "%s was replaced" % name)


class SignalAtQuestionTest(PlyxTestCase):

    def test_a_signal_at_a_question_gives_the_terminal_back(self):
        # Under wine the console sets the terminal's modes for the program;
        # SIGHUP is the terminal closed, SIGTERM the process ended.
        self.make_parts({"x.001": 700, "x.002": 300})
        for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            with self.subTest(signal=sig.name):
                if self.wine() and sig == signal.SIGINT:
                    self.skipTest("under wine SIGINT is the console's Ctrl+C, "
                                  "which a question reads as a key and "
                                  "passes over; Ctrl+Break cannot be typed "
                                  "through a Unix terminal")
                self.write("x", OLD)
                session = self.start_in_terminal("x.001")
                terminal = session.keep_terminal()
                session.expect(OVERWRITE.rstrip() % "x")
                session.wait_reading()
                os.kill(session.pid, sig)
                status = session.wait()
                self.assertEqual(status, -sig,
                                 "exit status after %s; the terminal shows:"
                                 "\n%s" % (sig.name, session.screen()))
                lflag = termios.tcgetattr(terminal)[3]
                for flag in ("ICANON", "ECHO"):
                    self.assertTrue(lflag & getattr(termios, flag),
                                    "%s is still off after %s at the "
                                    "question" % (flag, sig.name))
                self.assertEqual(self.read("x"), OLD)


class ControlCharacterTest(PlyxTestCase):

    # (case, the bytes in the name, what the console shows for them)
    CASES = [
        ("CSI", b"\xc2\x9b", b"?"),
        ("OSC", b"\xc2\x9d", b"?"),
        ("a 0x9B byte outside UTF-8", b"\x9b", b"?"),
        ("two C1 characters", b"\xc2\x9b\xc2\x9d", b"??"),
        ("letters around a CSI", "\u00e9\u009b\u65e5\u672c".encode(),
         "\u00e9?\u65e5\u672c".encode()),
        ("letters only", "\u00e9\u65e5\u672c".encode(),
         "\u00e9\u65e5\u672c".encode()),
        # What follows a bidirectional override, embedding or isolate
        # would show reversed or reordered.
        ("RLO", "\u202e".encode(), b"?"),
        ("LRE and PDF", "\u202a\u202c".encode(), b"??"),
        ("RLI and PDI", "\u2067\u2069".encode(), b"??"),
        ("letters around an LRO", "\u00e9\u202d\u65e5".encode(),
         "\u00e9?\u65e5".encode()),
    ]

    def setUp(self):
        if self.wine():
            self.skipTest("native binary only: the names are UTF-8 bytes "
                          "for a Unix terminal")
        super().setUp()
        # A UTF-8 terminal, where é and 日本 are letters.
        self.env["LC_ALL"] = self.env["LANG"] = "C.UTF-8"

    @staticmethod
    def text(raw):
        return raw.decode("latin-1")

    def name(self, raw):
        return os.fsdecode(raw)

    def test_c1_controls_in_names_show_as_question_marks(self):
        for case, raw, shown in self.CASES:
            with self.subTest(case=case):
                for entry in os.listdir(self.dir):
                    os.remove(self.path(entry))
                base, base_shown = b"a" + raw + b"b", b"a" + shown + b"b"
                names = [base + b".001", base + b".002"]
                shown_names = [self.text(base_shown + b".001"),
                               self.text(base_shown + b".002")]
                sizes = [500, 300]
                for number, (part, size) in enumerate(zip(names, sizes)):
                    self.write(self.name(part), data(size, number))
                out_name = self.text(base_shown)

                # Joined, with deletions.
                result = self.run_plyx(self.name(names[0]), "/d+")
                self.check_run(result, 0, err=DONE)
                self.check_pattern(result.out, join_regex(
                    out_name, list(zip(shown_names, sizes)),
                    after_parts=deletions(shown_names)))

                # The question, and what cannot be joined.
                for number, (part, size) in enumerate(zip(names, sizes)):
                    self.write(self.name(part), data(size, number))
                self.write(self.name(names[1]), b"")
                result = self.run_plyx(self.name(names[0]), "/o-")
                self.check_run(result, NOT_GLUED, out=OVERWRITE % out_name,
                               err=BANNER + "User break.\n")
                result = self.run_plyx(self.name(names[0]), "/o+")
                self.check_run(result, NOT_GLUED, err=DONE)
                self.check_pattern(
                    result.out,
                    re.escape("File %s successfully deleted.\n"
                              "\nMaking file %s...\n" % (out_name, out_name))
                    + ".*" + re.escape(
                        "I/O error while appending %s to %s:\n"
                        "Part file is empty\n" % (shown_names[1], out_name)))
                for first, message in [
                        (base + b".009", "File %s not found.\n"),
                        (names[1], "File %s is not first part of splitted "
                                   "file!\n")]:
                    result = self.run_plyx(self.name(first))
                    self.check_run(result, NOT_GLUED,
                                   out=message % self.text(
                                       first.replace(raw, shown)),
                                   err=DONE)

                # On a terminal: no C1 character as UTF-8, and no byte
                # that is not UTF-8, which an 8-bit terminal reads as one.
                os.remove(self.path(self.name(base)))
                session = self.start_in_terminal(self.name(names[0]))
                session.expect("Making file %s..." % out_name)
                self.assertEqual(session.wait(), NOT_GLUED, session.screen())
                shown_text = session.raw.decode("utf-8", errors="replace")
                bad = re.findall("[\u0080-\u009f\ufffd]", shown_text)
                self.assertEqual(bad, [], "C1 controls or stray bytes reached "
                                 "the terminal: %r" % session.raw)


    def test_a_checksum_file_named_to_reverse_what_follows(self):
        # "\u202eX.sfv": the line that names it must not show the rest of
        # the line reversed.
        self.make_parts({"a.001": 500, "a.002": 300})
        self.write("\u202eX.sfv", b"not a checksum line\n")
        result = self.run_plyx("a.001")
        self.check_run(result, 0, err=DONE)
        self.assertTrue(result.out.startswith(
            "Checksum file ?X.sfv: line 1 cannot be checked (it names the set "
            "in a form that cannot be read); the parts are kept.\n\nMaking "
            "file a...\n"), result)


class KeyCode224Test(PlyxTestCase):

    def test_a_typed_224_is_passed_over_by_itself(self):
        if self.wine():
            self.skipTest("native binary only: a raw byte 0xE0 on a Unix "
                          "terminal")
        contents = self.make_parts({"x.001": 700, "x.002": 300})
        self.write("x", OLD)
        session = self.start_in_terminal("x.001")
        question = OVERWRITE.rstrip() % "x"
        self.answer(session, question, ["\xe0"])
        self.assertTrue(session.alive(), "0xE0 answered the question; the "
                        "terminal shows:\n%s" % session.screen())
        self.answer(session, question, ["y"])
        end = time.monotonic() + 10
        while session.alive() and time.monotonic() < end:
            session.settle(0.1)
        self.assertFalse(session.alive(),
                         "the 'y' after the byte 0xE0 did not answer the "
                         "question: it was taken as the second code of a "
                         "cursor key; the terminal shows:\n%s" %
                         session.screen())
        self.assertEqual(session.wait(), 0)
        self.assertEqual(session.err.decode("latin-1"), DONE)
        self.assertIn("File x successfully deleted.", session.screen())
        self.assertEqual(self.read("x"), contents["x.001"] + contents["x.002"])


if __name__ == "__main__":
    unittest.main()
