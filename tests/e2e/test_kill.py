"""plyx killed at any moment of a join that deletes the parts: every byte of
the set stays in a part that is still there or in a complete result."""

import os
import re
import shutil
import signal
import subprocess
import time
import unittest

from harness import MiB, PlyxTestCase, data

PARTS = 8
# The last part is shorter, so that the set is judged complete.
SIZES = [16 * MiB] * (PARTS - 1) + [16 * MiB - 12345]
NAMES = ["set.%03d" % n for n in range(1, PARTS + 1)]
KILLS = 30


class KillTest(PlyxTestCase):

    def setUp(self):
        if self.wine():
            self.skipTest("native binary only: wine runs the program in a "
                          "process of its own that SIGKILL does not reach "
                          "alone")
        super().setUp()
        self.master = os.path.join(self.root, "master")
        os.mkdir(self.master)
        self.contents = []
        for index, (name, size) in enumerate(zip(NAMES, SIZES)):
            content = data(size, 5000 + index)
            with open(os.path.join(self.master, name), "wb") as f:
                f.write(content)
            self.contents.append(content)
        self.total = sum(SIZES)

    def fresh_set(self):
        for name in os.listdir(self.dir):
            os.remove(self.path(name))
        for name in NAMES:
            shutil.copyfile(os.path.join(self.master, name), self.path(name))

    def start(self):
        executable, argv = self.command(["set.001", "/d+", "/o+"])
        return subprocess.Popen(argv, executable=executable, cwd=self.dir,
                                env=self.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL,
                                start_new_session=True)

    def check_nothing_lost(self, what):
        """Every part still there has its bytes; the result, if there, is
        the set's first bytes; and a part that is gone is in a result that
        holds the whole set. Returns what the kill left, for the record."""
        names = self.listdir()
        self.assertTrue(set(names) <= set(NAMES) | {"set"},
                        "%s: stray files %r" % (what, names))
        gone = [name for name in NAMES if name not in names]
        for name, content in zip(NAMES, self.contents):
            if name in names:
                self.assertTrue(self.read(name) == content,
                                "%s: %s was changed" % (what, name))
        held = None
        if "set" in names:
            result = self.read("set")
            held = len(result)
            self.assertLessEqual(held, self.total, what)
            offset = 0
            for content in self.contents:
                piece = memoryview(result)[offset:offset + len(content)]
                self.assertTrue(piece == memoryview(content)[:len(piece)],
                                "%s: the result's bytes at %d are not the "
                                "set's" % (what, offset))
                offset += len(content)
                if offset >= held:
                    break
        if gone:
            self.assertEqual(held, self.total,
                             "%s: %r are gone, but the result holds only %r "
                             "of %d bytes" % (what, gone, held, self.total))
            self.assertEqual(gone, NAMES[:len(gone)],
                             "%s: the parts went out of order" % what)
        if held is None:
            return "no result yet"
        if held < self.total:
            return "part of the result"
        return "whole result, %d parts gone" % len(gone)

    def test_killed_anywhere_loses_nothing(self):
        # One join to its end shows how long a join takes here.
        self.fresh_set()
        began = time.monotonic()
        process = self.start()
        self.assertEqual(process.wait(timeout=self.default_timeout()), 0)
        duration = time.monotonic() - began
        self.assertEqual(self.listdir(), ["set"],
                         "the uninterrupted join did not delete the parts")
        self.check_nothing_lost("uninterrupted")

        outcomes = []
        for kill in range(KILLS):
            # Spread over the run and a little past its end.
            delay = duration * 1.1 * kill / (KILLS - 1)
            what = "kill %d after %.3fs" % (kill, delay)
            self.fresh_set()
            process = self.start()
            time.sleep(delay)
            process.send_signal(signal.SIGKILL)
            status = process.wait(timeout=self.default_timeout())
            left = self.check_nothing_lost(what)
            outcomes.append((delay, status, left))
        killed = [o for o in outcomes if o[1] == -signal.SIGKILL]
        self.assertTrue(killed,
                        "no run was killed before it ended:\n%s" %
                        "\n".join("%.3fs: status %d, %s" % o
                                  for o in outcomes))

    def test_result_reaches_the_disk_before_the_first_part_goes(self):
        # What a kill cannot show, a power cut would: the result and its
        # directory entry must be synced before a part is deleted.
        strace = shutil.which("strace")
        if strace is None:
            self.skipTest("strace is not installed")
        self.fresh_set()
        log = os.path.join(self.root, "calls")
        done = subprocess.run(
            [strace, "-o", log, "-e",
             "trace=openat,open,fsync,fdatasync,close,unlink,unlinkat",
             self.command([])[0], "set.001", "/d+", "/o+"],
            cwd=self.dir, env=self.traced_env(), stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            timeout=self.default_timeout())
        self.assertEqual(done.returncode, 0)
        self.assertEqual(self.listdir(), ["set"])
        with open(log) as f:
            calls = f.read().splitlines()
        descriptors = {}  # what each open descriptor names
        synced = set()
        closed = set()
        for call in calls:
            m = re.match(r'open(?:at)?\(.*"([^"]*)", ([A-Z_|]+).*\) = (\d+)',
                         call)
            if m:
                descriptors[m.group(3)] = m.group(1)
                continue
            m = re.match(r"f(?:data)?sync\((\d+)\) += 0", call)
            if m:
                synced.add(descriptors.get(m.group(1)))
                continue
            m = re.match(r"close\((\d+)\) += 0", call)
            if m:
                closed.add(descriptors.pop(m.group(1), None))
                continue
            m = re.match(r'unlink(?:at)?\((?:AT_FDCWD, )?"([^"]*)"', call)
            if m and m.group(1) in NAMES:
                self.assertIn("set", synced,
                              "%s was deleted before the result was synced"
                              % m.group(1))
                self.assertTrue(synced & {".", self.dir},
                                "%s was deleted before the result's folder "
                                "was synced" % m.group(1))
                self.assertIn("set", closed,
                              "%s was deleted before the result was closed"
                              % m.group(1))
                break
        else:
            self.fail("no part was deleted:\n%s" % "\n".join(calls))


if __name__ == "__main__":
    unittest.main()
