"""Complete sets in both naming schemes: the joined bytes and every line
printed on the way."""

import os
import shutil
import subprocess
import unittest

from harness import MiB, BANNER, DONE, PlyxTestCase, data, join_regex



class JoinTestCase(PlyxTestCase):

    def join_and_check(self, first, output, parts, contents, args=()):
        """Joins the set whose first part is `first`; `parts` lists every
        (name, size) in order, `contents` the bytes the result must hold."""
        result = self.run_plyx(first, *args)
        self.check_run(result, 0, err=DONE)
        self.check_pattern(result.out, join_regex(output, parts))
        self.assertEqual(self.read(output), contents, "joined bytes")
        for name, _ in parts:
            self.assertTrue(self.exists(name), "%s is kept" % name)


class NumberedExtensionTest(JoinTestCase):

    def split(self, original, chunk):
        """Splits `original` (in the helper folder) with GNU split into
        name.001, name.002, ... in the work folder."""
        name = os.path.basename(original)
        subprocess.run(["split", "-d", "-a", "3", "--numeric-suffixes=1",
                        "-b", str(chunk), original, name + "."],
                       cwd=self.dir, check=True)
        parts = sorted(n for n in os.listdir(self.dir)
                       if n.startswith(name + "."))
        return [(n, os.path.getsize(self.path(n))) for n in parts]

    def test_sets_made_by_split(self):
        cases = [
            (2500, 1000),             # 1000, 1000, 500
            (5000000, 3000000),       # parts of several buffer blocks
            (2200000, MiB + 1),       # one block and a one-byte rest
            (1150, 100),              # twelve parts
        ]
        for seed, (size, chunk) in enumerate(cases):
            with self.subTest(size=size, chunk=chunk):
                for name in os.listdir(self.dir):
                    os.remove(self.path(name))
                original = os.path.join(self.helper_dir, "file.bin")
                content = data(size, seed)
                with open(original, "wb") as f:
                    f.write(content)
                parts = self.split(original, chunk)
                self.assertEqual(len(parts), -(-size // chunk))
                self.join_and_check("file.bin.001", "file.bin", parts,
                                    content)

    def test_set_made_by_7z_volumes(self):
        if not shutil.which("7z"):
            self.skipTest("p7zip's 7z is not installed")
        payload = data(3000, 77)
        with open(os.path.join(self.helper_dir, "payload.dat"), "wb") as f:
            f.write(payload)
        subprocess.run(["7z", "a", "-v1k", os.path.join(self.dir,
                                                          "archive.7z"),
                        "payload.dat"], cwd=self.helper_dir, check=True,
                       stdout=subprocess.DEVNULL)
        names = sorted(os.listdir(self.dir))
        self.assertGreater(len(names), 2)
        parts = [(n, os.path.getsize(self.path(n))) for n in names]
        self.assertNotEqual(parts[-1][1], parts[-2][1])
        volumes = b"".join(self.read(n) for n in names)
        self.join_and_check("archive.7z.001", "archive.7z", parts, volumes)
        unpacked = subprocess.run(["7z", "x", "-so", "archive.7z",
                                   "payload.dat"], cwd=self.dir,
                                  stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL)
        self.assertEqual(unpacked.returncode, 0)
        self.assertEqual(unpacked.stdout, payload)

    def test_names_are_kept_as_given(self):
        # Upper-case names and a folder in front: every derived name keeps
        # the first part's letters and folder.
        os.mkdir(self.path("sub"))
        cases = [
            ("ARCHIVE.ZIP.001", "ARCHIVE.ZIP", ["ARCHIVE.ZIP.002"]),
            ("sub/data.bin.001", "sub/data.bin", ["sub/data.bin.002",
                                                  "sub/data.bin.003"]),
        ]
        for seed, (first, output, rest) in enumerate(cases):
            with self.subTest(first=first):
                self.join_names(first, output, rest, seed)

    def test_absolute_path(self):
        if not self.wine():
            folder = self.dir.rstrip("/") + "/"
            self.join_names(folder + "abs.iso.001", folder + "abs.iso",
                            [folder + "abs.iso.002"], seed=5,
                            local=lambda n: n[len(folder):])
            return
        # Z: is wine's drive for the Unix root.
        folder = "Z:" + self.dir.replace("/", "\\") + "\\"
        self.join_names(folder + "abs.iso.001", folder + "abs.iso",
                        [folder + "abs.iso.002"], seed=5,
                        local=lambda n: n[len(folder):])

    def join_names(self, first, output, rest, seed, local=lambda n: n):
        names = [first] + rest
        sizes = {n: 600 - 100 * i for i, n in enumerate(names)}
        contents = self.make_parts({local(n): s for n, s in sizes.items()},
                                   seed=seed)
        result = self.run_plyx(first)
        self.check_run(result, 0, err=DONE)
        self.check_pattern(result.out, join_regex(output, list(sizes.items())))
        self.assertEqual(self.read(local(output)),
                         b"".join(contents.values()), "joined bytes")

    def test_part_numbers_beyond_999(self):
        # Part 1000 is name.1000 and prints as "Part: 1000".
        sizes = {"long.%03d" % n: 2 for n in range(1, 1001)}
        sizes["long.1001"] = 1
        contents = self.make_parts(sizes)
        self.join_and_check("long.001", "long", list(sizes.items()),
                            b"".join(contents.values()))

    def test_only_the_first_plain_word_is_joined(self):
        a = self.make_parts({"a.bin.001": 300, "a.bin.002": 200}, seed=1)
        self.make_parts({"b.bin.001": 300, "b.bin.002": 200}, seed=2)
        self.join_and_check("a.bin.001", "a.bin",
                            [("a.bin.001", 300), ("a.bin.002", 200)],
                            a["a.bin.001"] + a["a.bin.002"],
                            args=["b.bin.001"])
        self.assertFalse(self.exists("b.bin"))


class NumberedStemTest(JoinTestCase):

    def test_stem_sets(self):
        os.mkdir(self.path("backup.old"))
        cases = [
            # Equal sizes are no sign of a lost part in this scheme.
            ("photo_all.jpg", ["photo001.jpg", "photo002.jpg",
                               "photo003.jpg"], [800, 800, 800]),
            ("page_all.tif", ["page01.tif", "page02.tif"], [500, 300]),
            ("x_all", ["x0001", "x0002", "x0003"], [40, 40, 10]),
            # Width 1: part 10 has two digits.
            ("_all.txt", ["%d.txt" % n for n in range(1, 12)],
             [30] * 10 + [7]),
            # Only zeros widen the number: track1 is the name, width 1.
            ("track1_all.mp3", ["track11.mp3", "track12.mp3"], [90, 60]),
            ("report._all.doc", ["report.001.doc", "report.002.doc"],
             [70, 20]),
            # The dot lies in the folder, not in the name.
            ("backup.old/part_all", ["backup.old/part1", "backup.old/part2"],
             [55, 44]),
        ]
        for seed, (output, names, sizes) in enumerate(cases):
            with self.subTest(first=names[0]):
                contents = self.make_parts(dict(zip(names, sizes)), seed=seed)
                self.join_and_check(names[0], output,
                                    list(zip(names, sizes)),
                                    b"".join(contents[n] for n in names))


if __name__ == "__main__":
    unittest.main()
