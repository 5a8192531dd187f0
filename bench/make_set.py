#!/usr/bin/env python3
"""Writes a split set of random bytes: DIR/set.bin.001, .002, ...

The last part is shorter than the others, as a splitting tool leaves it, so
that plyx takes its success path (a last part as large as the one before it
is reported as a sign of lost parts).
"""
import os
import sys

KINDS = {
    # kind: (parts, part size, size of the last part)
    "large": (4, 256 << 20, (256 << 20) - 1024),
    "small": (1000, 4096, 3072),
    "tiny": (2, 100, 60),
}
CHUNK = 1 << 20


def write_random(path, size):
    with open(path, "wb") as out:
        left = size
        while left > 0:
            n = min(left, CHUNK)
            out.write(os.urandom(n))
            left -= n


def main():
    if len(sys.argv) != 3 or sys.argv[2] not in KINDS:
        sys.exit("usage: make_set.py DIR large|small|tiny")
    folder, kind = sys.argv[1], sys.argv[2]
    parts, size, last = KINDS[kind]
    os.makedirs(folder, exist_ok=True)
    for n in range(1, parts + 1):
        write_random(os.path.join(folder, "set.bin.%03d" % n),
                     last if n == parts else size)
    # Total bytes, for the caller's check of the result.
    print(size * (parts - 1) + last)


if __name__ == "__main__":
    main()
