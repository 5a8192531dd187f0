#!/usr/bin/env python3
"""Fails when a source file under src/ reaches up a floor or past the
platform seam.

    check_layout.py [ROOT]

The floors, each including only itself and those it names: front > join >
verify, core > platform. Outside src/platform/ no file includes an OS
header or asks for _WIN32. Tests may include anything. Prints one line per
offence and ends with 1 when there is any.
"""

import os
import re
import sys

# What each folder under src/ may include, itself counted.
MAY_INCLUDE = {
    "front": {"front", "join", "core", "platform"},
    "join": {"join", "verify", "core", "platform"},
    "verify": {"verify", "platform"},
    "core": {"core", "platform"},
    "platform": {"platform"},
}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
WIN32_MACRO = re.compile(r"\b_WIN32\b")
# Headers of the operating systems rather than of the language.
OS_HEADER = re.compile(r"^(?:windows|winbase|winnt|winreg|wincon|io|direct|"
                       r"unistd|fcntl|termios|dirent|dlfcn|fnmatch|pwd|grp|"
                       r"poll|pty|sys/.*|linux/.*|bcrypt|ntstatus)\.h$",
                       re.IGNORECASE)
SOURCE = re.compile(r"\.(?:c|cc|cpp|h|hpp)$")


def offences(root):
    src = os.path.join(root, "src")
    for folder, _, files in sorted(os.walk(src)):
        for name in sorted(files):
            if not SOURCE.search(name):
                continue
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, src).replace(os.sep, "/")
            floor = relative.split("/")[0]
            allowed = MAY_INCLUDE.get(floor)
            if allowed is None:
                yield "%s: a folder of no known floor" % relative
                continue
            with open(path, encoding="utf-8", errors="replace") as f:
                lines = f.read().splitlines()
            for number, line in enumerate(lines, 1):
                where = "src/%s:%d" % (relative, number)
                match = INCLUDE.match(line)
                if match:
                    quoted, header = match.group(1) == '"', match.group(2)
                    target = header.split("/")[0]
                    if quoted and "/" in header and target in MAY_INCLUDE \
                            and target not in allowed:
                        yield ("%s: %s includes %s, a floor above it or "
                               "beside it" % (where, floor, header))
                    if floor != "platform" and not quoted and \
                            OS_HEADER.match(header):
                        yield ("%s: <%s> is an OS header, for src/platform "
                               "only" % (where, header))
                elif floor != "platform" and WIN32_MACRO.search(line):
                    yield "%s: _WIN32 belongs in src/platform only" % where


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..")
    found = list(offences(root))
    for line in found:
        print(line)
    if not os.path.isdir(os.path.join(root, "src")):
        print("no src folder in %s" % root)
        return 1
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
