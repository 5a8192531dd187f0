"""The command line: help, the settings commands, saving, the banner, the
verbose listing and the on/off options, checked on both streams."""

import os
import re
import stat
import unittest

from harness import (BANNER, HELP_TEXT, NOT_GLUED, Config, PlyxTestCase,
                     flags, join_regex, listing)

GOOD_BYE = HELP_TEXT + "Good bye!\n"
RESET_DONE = "Settings resetted to default. Other command not processed.\n"
DUMPED = "Settings dumped. Other command not processed.\n"
SAVED = "Current setting saved as default.\n"


class FrontEndTestCase(PlyxTestCase):

    def make_set(self):
        """A small complete set x.001, x.002 (result x)."""
        self.parts = self.make_parts({"x.001": 700, "x.002": 300})
        return [("x.001", 700), ("x.002", 300)]

    def clear_settings(self):
        if self.wine():
            self._wine_tool(["reg", "delete", "HKCU\\Software\\Tessaro\\Plyx",
                             "/f"], check=False)
        elif os.path.exists(self.registry_file()):
            os.remove(self.registry_file())


class HelpTest(FrontEndTestCase):

    def test_no_arguments_neither_reads_nor_writes_settings(self):
        if self.wine():
            result = self.run_plyx()
            self.check_run(result, 0, out="", err=GOOD_BYE)
            self.assertEqual(self.stored_settings(), {})
            return
        # A named pipe in place of the settings file: opening it to read or
        # to write would block the run; replacing it would show.
        os.makedirs(os.path.dirname(self.registry_file()))
        os.mkfifo(self.registry_file())
        result = self.run_plyx(timeout=20)
        self.check_run(result, 0, out="", err=GOOD_BYE)
        self.assertTrue(stat.S_ISFIFO(os.stat(self.registry_file()).st_mode))
        self.assertEqual(os.listdir(os.path.dirname(self.registry_file())),
                         ["registry.reg"])

    def test_help_wins_over_every_command(self):
        self.make_set()
        before = self.listdir()
        seeded = {"bDelete": 1, "bSmart": 7}
        self.seed_settings(seeded)
        cases = [
            ["/?", "x.001"],
            ["all", "/?"],
            ["/?", "/reset"],
            ["/settings", "-?"],
            ["x.001", "/save", "/d-", "/?"],
            # Options without a command word are no command.
            ["/d+", "/save"],
            ["/v", "/nologo", "/ignore", "/s+"],
        ]
        for args in cases:
            with self.subTest(args=args):
                result = self.run_plyx(*args)
                self.check_run(result, 0, out="", err=GOOD_BYE)
                self.assertEqual(self.listdir(), before)
                self.assertEqual(self.stored_settings(), seeded)


class ProgramNameTest(FrontEndTestCase):

    def test_started_by_its_full_path(self):
        # A POSIX path names the program with a leading '/': it is the
        # program's name, not an option, and the file name after it is
        # still the command word.
        if self.wine():
            self.skipTest("a Windows program name never begins with '/'")
        parts = self.make_set()
        for name in [Config.binary, "./plyx"]:
            with self.subTest(program_name=name):
                if self.exists("x"):
                    os.remove(self.path("x"))
                result = self.run_plyx("x.001", program_name=name)
                self.check_run(result, 0, err=BANNER + "All done.\n")
                self.check_pattern(result.out, join_regex("x", parts))


class PlainWordTest(FrontEndTestCase):

    def test_lone_prefixes_and_empty_arguments_are_no_words(self):
        parts = self.make_set()
        result = self.run_plyx("/", "", "-", "x.001", "")
        self.check_run(result, 0, err=BANNER + "All done.\n")
        self.check_pattern(result.out, join_regex("x", parts))

    def test_control_characters_in_names_are_shown_harmlessly(self):
        if self.wine():
            self.skipTest("Windows names cannot hold control characters")
        result = self.run_plyx("bell\x07esc\x1b[2J.001")
        self.check_run(result, NOT_GLUED, out="File bell?esc?[2J.001 not found.\n",
                       err=BANNER + "All done.\n")
        contents = self.make_parts({"t\tab.001": 200, "t\tab.002": 100})
        result = self.run_plyx("t\tab.001")
        self.check_run(result, 0, err=BANNER + "All done.\n")
        self.check_pattern(result.out, join_regex(
            "t?ab", [("t?ab.001", 200), ("t?ab.002", 100)]))
        self.assertEqual(self.read("t\tab"), b"".join(contents.values()))


class SettingsFileTest(FrontEndTestCase):
    """The POSIX settings file itself."""

    def setUp(self):
        super().setUp()
        if self.wine():
            self.skipTest("the settings file is the POSIX stand-in for the "
                          "registry")

    def test_saving_keeps_everything_else_in_the_file(self):
        others = ['[HKEY_CURRENT_USER\\Software\\Other]',
                  '"Kept"=dword:0000002a',
                  '"Note"="a text value"']
        os.makedirs(os.path.dirname(self.registry_file()))
        with open(self.registry_file(), "w") as f:
            f.write("REGEDIT4\n\n"
                    "[HKEY_CURRENT_USER\\Software\\Tessaro\\Plyx]\n"
                    '"bSmart"=dword:00000007\n'
                    '"Extra"=hex:01,02\n\n' + "\n".join(others) + "\n")
        self.make_set()
        result = self.run_plyx("x.001", "/d+", "/save")
        self.check_run(result, 0, err=BANNER + "All done.\n")
        self.assertEqual(self.stored_settings(),
                         flags(bSmart=7, bDelete=1))
        with open(self.registry_file()) as f:
            text = f.read()
        self.assertTrue(text.startswith("REGEDIT4"), text)
        for line in others + ['"Extra"=hex:01,02']:
            self.assertIn(line, text.splitlines())
        self.assertEqual(self.listdir(), ["x"])

    def test_a_malformed_file_is_survived_and_kept(self):
        garbage = b"\x00\xffnot a registry file\n[unclosed\n\"bDelete\"=dword:zz\n"
        os.makedirs(os.path.dirname(self.registry_file()))
        with open(self.registry_file(), "wb") as f:
            f.write(garbage)
        result = self.run_plyx("/settings")
        self.check_run(result, 0, out=listing({}), err=DUMPED)
        with open(self.registry_file(), "rb") as f:
            self.assertEqual(f.read(), garbage)


class SettingsCommandTest(FrontEndTestCase):

    def test_reset_ends_the_run_with_all_flags_stored_off(self):
        cases = [
            ({"bVerbose": 1, "bDelete": 1, "bSilentDeleteRO": 1, "bSmart": 7,
              "bSilentOverwrite": 1},
             ["x.001", "/reset", "/settings", "/save", "/d+"]),
            ({}, ["-Reset"]),
        ]
        for seeded, args in cases:
            with self.subTest(args=args):
                self.clear_settings()
                self.make_set()
                if seeded:
                    self.seed_settings(seeded)
                result = self.run_plyx(*args)
                self.check_run(result, 0,
                               out="Clear settings to default...\n" +
                               listing({}),
                               err=RESET_DONE)
                self.assertEqual(self.stored_settings(), flags())
                self.assertFalse(self.exists("x"), "nothing is joined")

    def test_settings_shows_the_stored_values_only(self):
        cases = [
            ({}, ["/settings"]),
            # Loaded even with /ignore; switches are neither applied nor
            # shown, a value other than 1 counts as on.
            ({"bDelete": 1, "bSmart": 7},
             ["/settings", "/ignore", "/d-", "/v", "x.001"]),
            ({"bSilentOverwrite": 1, "bVerbose": 0}, ["x.001", "-SETTINGS"]),
            # Data of 8 bytes is no flag: that one counts as off.
            ({"bVerbose": "hex(b):01,00,00,00,00,00,00,00", "bDelete": 1},
             ["/settings"]),
        ]
        for seeded, args in cases:
            with self.subTest(args=args):
                self.clear_settings()
                self.make_set()
                if seeded:
                    self.seed_settings(seeded)
                dwords = {name: value for name, value in seeded.items()
                          if isinstance(value, int)}
                result = self.run_plyx(*args)
                self.check_run(result, 0, out=listing(dwords), err=DUMPED)
                self.assertEqual(self.stored_settings(), dwords)
                self.assertFalse(self.exists("x"), "nothing is joined")


class SaveTest(FrontEndTestCase):

    def test_save_stores_the_flags_in_effect_before_joining(self):
        cases = [
            ({}, ["x.001", "/s+", "/save"], flags(bSmart=1)),
            # /save is the first option that begins with "s": a later /s+
            # has no effect.
            ({}, ["x.001", "/save", "/s+"], flags()),
            ({}, ["/save", "/ignore", "x.001"], flags(bSilentOverwrite=1)),
            # A stored 7 is saved back unchanged.
            ({"bSmart": 7}, ["-SAVE", "x.001", "/R+"],
             flags(bSmart=7, bSilentDeleteRO=1)),
        ]
        for seeded, args, stored in cases:
            with self.subTest(args=args):
                self.clear_settings()
                if self.exists("x"):
                    os.remove(self.path("x"))
                parts = self.make_set()
                if seeded:
                    self.seed_settings(seeded)
                result = self.run_plyx(*args)
                self.check_run(result, 0, err=BANNER + "All done.\n")
                self.check_pattern(result.out,
                                   re.escape(SAVED) + join_regex("x", parts))
                self.assertEqual(self.stored_settings(), stored)
                self.assertEqual(self.read("x"),
                                 self.parts["x.001"] + self.parts["x.002"])


class BannerAndListingTest(FrontEndTestCase):

    def test_verbose_lists_the_settings_in_effect_before_the_join(self):
        parts = self.make_set()
        self.seed_settings({"bSmart": 1})
        result = self.run_plyx("x.001", "/v")
        self.check_run(result, 0, err=BANNER + "All done.\n")
        self.check_pattern(
            result.out,
            re.escape(listing(flags(bSmart=1, bVerbose=1))) +
            join_regex("x", parts, verbose=True))
        self.assertEqual(self.stored_settings(), {"bSmart": 1})

    def test_streams_keep_their_order_when_merged(self):
        # Banner, listing, save notice, join, final message: the order in
        # which they were printed, even through one pipe.
        parts = self.make_set()
        result = self.run_plyx("x.001", "/v", "/save", merged=True)
        self.assertEqual(result.status, 0)
        self.check_pattern(
            result.out,
            re.escape(BANNER + listing(flags(bVerbose=1)) + SAVED) +
            join_regex("x", parts, verbose=True) + re.escape("All done.\n"),
            what="the merged streams")

    def test_nologo_drops_the_banner(self):
        for option in ["/nologo", "-NoLogo"]:
            with self.subTest(option=option):
                if self.exists("x"):
                    os.remove(self.path("x"))
                parts = self.make_set()
                result = self.run_plyx(option, "x.001")
                self.check_run(result, 0, err="All done.\n")
                self.check_pattern(result.out, join_regex("x", parts))

    def test_on_off_options(self):
        # Shown through /v on a set that does not exist, so that only the
        # flags in effect matter.
        cases = [
            ({}, ["/v", "/S+"], flags(bSmart=1)),
            ({"bSmart": 1}, ["-V", "-s-"], flags()),
            ({}, ["/V+", "-D+", "/r", "/O"],
             flags(bDelete=1, bSilentDeleteRO=1, bSilentOverwrite=1)),
            # The first option that begins with a name decides.
            ({"bDelete": 1}, ["/d-", "/v", "/d+"], flags()),
            # Tails that are no switch, and a doubled prefix, change nothing.
            ({"bDelete": 1, "bSilentOverwrite": 1},
             ["/d++", "/v", "/o1", "--d", "/dx"],
             flags(bDelete=1, bSilentOverwrite=1)),
            # Without loading: the initial values, overwriting on.
            ({"bDelete": 1, "bSmart": 1}, ["/ignore", "/v"],
             flags(bSilentOverwrite=1)),
            ({"bSilentOverwrite": 1}, ["/o-", "/IGNORE", "/v"], flags()),
        ]
        for seeded, args, in_effect in cases:
            with self.subTest(args=args):
                self.clear_settings()
                if seeded:
                    self.seed_settings(seeded)
                result = self.run_plyx("none.001", *args)
                in_effect = dict(in_effect, bVerbose=1)
                self.check_run(
                    result, NOT_GLUED,
                    out=listing(in_effect) + "File none.001 not found.\n",
                    err=BANNER + "All done.\n")
                self.assertEqual(self.stored_settings(), seeded,
                                 "nothing is saved without /save")


if __name__ == "__main__":
    unittest.main()
