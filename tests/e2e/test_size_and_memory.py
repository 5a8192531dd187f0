"""A set larger than 4 GiB, and copying when memory is refused."""

import os
import re
import shutil
import unittest

from harness import (BANNER, DONE, Config, PlyxTestCase, data, flags,
                     join_regex, listing)



class LargeSetTest(PlyxTestCase):

    # 5153960755 bytes in all; the last two parts differ by one byte so
    # that the set is complete.
    SIZES = [1717986918, 1717986918, 1717986919]

    def test_set_above_4_gib(self):
        if self.wine():
            self.skipTest("natively only: some 5 GB through wine take long")
        if os.environ.get("PLYX_E2E_SKIP_LARGE"):
            self.skipTest("PLYX_E2E_SKIP_LARGE is set")
        total = sum(self.SIZES)
        free = shutil.disk_usage(self.dir).free
        if free < total + (512 << 20):
            self.skipTest("%d bytes free in %s, the result needs %d" %
                          (free, self.dir, total))
        names = ["big.%03d" % n for n in (1, 2, 3)]
        starts = [0, self.SIZES[0], self.SIZES[0] + self.SIZES[1]]
        # Marks at the ends of every part and around 2 GiB and 4 GiB of the
        # result; the rest of the parts are holes that read as zeros.
        offsets = {0, 2**31 - 8, 2**31, 2**32 - 8, 2**32, total - 8}
        for start, size in zip(starts, self.SIZES):
            offsets |= {start, start + size // 3, start + size - 8}
        ordered = sorted(offsets)
        self.assertTrue(all(b - a >= 8 for a, b in zip(ordered, ordered[1:])),
                        "the marks do not overlap")
        marks = {offset: data(8, offset) for offset in offsets}
        for name, start, size in zip(names, starts, self.SIZES):
            with open(self.path(name), "wb") as f:
                f.truncate(size)
                for offset, mark in marks.items():
                    if start <= offset < start + size:
                        self.assertLessEqual(offset + 8, start + size)
                        f.seek(offset - start)
                        f.write(mark)
        result = self.run_plyx("big.001", timeout=1800)
        self.check_run(result, 0, err=DONE)
        self.assertIn("5153960755 bytes in 3 part(s) glued together!\n",
                      result.out)
        self.check_pattern(result.out,
                           join_regex("big", list(zip(names, self.SIZES))))
        self.assertEqual(os.path.getsize(self.path("big")), total)
        with open(self.path("big"), "rb") as f:
            for offset, mark in sorted(marks.items()):
                f.seek(offset)
                self.assertEqual(f.read(8), mark, "bytes at %d" % offset)
            for offset in (8, 2**31 + 4096, 2**32 + 4096, total - 4096):
                f.seek(offset)
                self.assertEqual(f.read(8), bytes(8), "zeros at %d" % offset)


class AllocationFallbackTest(PlyxTestCase):
    """The real program around memory that refuses: the test build of it,
    whose allocations fail above PLYX_TEST_ALLOC_LIMIT bytes."""

    def setUp(self):
        if Config.alloc_limit_binary is None:
            self.skipTest("no test build with an allocation limit given "
                          "(--alloc-limit-binary)")
        super().setUp()

    def run_limited(self, *args, limit):
        return self.run_plyx(*args, env={"PLYX_TEST_ALLOC_LIMIT": str(limit)},
                             binary=Config.alloc_limit_binary)

    def test_refused_allocations(self):
        # (limit in bytes, part sizes): allocations above the limit fail.
        cases = [
            # 1 MiB refused, 512 KiB granted.
            (600000, [3000000, 1000]),
            # A buffer of exactly the limit is granted; 3000 halves twice.
            (1000, [1000, 3000]),
            # Nothing granted: byte by byte, a one-byte part without a step.
            (0, [100000, 150, 50, 1]),
        ]
        for limit, sizes in cases:
            with self.subTest(limit=limit, sizes=sizes):
                for name in os.listdir(self.dir):
                    os.remove(self.path(name))
                parts = [("m.%03d" % n, size) for n, size in
                         enumerate(sizes, 1)]
                contents = self.make_parts(dict(parts), seed=limit)
                result = self.run_limited("m.001", "/v", limit=limit)
                self.check_run(result, 0, err=DONE)
                self.check_pattern(
                    result.out,
                    re.escape(listing(flags(bVerbose=1))) +
                    join_regex("m", parts, verbose=True, limit=limit))
                self.assertEqual(self.read("m"), b"".join(contents.values()))

    def test_named_buffer_sizes(self):
        # The two sizes spelled out, beside the computed expectations above.
        self.make_parts({"m.001": 3000000, "m.002": 1000})
        result = self.run_limited("m.001", "/v", limit=600000)
        self.assertIn(self.nl("Part: 001\tFile: m.001\n"
                              "Copying using 524288-bytes length buffer...\n"
                              "\r0%\r17.48%"), result.out)
        self.assertEqual(result.out.count("\r87.38%"), 1)


if __name__ == "__main__":
    unittest.main()
