#!/usr/bin/env bash
# Builds the Debian package from the native build and the .zip of plyx.exe
# from the Windows build, leaves both in build/packages/ and prints their
# paths on standard output, one a line (build chatter goes to stderr):
#
#   scripts/package.sh | xargs scripts/check-packages.sh
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
out=build/packages

# CPack's Debian generator works out Depends with dpkg-shlibdeps.
if ! command -v dpkg-shlibdeps >/dev/null; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "package: dpkg-shlibdeps is missing (install dpkg-dev)" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq >&2
  apt-get install -y -qq --no-install-recommends dpkg-dev >&2
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Configures, builds and packs one preset into $work/<preset>.
pack() {
  local preset=$1
  cmake --preset "$preset" >&2
  cmake --build --preset "$preset" -j"$jobs" >&2
  cpack --config "build/$preset/CPackConfig.cmake" -B "$work/$preset" >&2
}

pack default
pack windows

# Earlier packages would leave two of a kind for the check to choose from.
mkdir -p "$out"
rm -f "$out"/plyx_*.deb "$out"/plyx-*.zip
made=()
for package in "$work"/default/*.deb "$work"/windows/*.zip; do
  if [ ! -f "$package" ]; then
    echo "package: cpack made no $package" >&2
    exit 1
  fi
  mv "$package" "$out/"
  made+=("$out/$(basename "$package")")
done
printf '%s\n' "${made[@]}"
