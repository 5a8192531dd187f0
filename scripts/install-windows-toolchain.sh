#!/bin/sh
# Installs what building plyx.exe and running it under wine needs on Debian:
# the mingw-w64 cross compiler (posix threads flavour) and wine64. Quiet and
# quick when both are there already.
exec "$(dirname "$0")/install-deps.sh" g++-mingw-w64-x86-64-posix wine64
