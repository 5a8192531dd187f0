#!/usr/bin/env python3
"""Runs the end-to-end suite against a built plyx.

    run_e2e.py --binary build/ci/plyx
    run_e2e.py --binary build/windows/plyx.exe --launcher scripts/wine-run
    run_e2e.py --binary build/ci/plyx -k prompt -k batch
    run_e2e.py --binary build/ci/plyx --module test_joining

Ends with a line "N passed, N failed, N skipped" and the exit status 1 when
any test failed, 77 when every test was skipped (ctest's SKIP_RETURN_CODE),
else 0. PLYX_E2E_SKIP_LARGE=1 skips the set of more than 4 GiB (it needs
some 5 GB of free disk in the temporary folder).
"""

import argparse
import fnmatch
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True  # nothing written into the source tree

import harness  # noqa: E402

# The status of a run whose every test was skipped.
ALL_SKIPPED = 77


class CountingResult(unittest.TextTestResult):
    """Counts every test once: failed when it or any of its sub-cases
    failed."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.outcome = {}

    def _mark(self, test, outcome):
        key = test.id()
        if self.outcome.get(key) != "failed":
            self.outcome[key] = outcome

    def addSuccess(self, test):
        super().addSuccess(test)
        self._mark(test, "passed")

    def addFailure(self, test, err):
        super().addFailure(test, err)
        self._mark(test, "failed")

    def addError(self, test, err):
        super().addError(test, err)
        # An error in a class or module fixture comes without a test id of
        # its own; it still fails the run.
        self._mark(test, "failed")

    def addSkip(self, test, reason):
        super().addSkip(test, reason)
        self._mark(test, "skipped")

    def addExpectedFailure(self, test, err):
        super().addExpectedFailure(test, err)
        self._mark(test, "passed")

    def addUnexpectedSuccess(self, test):
        super().addUnexpectedSuccess(test)
        self._mark(test, "failed")

    def addSubTest(self, test, subtest, err):
        super().addSubTest(test, subtest, err)
        if err is not None:
            self._mark(test, "failed")

    def counts(self):
        values = list(self.outcome.values())
        return (values.count("passed"), values.count("failed"),
                values.count("skipped"))


def selected(suite, patterns):
    for item in suite:
        if isinstance(item, unittest.TestSuite):
            yield from selected(item, patterns)
        elif not patterns or any(fnmatch.fnmatchcase(item.id(), p)
                                 for p in patterns):
            yield item


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", required=True,
                        help="the built plyx (or plyx.exe with --launcher)")
    parser.add_argument("--alloc-limit-binary",
                        help="the test build of the same program whose "
                        "memory refuses what PLYX_TEST_ALLOC_LIMIT says")
    parser.add_argument("--launcher",
                        help="runs the binary, e.g. scripts/wine-run")
    parser.add_argument("-k", dest="patterns", action="append", default=[],
                        help="only tests whose id matches (substring or "
                        "wildcard pattern); may be repeated")
    parser.add_argument("--module", dest="modules", action="append",
                        default=[], help="only this module (test_joining); "
                        "may be repeated")
    parser.add_argument("--wine-prefixes",
                        help="the folder of the wine prefixes that ctest "
                        "hands out as the resource wineprefix")
    parser.add_argument("-v", "--verbose", action="store_true")
    args = parser.parse_args()

    prefix = ctest_resource("wineprefix")
    if args.wine_prefixes and prefix:
        # The launcher and every wine tool the tests start use it.
        os.environ["PLYX_WINEPREFIX"] = os.path.join(
            os.path.abspath(args.wine_prefixes), prefix)

    harness.Config.binary = os.path.abspath(args.binary)
    harness.Config.launcher = (os.path.abspath(args.launcher)
                               if args.launcher else None)
    harness.Config.alloc_limit_binary = (
        os.path.abspath(args.alloc_limit_binary)
        if args.alloc_limit_binary else None)
    if not os.path.isfile(harness.Config.binary):
        print("no binary at %s" % harness.Config.binary, file=sys.stderr)
        print("0 passed, 1 failed")
        return 1
    if args.launcher and not os.access(harness.Config.launcher, os.X_OK):
        print("launcher %s is not executable" % harness.Config.launcher,
              file=sys.stderr)
        print("0 passed, 1 failed")
        return 1

    patterns = [p if any(c in p for c in "*?[") else "*%s*" % p
                for p in args.patterns]
    loader = unittest.TestLoader()
    everything = unittest.TestSuite()
    for module in args.modules or ["test_*"]:
        found = loader.discover(HERE, pattern=module + ".py",
                                top_level_dir=HERE)
        if not found.countTestCases():
            print("no tests in %s" % module, file=sys.stderr)
            print("0 passed, 1 failed")
            return 1
        everything.addTest(found)
    suite = unittest.TestSuite(selected(everything, patterns))

    runner = unittest.TextTestRunner(stream=sys.stdout,
                                     verbosity=2 if args.verbose else 1,
                                     resultclass=CountingResult)
    result = runner.run(suite)
    passed, failed, skipped = result.counts()
    # Errors outside any single test (a broken module) count as failures.
    if not result.wasSuccessful() and failed == 0:
        failed = 1
    line = "%d passed, %d failed" % (passed, failed)
    if skipped:
        line += ", %d skipped" % skipped
    sys.stdout.flush()
    print(line)
    if failed:
        return 1
    return ALL_SKIPPED if skipped and not passed else 0


def ctest_resource(kind):
    """The id of the one `kind` that ctest allocated to this test, or None
    when ctest allocated none."""
    allocated = os.environ.get("CTEST_RESOURCE_GROUP_0_" + kind.upper(), "")
    fields = dict(field.split(":", 1) for field in allocated.split(",")
                  if ":" in field)
    return fields.get("id")


if __name__ == "__main__":
    sys.exit(main())
