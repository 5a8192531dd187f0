#!/usr/bin/env bash
# Runs a built plyx under valgrind's memcheck: a full join that deletes the
# parts (copied in the kernel where it can, and byte by byte with every
# allocation refused) and the help text. Fails on any memory error and on
# memory lost for good (definitely or indirectly), and when a join leaves
# anything but the whole result. Builds nothing. The byte-by-byte join runs
# the test build of the program that refuses memory on request
# (plyx_alloc_limit, beside plyx).
#
#   scripts/valgrind-join.sh build/ci/plyx
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 PATH-TO-PLYX" >&2
  exit 2
fi
for candidate in "$1" "$(dirname "$1")/plyx_alloc_limit"; do
  if ! [ -x "$candidate" ] || [ -d "$candidate" ]; then
    echo "no executable at $candidate" >&2
    exit 2
  fi
done
plyx=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
limited=$(dirname "$plyx")/plyx_alloc_limit
if ! command -v valgrind >/dev/null; then
  echo "valgrind is not installed" >&2
  exit 2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/plyx-valgrind.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/set" "$work/config"

# plyx in the scratch folder with a settings store of its own, no terminal.
memcheck() {
  (cd "$work/set" &&
    env XDG_CONFIG_HOME="$work/config" HOME="$work" \
      valgrind --quiet --error-exitcode=1 --leak-check=full \
      --errors-for-leak-kinds=definite,indirect "${program:-$plyx}" "$@" \
      </dev/null)
}

# Makes parts of the given sizes named $1.001, $1.002, ... and their join
# as $1.expected, outside the folder.
make_set() {
  local base=$1 n=0 size
  shift
  : >"$work/$base.expected"
  for size in "$@"; do
    n=$((n + 1))
    head -c "$size" /dev/urandom >"$work/set/$(printf '%s.%03d' "$base" "$n")"
    cat "$work/set/$(printf '%s.%03d' "$base" "$n")" >>"$work/$base.expected"
  done
}

# The join left the whole result and no part.
check_joined() {
  local base=$1
  if ! cmp -s "$work/set/$base" "$work/$base.expected"; then
    echo "valgrind-join: $base is not the joined set" >&2
    exit 1
  fi
  if compgen -G "$work/set/$base.0*" >/dev/null; then
    echo "valgrind-join: parts of $base were not deleted" >&2
    exit 1
  fi
}

status=0
run() {
  local what=$1
  shift
  echo "valgrind-join: $what"
  if ! memcheck "$@" >"$work/out" 2>"$work/err"; then
    echo "valgrind-join: $what failed under valgrind:" >&2
    cat "$work/err" >&2
    status=1
  fi
}

# Two parts of a whole buffer and a rest, and a shorter last part.
make_set big.zip 1572864 1572864 100000
run "join with /d+" big.zip.001 /d+
check_joined big.zip

make_set small.bin 3001 2999 1000
PLYX_TEST_ALLOC_LIMIT=0 program=$limited \
  run "byte-by-byte join with /d+" small.bin.001 /d+
check_joined small.bin

run "help" "/?"

if [ "$status" -eq 0 ]; then
  echo "valgrind-join: no errors"
fi
exit "$status"
