"""What the integrity tests share: sets split from one original with GNU
split, checksum files made by the tools that make them in the wild, damage
done to a part, and the output of a join that a checksum proves or fails."""

import hashlib
import os
import re
import shutil
import subprocess
import zlib

from harness import (BANNER, DONE, GLUED, NOT_GLUED, PlyxTestCase, appended_regex,
                     data, join_regex)


# The names the program gives the algorithms in its messages.
CRC32 = "CRC32"
MD5 = "MD5"
SHA1 = "SHA-1"
SHA256 = "SHA-256"
SHA512 = "SHA-512"

_HASHLIB = {MD5: "md5", SHA1: "sha1", SHA256: "sha256", SHA512: "sha512"}


def digest(algorithm, content):
    """The lower-case hex digest the program prints for `content`."""
    if algorithm == CRC32:
        return "%08x" % zlib.crc32(content)
    return hashlib.new(_HASHLIB[algorithm], content).hexdigest()


# What a checksum file that cannot be heard, or one line of it, says.
def unheard(name, why):
    return ("Checksum file %s cannot be used (%s); it is ignored, and the "
            "parts are kept.\n" % (name, why))


def line_unchecked(name, line, why):
    return ("Checksum file %s: line %d cannot be checked (%s); the parts are "
            "kept.\n" % (name, line, why))


def deleted(names):
    return "".join("File %s successfully deleted.\n" % n for n in names)


class IntegrityTestCase(PlyxTestCase):
    """A set `archive.zip.001` ... split from the original `archive.zip`,
    which stays in the helper folder (where the tools that describe the
    whole file run on it) and is not in the work folder."""

    RESULT = "archive.zip"
    # Three parts, each more than one copy block of 1 MiB but the last.
    SIZE = 2500000
    CHUNK = 1100000

    def need(self, *tools):
        for tool in tools:
            if shutil.which(tool) is None:
                self.skipTest("%s is not installed" % tool)

    def make_set(self, result=None, size=None, chunk=None, seed=3,
                 content=None):
        """Writes the original into the helper folder and its parts, made
        by GNU split, into the work folder; returns the original's bytes.
        self.parts lists (name, bytes) in order."""
        result = result or self.RESULT
        original = content if content is not None else data(
            size or self.SIZE, seed)
        with open(self.helper(result), "wb") as f:
            f.write(original)
        subprocess.run(["split", "-d", "-a", "3", "--numeric-suffixes=1",
                        "-b", str(chunk or self.CHUNK), self.helper(result),
                        result + "."], cwd=self.dir, check=True)
        names = sorted(n for n in os.listdir(self.dir)
                       if re.fullmatch(re.escape(result) + r"\.\d{3}", n))
        self.parts = [(n, self.read(n)) for n in names]
        self.original = original
        return original

    def helper(self, name):
        return os.path.join(self.helper_dir, name)

    def tool(self, args, cwd=None):
        """The standard output of a real tool run in the helper folder
        (or `cwd`)."""
        # par2 spins a thread per CPU while it waits for work: beside the
        # other modules of the suite each call took minutes, alone a moment.
        env = dict(os.environ, OMP_NUM_THREADS="1")
        done = subprocess.run(args, cwd=cwd or self.helper_dir, env=env,
                              stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if done.returncode != 0:
            raise AssertionError("%s failed: %r" % (args, done.stderr))
        return done.stdout

    def part_names(self):
        return [n for n, _ in self.parts]

    # --- damage ----------------------------------------------------------

    def flip(self, name, offset):
        """Inverts one byte of a part in the work folder."""
        content = bytearray(self.read(name))
        content[offset] ^= 0xFF
        self.write(name, bytes(content))

    def shorten(self, name):
        """Drops the last byte of a part in the work folder."""
        self.write(name, self.read(name)[:-1])

    def on_disk(self):
        """[(name, bytes)] of the parts as they are now."""
        return [(n, self.read(n)) for n, _ in self.parts]

    # --- what the program prints -----------------------------------------

    @staticmethod
    def sizes(parts):
        return [(n, len(c)) for n, c in parts]

    def glued(self, parts, proof, delete=True, output=None):
        """A complete join whose checks printed `proof`."""
        after = proof + (deleted(n for n, _ in parts) if delete else "")
        return join_regex(output or self.RESULT, self.sizes(parts),
                          after_parts=after)

    def failed_in_part(self, parts, failing, message, smart, after_copy=True,
                       output=None):
        """A join that stopped at part number `failing` (from 1): its
        checksum after it was copied, or its size before."""
        output = output or self.RESULT
        before = self.sizes(parts[:failing - 1])
        name, content = parts[failing - 1]
        pattern = re.escape("\nMaking file %s...\n" % output)
        if after_copy:
            pattern += appended_regex(before + [(name, len(content))])
        else:
            pattern += appended_regex(before)
            pattern += re.escape("Part: %03d\tFile: %s\n" % (failing, name))
        pattern += re.escape(message)
        if smart:
            pattern += re.escape("File %s successfully deleted.\n" % output)
        return pattern

    def failed_after_parts(self, parts, message, smart, output=None):
        """A join whose every part was appended and whose result then
        failed a check."""
        output = output or self.RESULT
        pattern = (re.escape("\nMaking file %s...\n" % output) +
                   appended_regex(self.sizes(parts)) + re.escape(message))
        if smart:
            pattern += re.escape("File %s successfully deleted.\n" % output)
        return pattern

    @staticmethod
    def mismatch(algorithm, name, source, expected, found):
        return ("Error: %s of %s does not match %s: expected %s, found %s.\n"
                % (algorithm, name, source, expected, found))

    @staticmethod
    def size_mismatch(name, source, expected, found):
        return ("Error: size of %s does not match %s: expected %d bytes, "
                "found %d.\n" % (name, source, expected, found))

    # --- what is left ----------------------------------------------------

    def check_glued(self, result, pattern, parts, deleted_parts=True,
                    output=None):
        output = output or self.RESULT
        self.check_run(result, GLUED, err=DONE)
        self.check_pattern(result.out, pattern)
        self.assertEqual(self.read(output), b"".join(c for _, c in parts),
                         "joined bytes")
        for name, _ in parts:
            self.assertEqual(self.exists(name), not deleted_parts,
                             "%s %s" % (name, "deleted" if deleted_parts
                                        else "kept"))

    def check_failed(self, result, pattern, parts, smart, output=None):
        """Not glued: every part kept as it was, the result gone in smart
        mode and otherwise holding the first bytes of the parts."""
        output = output or self.RESULT
        self.check_run(result, NOT_GLUED, err=DONE)
        self.check_pattern(result.out, pattern)
        self.assertNotIn("glued together", result.out)
        for name, content in parts:
            self.assertTrue(self.exists(name), "%s is kept" % name)
            self.assertTrue(self.read(name) == content, "%s is unchanged" %
                            name)
        if smart:
            self.assertFalse(self.exists(output), "smart mode deletes %s" %
                             output)
        else:
            joined = b"".join(c for _, c in parts)
            kept = self.read(output)
            self.assertTrue(joined.startswith(kept) and kept,
                            "the result holds the parts' first bytes")
