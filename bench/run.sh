#!/usr/bin/env bash
# plyx against GNU cat on the same split sets, on a tmpfs and on disk:
# medians, the ratio plyx/cat and peak memory. See bench/README.md.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

ALL_CASES="large-shm large-disk small-shm small-disk fallback-shm"

usage() {
  cat <<EOF
usage: bench/run.sh [--quick] [--cases LIST] [--rounds N] [--runs N]
                    [--small-runs N] [--plyx PATH] [--also PATH]
                    [--disk-dir DIR] [--keep]

  --quick         3 rounds and no fallback case (about a minute)
  --cases LIST    comma-separated, from: ${ALL_CASES// /,}
                  (default: all; with --quick all but fallback-shm)
  --rounds N      hyperfine calls per case, each running every command
                  (default 15, quick 3)
  --runs N        runs of each command per round, 4 x 256 MiB sets (default 1)
  --small-runs N  runs of each command per round, 1000 x 4 KiB set
                  (default 20, quick 10)
  --plyx PATH     the binary to measure (default: build/default/plyx, the
                  Release build, built when missing)
  --also PATH     a second binary, a candidate change, timed beside it
  --disk-dir DIR  parent of the on-disk scratch folder; must not be a tmpfs
                  (default: build/ of the repository)
  --keep          keep the sets and hyperfine's JSON files
EOF
}

cases=
while [ $# -gt 0 ]; do
  case $1 in
    --cases) [ $# -ge 2 ] || die "--cases needs a value"; cases=${2//,/ }; shift 2 ;;
    -h | --help) usage; exit 0 ;;
    *) take_shared_option "$@" || { usage >&2; exit 2; }; shift "$TAKEN" ;;
  esac
done
if [ "$quick" = 1 ]; then
  : "${cases:=large-shm large-disk small-shm small-disk}" "${rounds:=3}" "${small_runs:=10}"
else
  : "${cases:=$ALL_CASES}" "${rounds:=15}" "${small_runs:=20}"
fi
for c in $cases; do
  case " $ALL_CASES " in *" $c "*) ;; *) die "unknown case $c" ;; esac
done

ensure_common_tools
resolve_plyx
make_scratch "$disk_parent"
describe_machine

SHIM=
if [[ " $cases " == *" fallback-"* ]]; then
  ensure_program cc gcc
  SHIM=$SHM_ROOT/no_kernel_copy.so
  cc -shared -fPIC -O2 -o "$SHIM" "$BENCH_DIR/no_kernel_copy.c" ||
    die "cannot build the copy_file_range shim"
fi

# Peak memory of one join by `binary`, recorded under `name`.
record_peak() {  # case dir preload name binary
  local kib
  kib=$(peak_kib "$2" "rm -f set.bin" \
    env ${3:+LD_PRELOAD=$3} "$5" set.bin.001 /o+ /nologo)
  printf 'mem\t%s\t%s\t%s\n' "$1" "$4" "$kib" >>"$RESULTS"
  printf ' %s %s KiB,' "$4" "$kib"
}

run_case() {  # case
  local case=$1 kind where root dir per_round prepare preload= envp=
  kind=${case%-*}
  where=${case##*-}
  root=$([ "$where" = shm ] && echo "$SHM_ROOT" || echo "$DISK_ROOT")
  [ "$kind" = small ] && per_round=$small_runs || per_round=$runs
  if [ "$kind" = fallback ]; then
    dir=$(set_dir "$root" large)
    preload=$SHIM
    envp="LD_PRELOAD=$SHIM "
  else
    dir=$(set_dir "$root" "$kind")
  fi
  check_join "$dir" "$preload"
  [ -z "${ALSO:-}" ] || check_join "$dir" "$preload" "$ALSO"

  # The previous result goes before every run; on disk the unlink and
  # anything else pending is written back first, so no run pays for one
  # before it.
  prepare="sh -c 'rm -f set.bin out progress.log'"
  [ "$where" = disk ] && prepare="sh -c 'rm -f set.bin out progress.log && sync'"

  local commands=(
    cat "sh -c '${envp}cat set.bin.* > out'"
    "plyx>/dev/null" "sh -c '${envp}$PLYX set.bin.001 /o+ /nologo > /dev/null'"
    "plyx>file" "sh -c '${envp}$PLYX set.bin.001 /o+ /nologo > progress.log'")
  [ -z "${ALSO:-}" ] || commands+=(
    "also>/dev/null" "sh -c '${envp}$ALSO set.bin.001 /o+ /nologo > /dev/null'"
    "also>file" "sh -c '${envp}$ALSO set.bin.001 /o+ /nologo > progress.log'")
  note "$case: $rounds rounds of $per_round run(s) each in $dir"
  (cd "$dir" && alternate "$SHM_ROOT/json/$case" "$rounds" "$per_round" "$prepare" \
    "${commands[@]}")
  python3 "$BENCH_DIR/summarize.py" timing "$case" cat "$RESULTS" \
    "$SHM_ROOT/json/$case"/round*.json

  # Each measured as the process itself; cat's output goes to a file in the
  # same folder, as in the timed runs.
  local files=("$dir"/set.bin.*) cat_kib
  printf '  peak memory:'
  record_peak "$case" "$dir" "$preload" plyx "$PLYX"
  [ -z "${ALSO:-}" ] || record_peak "$case" "$dir" "$preload" also "$ALSO"
  cat_kib=$(peak_kib "$dir" "rm -f out" \
    sh -c 'exec "$@" > out' sh env ${preload:+LD_PRELOAD=$preload} cat "${files[@]}")
  printf 'mem\t%s\tcat\t%s\n' "$case" "$cat_kib" >>"$RESULTS"
  echo " cat $cat_kib KiB"
  rm -f "$dir/set.bin" "$dir/out" "$dir/progress.log"
}

baseline=$(peak_kib "$SHM_ROOT" true "$PLYX" '/?')
printf 'mem\tbaseline\tplyx /?\t%s\n' "$baseline" >>"$RESULTS"
for c in $cases; do run_case "$c"; done
python3 "$BENCH_DIR/summarize.py" goals "$RESULTS"
