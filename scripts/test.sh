#!/usr/bin/env bash
# Builds plyx natively, for Windows, as a static program and with sanitizers,
# and runs every test: the unit tests (and those of the Win32 layer, under
# wine), the checks of the layout and the format, the end-to-end suite
# against the native binary, against plyx.exe under wine and against the
# sanitizer build, the proof's suites against the static program, the
# packages and the manual page, and a short fuzz run.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

scripts/install-deps.sh

step() { printf '\n=== %s ===\n' "$*"; }

step "Windows build (mingw-w64)"
if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null || ! [ -x /usr/lib/wine/wine64 ]; then
  echo "mingw-w64 or wine64 is missing" >&2
  exit 1
fi
cmake --preset windows >/dev/null
cmake --build --preset windows -j"$jobs"
exe="$PWD/build/windows/plyx.exe"

step "Native build, warnings as errors"
cmake --preset ci -DPLYX_WINDOWS_EXE="$exe" >/dev/null
cmake --build --preset ci -j"$jobs"

step "Unit tests (native, and the Win32 layer's under wine), layout and format, end-to-end suites"
ctest --preset ci -j"$jobs"

step "The static program (-DPLYX_STATIC=ON): built, and the proof's suites run against it"
cmake --preset static >/dev/null
cmake --build --preset static -j"$jobs"
python3 tests/e2e/run_e2e.py --binary "$PWD/build/static/plyx" \
  --module test_proof_heard --module test_integrity --module test_integrity_par2

step "A whole join under valgrind"
scripts/valgrind-join.sh build/ci/plyx

step "Packages (.deb and Windows .zip)"
scripts/package.sh
scripts/check-packages.sh

step "AddressSanitizer and UndefinedBehaviorSanitizer"
cmake --preset asan >/dev/null
cmake --build --preset asan -j"$jobs"
ctest --preset asan -j"$jobs"

step "Fuzzing, ${PLYX_FUZZ_SECONDS:-30} s a target"
scripts/fuzz.sh "${PLYX_FUZZ_SECONDS:-30}"

step "All tests passed"
