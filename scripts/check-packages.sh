#!/usr/bin/env bash
# Checks the packages that scripts/package.sh made: what the Debian package
# and the Windows .zip hold, that the program in each runs and finds the
# libraries it needs (Depends; DLLs of Windows only), and that the manual
# page is lint clean. Takes the .deb and the .zip as arguments, or
# finds them in build/packages/. Every check runs; the status is 1 if any
# of them failed.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
repo=$PWD

failures=0
pass() { printf 'ok    %s\n' "$*"; }
fail() {
  printf 'FAIL  %s\n' "$*"
  failures=$((failures + 1))
}
# check DESCRIPTION COMMAND...: runs COMMAND and reports it by its status.
check() {
  local what=$1
  shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}

# Tools, installed where missing (Debian, as root).
need=()
command -v dpkg-deb >/dev/null || need+=(dpkg)
command -v unzip >/dev/null || need+=(unzip)
command -v groff >/dev/null || need+=(groff-base)
command -v mandoc >/dev/null || need+=(mandoc)
command -v man >/dev/null || need+=(man-db)
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "check-packages: missing packages: ${need[*]} (run as root or install them)" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  if ! apt-get update -qq ||
    ! apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null; then
    echo "check-packages: could not install ${need[*]}" >&2
    exit 1
  fi
fi

deb=
zip=
for arg in "$@"; do
  case "$arg" in
    *.deb) deb=$arg ;;
    *.zip) zip=$arg ;;
    *) echo "check-packages: neither a .deb nor a .zip: $arg" >&2; exit 2 ;;
  esac
done
# One package of each kind in build/packages/, or the check could look at
# a stale one.
only_one() {
  local found=("$@")
  if [ ${#found[@]} -ne 1 ] || [ ! -f "${found[0]}" ]; then
    echo "check-packages: want exactly one $1 in build/packages/, found: ${found[*]}" >&2
    exit 2
  fi
  printf '%s' "${found[0]}"
}
shopt -s nullglob
[ -n "$deb" ] || deb=$(only_one build/packages/plyx_*.deb) || exit 2
[ -n "$zip" ] || zip=$(only_one build/packages/plyx-*.zip) || exit 2
shopt -u nullglob
deb=$(realpath "$deb")
zip=$(realpath "$zip")

version=$(sed -n 's/^project(plyx VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# What `plyx /?` writes to stderr, byte for byte.
expected_help=$scratch/help.txt
cat >"$expected_help" <<'EOF'
Plyx v1.22b, build Aug 18 2002
usage:    plyx firstfile.001     - glue one splitted file
or        plyx all               - glue all FETCHPOST splits

commands:
  all       concatenate all FETCHPOST splitted files in directory
  /?        this help page
options:
  /d        delete source files after concatenation
  /r        delete read-only files without prompt
  /o        overwrite files without prompt
  /s        smart mode: delete result file if missed parts detected
  /v        be verbose (always show settings etc.)

  /save     save current settings as default
  /reset    reset saved settings to default
  /settings show saved settings
  /ignore   ignore saved settings

  NOTE1:    options /d, /r, /o, /s, /v may be directly on/off,
    bypassing saved settings. Use /d+ or /d-, /r+ or /r- etc.
  NOTE2:     "all" command not need the leading slash!
Good bye!
EOF

# help_ok NAME COMMAND...: COMMAND '/?' must exit 0, print nothing on
# stdout and the help text on stderr. Console line ends (CR LF) count as LF.
help_ok() {
  local name=$1 status
  shift
  timeout 300 "$@" '/?' >"$scratch/$name.out" 2>"$scratch/$name.err" </dev/null
  status=$?
  tr -d '\r' <"$scratch/$name.err" >"$scratch/$name.help"
  if [ "$status" -ne 0 ]; then
    echo "      exit status $status"
    return 1
  fi
  if [ -s "$scratch/$name.out" ]; then
    echo "      unexpected standard output:"
    sed 's/^/      | /' "$scratch/$name.out"
    return 1
  fi
  if ! diff -u "$expected_help" "$scratch/$name.help" >"$scratch/$name.diff"; then
    sed 's/^/      /' "$scratch/$name.diff"
    return 1
  fi
}

# depends_covers_needed PROGRAM: every shared library that PROGRAM loads
# comes from a package that the Depends field names.
depends_covers_needed() {
  local names lib path owner candidate status=0
  names=$(field Depends | sed 's/ *[|,] */\n/g' | awk '{print $1}')
  while read -r lib path; do
    owner=
    # With merged /usr a library may be listed under /lib or /usr/lib.
    for candidate in "$path" "/usr$path" "${path#/usr}"; do
      owner=$(dpkg -S "$candidate" 2>/dev/null | head -n1 | cut -d: -f1)
      [ -n "$owner" ] && break
    done
    if [ -z "$owner" ]; then
      echo "      no package holds $path ($lib)"
      status=1
    elif ! grep -qxF "$owner" <<<"$names"; then
      echo "      $lib comes from $owner, which Depends does not name"
      status=1
    fi
  done < <(ldd "$1" | awk '$2 == "=>" && $3 ~ /^\// { print $1, $3 }')
  return $status
}

# verified_join PROGRAM: joins a set of two parts and proves it against
# checksum files of three algorithms of libcrypto, opening no library (a
# static program) or only those the package depends on.
verified_join() {
  local set=$scratch/verified out
  rm -rf "$set" && mkdir -p "$set" && (
    cd "$set" &&
      head -c 150000 /dev/urandom >whole &&
      head -c 100000 whole >v.bin.001 && tail -c 50000 whole >v.bin.002 &&
      sha256sum whole | sed 's/ whole$/ v.bin/' >SHA256SUMS &&
      md5sum whole | sed 's/ whole$/ v.bin/' >MD5SUMS &&
      b2sum whole | sed 's/ whole$/ v.bin/' >B2SUMS && rm whole
  ) || return 1
  out=$(cd "$set" && XDG_CONFIG_HOME="$set" "$1" v.bin.001 /nologo </dev/null 2>&1) || {
    printf '%s\n' "$out" | sed 's/^/      /'
    return 1
  }
  local algorithm
  for algorithm in "SHA-256 of v.bin matches SHA256SUMS." \
    "MD5 of v.bin matches MD5SUMS." "BLAKE2b-512 of v.bin matches B2SUMS."; do
    grep -qF "$algorithm" <<<"$out" || {
      echo "      missing: $algorithm"
      printf '%s\n' "$out" | sed 's/^/      /'
      return 1
    }
  done
}

# only_system_dlls EXE: the program imports no DLL but Windows' own, so that
# the one file runs anywhere (zlib, libstdc++ and the like are linked in).
only_system_dlls() {
  local dll others
  others=$(x86_64-w64-mingw32-objdump -p "$1" | awk '/DLL Name:/ { print $3 }' |
    while read -r dll; do
      case "${dll,,}" in
        kernel32.dll | user32.dll | advapi32.dll | msvcrt.dll | bcrypt.dll | \
          shell32.dll | ole32.dll) ;;
        *) echo "$dll" ;;
      esac
    done)
  [ -z "$others" ] || { echo "      other DLLs: $others"; return 1; }
}

# same_file WANT GOT: byte for byte.
same_file() { cmp -s "$1" "$2"; }

# man_renders PAGE: man formats it without a warning.
man_renders() {
  local err
  err=$(MANWIDTH=80 man --warnings -l "$1" 2>&1 >"$scratch/man.txt") || return 1
  [ -z "$err" ] || { printf '%s\n' "$err" | sed 's/^/      /'; return 1; }
  grep -q '^NAME' "$scratch/man.txt" && grep -q '^EXIT STATUS' "$scratch/man.txt"
}

# silent COMMAND...: succeeds and says nothing at all.
silent() {
  local said
  said=$("$@" 2>&1) && [ -z "$said" ] && return 0
  printf '%s\n' "$said" | sed 's/^/      /'
  return 1
}

echo "== manual page doc/plyx.1"
check "groff -ww -z -man is clean" silent groff -ww -z -man doc/plyx.1
check "mandoc -T lint is clean" silent mandoc -T lint doc/plyx.1
check "man -l renders it" man_renders doc/plyx.1

echo "== Debian package $(basename "$deb")"
field() { dpkg-deb -f "$deb" "$1"; }
check "Package is plyx" test "$(field Package)" = plyx
check "Version is $version" test "$(field Version)" = "$version"
check "Section is utils" test "$(field Section)" = utils
check "Architecture is $(dpkg --print-architecture)" \
  test "$(field Architecture)" = "$(dpkg --print-architecture)"
check "Maintainer is named" test -n "$(field Maintainer)"
check "Description has a summary" test -n "$(field Description | head -n1)"
# The program as packaged: a dynamic one (the default build) names libc6,
# and libssl3 for the libcrypto it loads when a join is verified, which no
# loader sees; a static one (-DPLYX_STATIC=ON) holds the C library, zlib
# and libcrypto and loads nothing, so it depends on no package.
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/bin/plyx >"$scratch/packaged-plyx"
if readelf -l "$scratch/packaged-plyx" 2>/dev/null | grep -q 'INTERP'; then
  check "Depends names libc6" grep -q 'libc6' <<<"$(field Depends)"
  check "Depends names libssl3, whose libcrypto verifies joins" \
    grep -q 'libssl3' <<<"$(field Depends)"
else
  check "usr/bin/plyx is static: no program interpreter, no library needed" \
    test -z "$(readelf -d "$scratch/packaged-plyx" 2>/dev/null | grep NEEDED)"
  check "Depends is empty for the static program" test -z "$(field Depends)"
fi

# Regular files only, with their modes; a stray install rule shows here.
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $1, $2, $6 }' | sort -k3 >"$scratch/deb.list"
cat >"$scratch/deb.want" <<'EOF'
-rwxr-xr-x root/root ./usr/bin/plyx
-rw-r--r-- root/root ./usr/share/doc/plyx/LICENSE
-rw-r--r-- root/root ./usr/share/doc/plyx/README.md
-rw-r--r-- root/root ./usr/share/man/man1/plyx.1.gz
EOF
if diff -u "$scratch/deb.want" "$scratch/deb.list" >"$scratch/deb.diff"; then
  pass "dpkg-deb -c lists usr/bin/plyx, the manual page and the two texts, nothing else"
else
  fail "dpkg-deb -c lists other files:"; sed 's/^/      /' "$scratch/deb.diff"
fi

root=$scratch/root
mkdir -p "$root"
if [ "$(id -u)" -eq 0 ]; then
  # A scratch root has a package database of its own and none of the
  # libraries the package depends on; those of this system serve.
  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
  : >"$root/var/lib/dpkg/status"
  how="dpkg --root -i"
  installed() {
    dpkg --root="$root" --force-depends -i "$deb" >"$scratch/dpkg.log" 2>&1 &&
      dpkg --root="$root" -s plyx 2>/dev/null | grep -q '^Status: install ok installed'
  }
else
  how="dpkg -x"
  installed() { dpkg -x "$deb" "$root" >"$scratch/dpkg.log" 2>&1; }
fi
removed() {
  dpkg --root="$root" -r plyx >>"$scratch/dpkg.log" 2>&1 &&
    [ -z "$(find "$root/usr" -type f 2>/dev/null)" ]
}
if installed; then
  pass "$how into a scratch root"
  check "installed usr/bin/plyx '/?' prints the help text on stderr, status 0" \
    help_ok native "$root/usr/bin/plyx"
  check "Depends names the package of every library usr/bin/plyx loads" \
    depends_covers_needed "$root/usr/bin/plyx"
  check "installed usr/bin/plyx proves a join with SHA256SUMS, MD5SUMS and B2SUMS" \
    verified_join "$root/usr/bin/plyx"
  check "installed manual page is doc/plyx.1" \
    same_file doc/plyx.1 <(gzip -dc "$root/usr/share/man/man1/plyx.1.gz")
  check "man -l renders the installed page" man_renders "$root/usr/share/man/man1/plyx.1.gz"
  check "installed README.md is the project's" \
    same_file README.md "$root/usr/share/doc/plyx/README.md"
  check "installed LICENSE is the project's" \
    same_file LICENSE "$root/usr/share/doc/plyx/LICENSE"
  if [ "$how" = "dpkg --root -i" ]; then
    check "dpkg --root -r removes every file again" removed
  fi
else
  fail "$how into a scratch root:"; sed 's/^/      /' "$scratch/dpkg.log"
fi

echo "== Windows archive $(basename "$zip")"
unzip -Z1 "$zip" 2>/dev/null | sort >"$scratch/zip.list"
printf '%s\n' LICENSE.txt README.md plyx.exe >"$scratch/zip.want"
if diff -u "$scratch/zip.want" "$scratch/zip.list" >"$scratch/zip.diff"; then
  pass "the zip holds plyx.exe, README.md and LICENSE.txt, nothing else"
else
  fail "the zip holds other files:"; sed 's/^/      /' "$scratch/zip.diff"
fi
unpacked=$scratch/zip
mkdir -p "$unpacked"
if unzip -q "$zip" -d "$unpacked"; then
  check "README.md in the zip is the project's" same_file README.md "$unpacked/README.md"
  check "LICENSE.txt in the zip is the project's LICENSE" \
    same_file LICENSE "$unpacked/LICENSE.txt"
  check "plyx.exe is a Windows program" test "$(head -c2 "$unpacked/plyx.exe")" = MZ
  if command -v x86_64-w64-mingw32-objdump >/dev/null; then
    check "plyx.exe imports only DLLs of Windows itself" \
      only_system_dlls "$unpacked/plyx.exe"
  else
    echo "skip  the DLLs plyx.exe imports: x86_64-w64-mingw32-objdump is missing"
  fi
  if [ -x scripts/wine-run ]; then
    # Run it where it was unpacked, as a user who opened the zip would.
    wine_help() { (cd "$unpacked" && help_ok wine "$repo/scripts/wine-run" ./plyx.exe); }
    check "plyx.exe '/?' under wine prints the help text on stderr, status 0" wine_help
  else
    echo "skip  plyx.exe under wine: scripts/wine-run is missing"
  fi
else
  fail "unzip could not unpack the zip"
fi

echo
if [ "$failures" -ne 0 ]; then
  echo "check-packages: $failures check(s) failed"
  exit 1
fi
echo "check-packages: all checks passed"
