#!/usr/bin/env bash
# Installs what building and testing plyx needs on Debian, where missing.
# Quiet and quick when everything is already there.
set -euo pipefail

# Usage:
#   scripts/install-deps.sh              everything the tests need
#   scripts/install-deps.sh PACKAGE...   only these
wanted=("$@")
[ ${#wanted[@]} -gt 0 ] || wanted=(cmake g++ make libgtest-dev python3 coreutils
  g++-mingw-w64-x86-64-posix wine64
  clang libclang-rt-14-dev clang-format p7zip-full valgrind strace locales
  libssl-dev zlib1g-dev libz-mingw-w64-dev par2 cksfv googletest gnupg
  rhash aria2)

# The tests also run plyx.exe under wine in a Japanese locale (code page
# 932), which must be generated.
all_deps=$([ $# -eq 0 ] && echo yes || echo no)
ensure_locale() {
  [ "$all_deps" = yes ] || return 0
  locale -a 2>/dev/null | grep -qix 'ja_JP\.utf-\?8' && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps: the locale ja_JP.UTF-8 is missing (run as root or generate it)" >&2
    return 0
  fi
  echo "install-deps: generating the locale ja_JP.UTF-8"
  localedef -i ja_JP -c -f UTF-8 ja_JP.UTF-8
}

need=()
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
for pkg in "${wanted[@]}"; do
  have_pkg "$pkg" || need+=("$pkg")
done
if [ ${#need[@]} -eq 0 ]; then
  ensure_locale
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages: ${need[*]} (run as root or install them)" >&2
  exit 1
fi
echo "install-deps: installing ${need[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
ensure_locale
