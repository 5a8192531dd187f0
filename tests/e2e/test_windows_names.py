"""plyx.exe under wine with names of every script, paths beyond MAX_PATH,
names that end in dots, the listing of long names only, the console's view
of a name, the key echo and a full disk."""

import os
import re
import subprocess
import time
import unittest

from harness import (BANNER, DONE, NOT_GLUED, OVERWRITE, MiB, PlyxTestCase,
                     join_regex)
from test_faults import OPTION_SETS, SIZES, RealFaultTestCase

HEADING = "\nFinding FETCHPOST-splitted files..."
NONE_FOUND = "No FETCHPOST-splitted files in current directory!\n"

# Names for sets, each with the code page that wine's locale gives the
# program (ANSI and OEM alike: C.UTF-8 gives 1252 and 437, ja_JP.UTF-8
# gives 932 for both).
WESTERN = ("C.UTF-8", "cp437")
JAPANESE = ("ja_JP.UTF-8", "cp932")
NAMES = [
    ("ASCII", "plain", WESTERN),
    ("ANSI code page", "café", WESTERN),
    ("Japanese", "日本語", WESTERN),
    ("Cyrillic", "Фото", WESTERN),
    ("Greek", "λύρα", WESTERN),
    ("beyond the BMP", "🎬", WESTERN),
    # Characters the OEM code page lacks but would show as a look-alike by
    # best fit: "naïve-x" is another file's name.
    ("no best fit", "naïve—x", WESTERN),
    # The second byte of each in code page 932 is 0x5C, the backslash.
    ("0x5C trail byte", "ソ", JAPANESE),
    ("0x5C trail byte", "表", JAPANESE),
    ("0x5C trail byte", "能", JAPANESE),
]


def oem(text, code_page):
    """What the program writes for `text` into a file or a pipe: the OEM
    code page, one '?' for each character it cannot hold; read back as the
    suite reads output (one latin-1 character per byte)."""
    return text.encode(code_page, "replace").decode("latin-1")


def windows_path(unix_path):
    """The path under wine's drive Z:, the root of the Unix file system."""
    return "Z:" + unix_path.replace("/", "\\")


def locale_available(name):
    done = subprocess.run(["locale", "-a"], stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, text=True)
    wanted = name.lower().replace("-", "")
    return any(line.strip().lower().replace("-", "") == wanted
               for line in done.stdout.splitlines())


class WineTestCase(PlyxTestCase):

    def setUp(self):
        if not self.wine():
            self.skipTest("plyx.exe under wine only")
        super().setUp()

    def in_locale(self, locale):
        """The environment for a run of the program in `locale`."""
        if locale != WESTERN[0] and not locale_available(locale):
            self.skipTest("the locale %s is not generated "
                          "(scripts/install-deps.sh makes it)" % locale)
        return {"PLYX_WINE_LC_ALL": locale}


class NamesTest(WineTestCase):
    """Every name works in both schemes, whatever its characters."""

    SIZES = [3000, 3000, 1000]

    @staticmethod
    def schemes(stem):
        """(parts, result) of a numbered-extension and of a numbered-stem
        set for `stem`: the character in front of a dot, then of a digit."""
        return [
            (["%s.%03d" % (stem, n) for n in (1, 2, 3)], stem),
            (["%s%d.bin" % (stem, n) for n in (1, 2, 3)], stem + "_all.bin"),
        ]

    def test_join_replace_and_delete(self):
        # Each set with an old result in the way, which /o+ replaces, and a
        # read-only part, which /r+ deletes with the others.
        for script, stem, (locale, code_page) in NAMES:
            for parts, output in self.schemes(stem):
                with self.subTest(script=script, first=parts[0]):
                    self.clear()
                    env = self.in_locale(locale)
                    contents = self.make_parts(dict(zip(parts, self.SIZES)))
                    self.write(output, b"an old result")
                    self.make_read_only(parts[1])
                    result = self.run_plyx(parts[0], "/d+", "/r+", "/o+",
                                           env=env)
                    self.check_run(result, 0, err=DONE)
                    shown = [oem(name, code_page) for name in parts]
                    deletions = (
                        "File %s successfully deleted.\n" % shown[0] +
                        "File %s has read-only attribute. Clearing read-only "
                        "attribute ...\n" % shown[1] +
                        "File %s successfully deleted.\n" % shown[1] +
                        "File %s successfully deleted.\n" % shown[2])
                    self.check_pattern(
                        result.out,
                        re.escape("File %s successfully deleted.\n" %
                                  oem(output, code_page)) +
                        join_regex(oem(output, code_page),
                                   list(zip(shown, self.SIZES)),
                                   after_parts=deletions))
                    self.assertEqual(self.listdir(), [output])
                    self.assertEqual(self.read(output),
                                     b"".join(contents[n] for n in parts))

    def test_all_finds_every_set(self):
        for script, stem, (locale, code_page) in NAMES:
            with self.subTest(script=script, stem=stem):
                self.clear()
                env = self.in_locale(locale)
                (parts, output), (stem_parts, _) = self.schemes(stem)
                contents = self.make_parts(dict(zip(parts, self.SIZES)))
                # A numbered-stem set is no *.001 set: all leaves it.
                self.make_parts(dict(zip(stem_parts, self.SIZES)), seed=2)
                result = self.run_plyx("all", env=env)
                self.check_run(result, 0, err=BANNER +
                               "1 splitted files succesfully glued.\n")
                self.check_pattern(result.out, re.escape(HEADING) + join_regex(
                    oem(output, code_page),
                    [(oem(n, code_page), s) for n, s in zip(parts,
                                                            self.SIZES)]))
                self.assertEqual(self.read(output),
                                 b"".join(contents[n] for n in parts))
                self.assertEqual(self.listdir(),
                                 sorted(parts + stem_parts + [output]))


class LongPathTest(WineTestCase):
    """Paths longer than MAX_PATH (260) for the first part, every part and
    the result."""

    def folder_of_length(self, length, leaf):
        """A folder below the work folder whose Windows path, with a
        backslash and `leaf` behind it, is `length` characters long."""
        path = self.dir
        while True:
            room = length - len(windows_path(path)) - 1 - len(leaf) - 1
            if room <= 0:
                raise AssertionError("the work folder is too long already")
            if room <= 60:
                path = os.path.join(path, "d" * room)
                break
            # Leave a whole folder's worth for the last step.
            path = os.path.join(path, "f" * min(60, room - 30))
        os.makedirs(path)
        self.assertEqual(len(windows_path(os.path.join(path, leaf))), length)
        return path

    def test_first_part_by_absolute_path(self):
        for length in (300, 1000):
            with self.subTest(length=length):
                folder = self.folder_of_length(length, "long.zip.001")
                names = [os.path.join(folder, "long.zip.%03d" % n)
                         for n in (1, 2, 3)]
                contents = []
                for seed, (name, size) in enumerate(zip(names,
                                                        [5000, 5000, 10])):
                    contents.append(self.write(name, bytes([seed]) * size))
                shown = [windows_path(n) for n in names]
                result = self.run_plyx(shown[0], "/d+")
                self.check_run(result, 0, err=DONE)
                output = windows_path(os.path.join(folder, "long.zip"))
                self.check_pattern(result.out, join_regex(
                    output, list(zip(shown, [5000, 5000, 10])),
                    after_parts="".join("File %s successfully deleted.\n" % n
                                        for n in shown)))
                self.assertEqual(os.listdir(folder), ["long.zip"])
                with open(os.path.join(folder, "long.zip"), "rb") as f:
                    self.assertEqual(f.read(), b"".join(contents))

    def test_all_in_a_long_folder(self):
        folder = self.folder_of_length(300, "x.001")
        contents = self.make_parts({"x.001": 700, "x.002": 300})
        for name in contents:
            os.rename(self.path(name), os.path.join(folder, name))
        result = self.run_plyx("all", cwd=folder)
        if "could not open working directory" in result.err:
            # wine starts such a program in C:\windows instead.
            self.skipTest("wine cannot start a program in a folder whose "
                          "path is longer than 260 characters")
        self.check_run(result, 0,
                       err=BANNER + "1 splitted files succesfully glued.\n")
        self.check_pattern(result.out, re.escape(HEADING) +
                           join_regex("x", [("x.001", 700), ("x.002", 300)]))


class ListingTest(WineTestCase):

    def test_only_the_long_names_count(self):
        # Each decoy matches *.001 by its 8.3 short name alone (V1~1.001,
        # CLIP1~1.001), never by its own name.
        decoys = {"v1.0012": 300, "v2.0012": 100, "clip1.001 copy": 300,
                  "clip2.001 copy": 100}
        cases = [
            ({}, 1, BANNER + NONE_FOUND, None),
            ({"a.001": 400, "a.002": 200}, 0,
             BANNER + "1 splitted files succesfully glued.\n", "a"),
        ]
        for real, status, err, output in cases:
            with self.subTest(real=sorted(real)):
                self.clear()
                kept = self.make_parts(decoys)
                joined = self.make_parts(real, seed=3)
                result = self.run_plyx("all", "/d+")
                self.check_run(result, status, err=err)
                if output:
                    self.check_pattern(result.out, re.escape(HEADING) +
                                       join_regex(output, list(real.items()),
                                                  after_parts="".join(
                                                      "File %s successfully "
                                                      "deleted.\n" % n
                                                      for n in real)))
                    self.assertEqual(self.read(output),
                                     b"".join(joined.values()))
                else:
                    self.assertEqual(result.out, self.nl(HEADING))
                self.assertEqual(self.listdir(),
                                 sorted(list(kept) + ([output] if output
                                                      else [])))
                for name, content in kept.items():
                    self.assertEqual(self.read(name), content)


class TrailingDotTest(WineTestCase):
    """Windows drops trailing dots and blanks of a name: the set is judged
    as the name Windows opens, and shown as the user spelled it where the
    name itself is meant."""

    def test_judged_as_the_name_windows_opens(self):
        sizes = {"s.bin.001": 3000, "s.bin.002": 3000}
        self.make_parts(sizes)
        twin = self.run_plyx("s.bin.001", "/d+")
        self.assertIn("Error: last part has same size as previous.",
                      twin.out)
        os.remove(self.path("s.bin"))
        for spelled in ["s.bin.001.", "s.bin.001 ", "s.bin.001. .."]:
            with self.subTest(spelled=spelled):
                result = self.run_plyx(spelled, "/d+")
                self.check_run(result, NOT_GLUED, out=None, err=DONE)
                self.assertEqual(result.out, twin.out)
                self.assertEqual(self.listdir(), sorted(["s.bin"] +
                                                         list(sizes)))
                os.remove(self.path("s.bin"))

    def test_user_spelling_where_the_name_is_meant(self):
        self.make_parts({"s.bin.002": 10})
        for spelled, message in [
                ("none.001.", "File none.001. not found.\n"),
                ("s.bin.002.",
                 "File s.bin.002. is not first part of splitted file!\n")]:
            with self.subTest(spelled=spelled):
                self.check_run(self.run_plyx(spelled), NOT_GLUED, out=message,
                               err=DONE)


class ConsoleTest(WineTestCase):
    """What the user sees on a real console (a pseudo-terminal that wine
    makes its console)."""

    def screen_text(self, session):
        # The terminal gets UTF-8 from wine; the suite's screen keeps one
        # character per byte.
        return session.screen().encode("latin-1").decode("utf-8", "replace")

    def wait_for(self, session, text, timeout=30):
        end = time.monotonic() + timeout
        while text not in self.screen_text(session):
            if time.monotonic() > end or not session.alive():
                raise AssertionError("waited in vain for %r; the terminal "
                                     "shows:\n%s" % (text,
                                                     self.screen_text(session)))
            session._pump(0.05)

    def test_names_show_as_they_are(self):
        stems = ["café", "日本語", "Фото"]
        for seed, stem in enumerate(stems):
            self.make_parts({stem + ".001": 500, stem + ".002": 100},
                            seed=seed)
        session = self.start_in_terminal("all")
        self.assertEqual(session.wait(), 0, session.screen())
        screen = self.screen_text(session)
        for stem in stems:
            self.assertIn("\nMaking file %s...\n" % stem, screen)
            self.assertIn("Part: 001       File: %s.001\n" % stem, screen)
        self.assertIn("600 bytes in 2 part(s) glued together!", screen)

    def test_keys_echo_in_caret_form(self):
        # Enter, Backspace (as a terminal sends it), Esc and Ctrl+C are no
        # answers; their echo must not move the cursor.
        name = "日本語"
        self.make_parts({name + ".001": 500, name + ".002": 100})
        self.write(name, b"old")
        session = self.start_in_terminal(name + ".001")
        question = OVERWRITE % name
        self.wait_for(session, question.rstrip())
        echoed = ""
        for key, echo in [("\r", "^M"), ("\x7f", "^H"), ("\x1b", "^["),
                          ("\x03", "^C"), ("y", "y")]:
            session.wait_reading()
            session.settle(0.1)
            session.send(key)
            echoed += echo
            self.wait_for(session, question + echoed)
        self.assertEqual(session.wait(), 0, session.screen())
        line = [l for l in self.screen_text(session).split("\n")
                if question.rstrip() in l]
        self.assertEqual(line, [question + "^M^H^[^Cy" +
                                "File %s successfully deleted." % name])


class FullDiskTest(RealFaultTestCase):
    """A full disk under wine: the drive Z: reaches the same small tmpfs
    that the native suite fills."""

    def setUp(self):
        if not self.wine():
            self.skipTest("plyx.exe under wine only")
        PlyxTestCase.setUp(self)

    def test_disk_full_says_so(self):
        total = sum(SIZES.values())
        folder = self.small_tmpfs(total + 2 * MiB + 300 * 1024)
        for options in OPTION_SETS:
            with self.subTest(options=options):
                self.clear(folder)
                contents = self.make_set(folder)
                result = self.run_in(folder, "x.001", *options)
                held = self.check_failed_append(result, folder, contents,
                                                options,
                                                "No space left on device",
                                                err=None)
                self.assertEqual(result.err, self.nl(DONE))
                if held is not None:
                    self.assertGreater(held, SIZES["x.001"] + MiB,
                                       "the disk filled earlier than made")


if __name__ == "__main__":
    unittest.main()
