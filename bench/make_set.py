#!/usr/bin/env python3
"""Writes a split set of random bytes: DIR/set.bin.001, .002, ...

  make_set.py DIR KIND [--large-mib N] [--sums FOLDER]

The last part is shorter than the others, as a splitting tool leaves it, so
that plyx takes its success path (a last part as large as the one before it
is reported as a sign of lost parts). Prints the total size.

With --sums, also writes FOLDER/SHA256SUMS and FOLDER/set.bin.sfv, the
SHA-256 and the CRC32 of the joined result `set.bin`, in the formats of
sha256sum and of SFV. They go to a folder of their own, so that each case
can put in the set's folder only the one it measures.
"""
import argparse
import hashlib
import os
import random
import zlib

MIB = 1 << 20
KINDS = {
    # kind: (parts, part size, size of the last part); None: --large-mib
    "large": (4, None, None),
    "medium": (2048, MIB, MIB - 1024),
    "verify": (4, 256 * MIB, 256 * MIB - 1024),
    "small": (1000, 4096, 3072),
    "many": (10000, 1024, 512),
    "pair": (2, 65536, 1),
    "tiny": (2, 100, 60),
}
CHUNK = MIB
POOL = 64 * MIB


class RandomBytes:
    """Random bytes at the speed of a copy: slices of a pool read once from
    os.urandom, each chunk of at most CHUNK bytes taken at a random offset
    and led by its own sequence number, so that no two chunks are alike."""

    def __init__(self):
        self.pool = memoryview(os.urandom(POOL))
        self.offsets = random.Random(os.urandom(16))
        self.number = 0

    def write(self, out, size, digests):
        left = size
        while left > 0:
            n = min(left, CHUNK)
            self.number += 1
            head = self.number.to_bytes(8, "little")[:n]
            start = self.offsets.randrange(POOL - CHUNK)
            pieces = (head, self.pool[start:start + n - len(head)])
            for piece in pieces:
                out.write(piece)
                for d in digests:
                    d.update(piece)
            left -= n


class Crc32:
    def __init__(self):
        self.value = 0

    def update(self, data):
        self.value = zlib.crc32(data, self.value)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("folder")
    parser.add_argument("kind", choices=sorted(KINDS))
    parser.add_argument("--large-mib", type=int, default=512,
                        help="part size of the large set (default 512)")
    parser.add_argument("--sums", metavar="FOLDER",
                        help="write SHA256SUMS and set.bin.sfv there")
    args = parser.parse_args()
    if args.large_mib < 1:
        parser.error("--large-mib must be at least 1")
    parts, size, last = KINDS[args.kind]
    if size is None:
        size = args.large_mib * MIB
        last = size - 1024
    digests = [hashlib.sha256(), Crc32()] if args.sums else []
    os.makedirs(args.folder, exist_ok=True)
    source = RandomBytes()
    for n in range(1, parts + 1):
        with open(os.path.join(args.folder, "set.bin.%03d" % n), "wb") as out:
            source.write(out, last if n == parts else size, digests)
    if args.sums:
        os.makedirs(args.sums, exist_ok=True)
        with open(os.path.join(args.sums, "SHA256SUMS"), "w") as f:
            f.write("%s  set.bin\n" % digests[0].hexdigest())
        with open(os.path.join(args.sums, "set.bin.sfv"), "w") as f:
            f.write("; CRC32 of the joined set\nset.bin %08X\n" % digests[1].value)
    print(size * (parts - 1) + last)


if __name__ == "__main__":
    main()
