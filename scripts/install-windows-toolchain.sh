#!/bin/sh
# Installs what building plyx.exe and running it under wine needs on Debian:
# the mingw-w64 cross compiler (posix threads flavour) and wine64. Quiet and
# quick when both are there already.
set -eu

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

missing=""
for package in g++-mingw-w64-x86-64-posix wine64; do
  installed "$package" || missing="$missing $package"
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "$0: missing packages:$missing (run as root or install them)" >&2
  exit 1
fi
echo "$0: installing$missing"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
# shellcheck disable=SC2086 # one word per package
apt-get install -y -qq --no-install-recommends $missing >/dev/null
