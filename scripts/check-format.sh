#!/bin/sh
# Fails when a C or C++ file under src/, tests/ or bench/ is not formatted as
# the committed .clang-format says; clang-format -i FILE formats one.
set -eu
cd "$(dirname "$0")/.."
if ! command -v clang-format >/dev/null; then
  echo "clang-format is not installed (scripts/install-deps.sh installs it)" >&2
  exit 1
fi
find src tests bench -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) \
  -print0 | sort -z | xargs -0 clang-format --dry-run -Werror
