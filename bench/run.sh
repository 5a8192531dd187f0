#!/usr/bin/env bash
# plyx against GNU cat on the same split sets, on a tmpfs, on ext4, on a
# pty and on btrfs and XFS loop images: medians, the ratio plyx/cat, a
# static floor program beside them, peak memory and, where the file system
# can share extents, the extents of the result. See bench/README.md.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

# In this order the tmpfs holds no large set while a case writes 2 GiB to
# ext4; a full tmpfs lowers the kernel's threshold for background writeback.
ALL_CASES="small-shm small-disk many-shm many-disk pair-shm pair-disk small-pty
large-shm fallback-shm large-disk medium-shm medium-disk large-btrfs large-xfs
verify-sha256-shm verify-sfv-shm verify-both-shm verify-sha256-disk verify-sfv-disk
verify-both-disk check-sha256-shm check-sfv-shm check-b2-shm check-sha256-disk
check-sfv-disk check-b2-disk sparse-shm sparse-sha256-shm"
ALL_CASES=$(echo $ALL_CASES)
declare -A CASE_GROUPS=(
  [all]=$ALL_CASES
  [reflink]="large-btrfs large-xfs"
  [verify-shm]="verify-sha256-shm verify-sfv-shm verify-both-shm"
  [verify-disk]="verify-sha256-disk verify-sfv-disk verify-both-disk"
  [verify]="verify-sha256-shm verify-sfv-shm verify-both-shm verify-sha256-disk verify-sfv-disk verify-both-disk"
  [check-shm]="check-sha256-shm check-sfv-shm check-b2-shm"
  [check-disk]="check-sha256-disk check-sfv-disk check-b2-disk"
  [check]="check-sha256-shm check-sfv-shm check-b2-shm check-sha256-disk check-sfv-disk check-b2-disk"
  [sparse]="sparse-shm sparse-sha256-shm"
)

usage() {
  cat <<EOF
usage: bench/run.sh [--quick] [--cases LIST] [--rounds N] [--runs N]
                    [--small-runs N] [--large-mib N] [--plyx PATH]
                    [--also PATH] [--disk-dir DIR] [--keep]

  --quick         3 rounds of every case, one run for peak memory (about
                  6 minutes)
  --cases LIST    comma-separated cases or groups (default: all), from:
                  $(fold -s -w 60 <<<"${ALL_CASES// /, }" | sed 's/ *$//;2,$s/^/                  /')
                  groups: ${!CASE_GROUPS[*]}
  --rounds N      hyperfine calls per case, each running every command
                  (default 15, quick 3)
  --runs N        runs of each command per round with the sets of large
                  parts (large, medium, verify; default 1)
  --small-runs N  runs of each command per round with the small and pair
                  sets (default 20, quick 10); the 10000-part set takes a
                  quarter of it, rounded up
  --large-mib N   part size of the large set in MiB (default 512)
  --plyx PATH     the binary to measure (default: build/default/plyx, the
                  Release build, built when missing)
  --also PATH     a second binary, a candidate change, timed beside it
  --disk-dir DIR  parent of the on-disk scratch folder and the loop images;
                  must not be a tmpfs (default: build/ of the repository)
  --keep          keep the sets, images and hyperfine's JSON files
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
  : "${rounds:=3}" "${small_runs:=10}"
  PEAK_RUNS=1
else
  : "${rounds:=15}" "${small_runs:=20}"
fi
: "${cases:=all}" "${large_mib:=512}"
many_runs=$(((small_runs + 3) / 4))

# The cases in the order given, groups expanded, each once.
CASE_LIST=()
for c in $cases; do
  for c in ${CASE_GROUPS[$c]:-$c}; do
    case " $ALL_CASES " in *" $c "*) ;; *) die "unknown case $c" ;; esac
    [[ " ${CASE_LIST[*]} " == *" $c "* ]] || CASE_LIST+=("$c")
  done
done

# Prints "kind place mode" of a case: the set (a kind of make_set.py), where
# it lies (shm, disk, btrfs, xfs) and what is timed (plain, pty, fallback,
# sha256, sfv).
case_info() {  # case
  case $1 in
    small-pty) echo small shm pty ;;
    fallback-*) echo large "${1##*-}" fallback ;;
    verify-sha256-*) echo verify "${1##*-}" sha256 ;;
    verify-sfv-*) echo verify "${1##*-}" sfv ;;
    verify-both-*) echo verify "${1##*-}" both ;;
    check-*) echo verify "${1##*-}" "$(cut -d- -f1,2 <<<"$1")" ;;
    sparse-sha256-shm) echo sparse shm sparse-sha256 ;;
    sparse-shm) echo sparse shm sparse ;;
    *) echo "${1%%-*}" "${1##*-}" plain ;;
  esac
}

ensure_common_tools
needs=" "
for c in "${CASE_LIST[@]}"; do needs+="$(case_info "$c" | cut -d' ' -f3) "; done
ensure_program cc gcc
[[ $needs != *" pty "* ]] || ensure_program script bsdutils
[[ $needs != *" sha256 "* && $needs != *" both "* ]] || ensure_program openssl openssl
[[ $needs != *" sfv "* && $needs != *" both "* ]] || ensure_program 7z p7zip-full
[[ $needs != *" check-sfv "* ]] || ensure_program cksfv cksfv
[[ " ${CASE_LIST[*]} " != *"-btrfs "* && " ${CASE_LIST[*]} " != *"-xfs "* ]] ||
  ensure_program filefrag e2fsprogs
resolve_plyx
make_scratch "$disk_parent"
describe_machine
# script(1) runs its command through $SHELL.
export SHELL=/bin/sh

FLOOR=$SHM_ROOT/bin/floor
cc -static -O2 -o "$FLOOR" "$BENCH_DIR/floor.c" || die "cannot build the static floor program"
# The same program linked as the system links its programs (a dynamic PIE,
# as plyx and cat are): what the dynamic loader alone costs a start.
FLOOR_DYNAMIC=$SHM_ROOT/bin/floor-dynamic
cc -O2 -o "$FLOOR_DYNAMIC" "$BENCH_DIR/floor.c" ||
  die "cannot build the dynamic floor program"
SHIM=
if [[ $needs == *" fallback "* ]]; then
  SHIM=$SHM_ROOT/no_kernel_copy.so
  cc -shared -fPIC -O2 -o "$SHIM" "$BENCH_DIR/no_kernel_copy.c" ||
    die "cannot build the copy_file_range shim"
fi

skip_case() {  # case reason
  note "$1: SKIPPED: $2"
  printf 'skip\t%s\t%s\n' "$1" "$2" >>"$RESULTS"
}

# Peak memory of one join by `binary`, recorded under `name`.
record_peak() {  # case dir preload name binary
  local kib
  kib=$(peak_kib "$2" "rm -f set.bin" \
    env ${3:+LD_PRELOAD=$3} "$5" set.bin.001 /o+ /nologo)
  printf 'mem\t%s\t%s\t%s\n' "$1" "$4" "$kib" >>"$RESULTS"
  printf ' %s %s KiB,' "$4" "$kib"
}

# Joins once with the command and records how many extents the result has
# and how many of them it shares with the parts (filefrag's "shared" flag).
record_extents() {  # case dir name result command...
  local case=$1 dir=$2 name=$3 result=$4 total shared
  shift 4
  (cd "$dir" && rm -f set.bin out && "$@" >/dev/null 2>&1) || die "$name failed in $dir"
  read -r total shared < <(filefrag -v "$dir/$result" |
    awk '/^ *[0-9]+:/ {n++; if (/shared/) s++} END {print n + 0, s + 0}')
  printf 'extents\t%s\t%s\t%s\t%s\n' "$case" "$name" "$total" "$shared" >>"$RESULTS"
  printf ' %s %s (%s shared),' "$name" "$total" "$shared"
  rm -f "$dir/$result"
}

# The checksum file of a verify case goes into the set's folder, the other
# one out of it; the sums the set was written with must match cat's result.
prepare_verify() {  # dir mode
  local dir=$1 mode=$2 sums=$1/../verify.sums want got
  rm -f "$dir/SHA256SUMS" "$dir/set.bin.sfv" "$dir/B2SUMS" "$dir/joined"
  parts_in_order "$dir" | xargs cat >"$dir/out"
  if [ "$mode" = sha256 ] || [ "$mode" = both ]; then
    cp "$sums/SHA256SUMS" "$dir/"
    want=$(awk '{print $1}' "$dir/SHA256SUMS")
    got=$(openssl dgst -sha256 -r "$dir/out" | awk '{print $1}')
    [ -n "$want" ] && [ "$want" = "$got" ] ||
      die "the sha256 checksum of the verify set does not match ($want, cat's result $got)"
  fi
  if [ "$mode" = check-sha256 ]; then
    cp "$sums/SHA256SUMS" "$dir/"
    (cd "$dir" && cp out set.bin && sha256sum -c --quiet SHA256SUMS) ||
      die "sha256sum -c does not accept the verify set"
  fi
  if [ "$mode" = check-sfv ]; then
    cp "$sums/set.bin.sfv" "$dir/"
    (cd "$dir" && cp out set.bin && cksfv -q -f set.bin.sfv >/dev/null) ||
      die "cksfv does not accept the verify set"
  fi
  if [ "$mode" = check-b2 ]; then
    cp "$sums/B2SUMS" "$dir/"
    (cd "$dir" && cp out set.bin && b2sum -c --quiet B2SUMS) ||
      die "b2sum -c does not accept the verify set"
  fi
  case $mode in
    check-*)
      # The tool alone runs over a copy of the result that stays.
      rm -f "$dir/set.bin"
      mv "$dir/out" "$dir/joined"
      return 0
      ;;
  esac
  if [ "$mode" = sfv ] || [ "$mode" = both ]; then
    cp "$sums/set.bin.sfv" "$dir/"
    want=$(awk '$1 == "set.bin" {print $2}' "$dir/set.bin.sfv")
    got=$(cd "$dir" && 7z h -scrcCRC32 out | awk '/CRC32 +for data/ {print $NF}')
    [ -n "$want" ] && [ "$want" = "$got" ] ||
      die "the sfv checksum of the verify set does not match ($want, cat's result $got)"
  fi
  rm -f "$dir/out"
}

run_case() {  # index
  local case=${CASE_LIST[$1]} kind place mode root dir per_round prepare
  local preload= envp= peer=cat started=$SECONDS
  read -r kind place mode < <(case_info "$case")
  case $place in
    shm) root=$SHM_ROOT ;;
    disk) root=$DISK_ROOT ;;
    btrfs | xfs)
      # Room for the set and one result that shares nothing, and some.
      if ! mount_image "$place" $((8 * large_mib + 1024)); then
        skip_case "$case" "$MOUNT_FAILURE"
        return 0
      fi
      root=$MOUNT_DIR
      note "$case: $place on a loop image, mounted at $root ($(fs_type "$root"))"
      ;;
  esac
  dir=$(set_dir "$root" "$kind")
  case $kind in
    small | pair) per_round=$small_runs ;;
    many) per_round=$many_runs ;;
    *) per_round=$runs ;;
  esac
  if [ "$mode" = fallback ]; then
    # A static program never sees the preload, and would be timed copying
    # in the kernel: the case wants a dynamic build (-DPLYX_STATIC=OFF).
    local b
    for b in "$PLYX" ${ALSO:+"$ALSO"}; do
      if ! readelf -l "$b" 2>/dev/null | grep -q INTERP; then
        skip_case "$case" "$(basename "$b") is static and ignores LD_PRELOAD; pass a dynamic build (-DPLYX_STATIC=OFF)"
        return 0
      fi
    done
    preload=$SHIM
    envp="LD_PRELOAD=$SHIM "
  fi
  # A binary that writes holes dense would fill the tmpfs with 16 GiB of
  # zeros at each run of a sparse case: only plyx is timed there.
  local also=${ALSO:-}
  [[ $mode != sparse* ]] || also=
  check_join "$dir" "$preload"
  [ -z "$also" ] || check_join "$dir" "$preload" "$also"
  if [ "$mode" != fallback ] && [[ $mode != sparse* ]]; then
    (cd "$dir" && "$FLOOR" set.bin.001) || die "the floor program failed in $dir"
    check_result "$dir" set.bin "the floor program"
  fi
  case $mode in sha256 | sfv | both | check-*) prepare_verify "$dir" "$mode" ;; esac
  if [[ $mode == sparse* ]]; then
    # cp's peer is the joined file itself, holes and all, as plyx made it.
    rm -f "$dir/SHA256SUMS" "$dir/joined"
    (cd "$dir" && "$PLYX" set.bin.001 /o+ /nologo >/dev/null 2>&1 && mv set.bin joined) ||
      die "plyx failed on the sparse set"
    if [ "$mode" = sparse-sha256 ]; then
      cp "$root/sparse.sums/SHA256SUMS" "$dir/"
      (cd "$dir" && "$PLYX" set.bin.001 /o+ /nologo 2>/dev/null |
        grep -q "SHA-256 of set.bin matches") ||
        die "plyx does not prove the sparse set with its SHA256SUMS"
      rm -f "$dir/set.bin"
    fi
  fi

  # The previous result goes before every run; off the tmpfs the unlink and
  # anything else pending is written back first, so no run pays for one
  # before it.
  prepare="sh -c 'rm -f set.bin out progress.log'"
  [ "$place" = shm ] || prepare="sh -c 'rm -f set.bin out progress.log && sync'"

  local join="$PLYX set.bin.001 /o+ /nologo" also_join="${ALSO:-} set.bin.001 /o+ /nologo"
  local commands=()
  case $mode in
    plain | fallback)
      commands=(
        cat "sh -c '${envp}cat set.bin.* > out'"
        "plyx>/dev/null" "sh -c '${envp}$join > /dev/null'"
        "plyx>file" "sh -c '${envp}$join > progress.log'")
      [ -z "${ALSO:-}" ] || commands+=(
        "also>/dev/null" "sh -c '${envp}$also_join > /dev/null'"
        "also>file" "sh -c '${envp}$also_join > progress.log'")
      # A static program ignores the preload, so the fallback has no floor.
      [ "$mode" = fallback ] || commands+=(floor "sh -c '$FLOOR set.bin.001'"
        floor+list "sh -c '$FLOOR --list set.bin.001'"
        floor+show "sh -c '$FLOOR --show set.bin.001 > /dev/null'"
        floor+calls "sh -c '$FLOOR --calls set.bin.001 > /dev/null'")
      # Where the start is a share of the time worth seeing.
      [ "$mode" = fallback ] || [[ $kind != small && $kind != many && $kind != pair ]] ||
        commands+=(floor-dynamic "sh -c '$FLOOR_DYNAMIC set.bin.001'"
          floor+show-dynamic "sh -c '$FLOOR_DYNAMIC --show set.bin.001 > /dev/null'"
          floor+calls-dynamic "sh -c '$FLOOR_DYNAMIC --calls set.bin.001 > /dev/null'"
          floor+records-dynamic "sh -c '$FLOOR_DYNAMIC --records set.bin.001 > /dev/null'")
      ;;
    pty)
      # All run under script and its pty; plyx prints into it.
      commands=(
        cat "script -q -e -c 'cat set.bin.* > out' /dev/null"
        "plyx>console" "script -q -e -c '$join' /dev/null"
        floor "script -q -e -c '$FLOOR set.bin.001' /dev/null")
      [ -z "${ALSO:-}" ] || commands+=("also>console" "script -q -e -c '$also_join' /dev/null")
      ;;
    sha256 | sfv | both)
      # The glob leaves out set.bin.sfv. With both files beside the set,
      # the peer runs the fastest tool of each algorithm after cat.
      local hash="openssl dgst -sha256 out"
      peer=cat+sha256
      case $mode in
        sfv) hash="7z h -scrcCRC32 out" peer=cat+crc32 ;;
        both) hash="openssl dgst -sha256 out && 7z h -scrcCRC32 out"
          peer=cat+sha256+crc32 ;;
      esac
      commands=(
        "$peer" "sh -c 'cat set.bin.[0-9]* > out && $hash'"
        cat "sh -c 'cat set.bin.[0-9]* > out'"
        "plyx>/dev/null" "sh -c '$join > /dev/null'")
      [ -z "${ALSO:-}" ] || commands+=("also>/dev/null" "sh -c '$also_join > /dev/null'")
      ;;
    check-*)
      # Against cat and the tool's own check of the result, and against the
      # tool alone over a result that is already there.
      local tool check
      case $mode in
        check-sha256) tool=sha256sum check="sha256sum -c --quiet SHA256SUMS" ;;
        check-sfv) tool=cksfv check="cksfv -q -f set.bin.sfv" ;;
        check-b2) tool=b2sum check="b2sum -c --quiet B2SUMS" ;;
      esac
      peer=cat+check
      commands=(
        "$peer" "sh -c 'cat set.bin.[0-9]* > set.bin && $check'"
        tool "sh -c '$tool joined > /dev/null'"
        "plyx>/dev/null" "sh -c '$join > /dev/null'")
      [ -z "${ALSO:-}" ] || commands+=("also>/dev/null" "sh -c '$also_join > /dev/null'")
      ;;
    sparse | sparse-sha256)
      peer=cp
      local copy="cp --sparse=always joined out"
      [ "$mode" = sparse ] || { peer=cp+sha256; copy="$copy && sha256sum out"; }
      commands=(
        "$peer" "sh -c '$copy'"
        "plyx>/dev/null" "sh -c '$join > /dev/null'")
      ;;
  esac
  note "$case: $rounds rounds of $per_round run(s) each in $dir"
  (cd "$dir" && alternate "$SHM_ROOT/json/$case" "$rounds" "$per_round" "$prepare" \
    "${commands[@]}")
  python3 "$BENCH_DIR/summarize.py" timing "$case" "$peer" "$RESULTS" \
    "$SHM_ROOT/json/$case"/round*.json

  # Each measured as the process itself; cat's output goes to a file in the
  # same folder, as in the timed runs.
  local files cat_kib
  mapfile -t files < <(parts_in_order "$dir")
  printf '  peak memory:'
  record_peak "$case" "$dir" "$preload" plyx "$PLYX"
  [ -z "$also" ] || record_peak "$case" "$dir" "$preload" also "$also"
  if [[ $mode == sparse* ]]; then
    # cat would write every hole out: 16 GiB into the tmpfs.
    echo " cat not run"
  else
    cat_kib=$(peak_kib "$dir" "rm -f out" \
      sh -c 'exec "$@" > out' sh env ${preload:+LD_PRELOAD=$preload} cat "${files[@]}")
    printf 'mem\t%s\tcat\t%s\n' "$case" "$cat_kib" >>"$RESULTS"
    echo " cat $cat_kib KiB"
  fi

  if [[ $mode == sparse* ]]; then
    # The blocks the result holds against those of the parts: a result
    # written dense holds a hundred times more.
    local parts_kib result_kib
    parts_kib=$(parts_in_order "$dir" | xargs du -k -c | tail -n 1 | cut -f1)
    (cd "$dir" && rm -f set.bin && "$PLYX" set.bin.001 /o+ /nologo >/dev/null 2>&1) ||
      die "plyx failed on the sparse set"
    result_kib=$(du -k "$dir/set.bin" | cut -f1)
    printf 'alloc\t%s\tplyx\t%s\t%s\n' "$case" "$result_kib" "$parts_kib" >>"$RESULTS"
    echo "  blocks: plyx's result $result_kib KiB, the parts $parts_kib KiB," \
      "of $(($(cat "$root/sparse.total") / 1024)) KiB"
    rm -f "$dir/set.bin"
  fi

  if [ "$place" = btrfs ] || [ "$place" = xfs ]; then
    printf '  extents of the result:'
    record_extents "$case" "$dir" cat out sh -c 'cat set.bin.* > out'
    record_extents "$case" "$dir" plyx set.bin "$PLYX" set.bin.001 /o+ /nologo
    [ -z "${ALSO:-}" ] || record_extents "$case" "$dir" also set.bin "$ALSO" set.bin.001 /o+ /nologo
    record_extents "$case" "$dir" floor set.bin "$FLOOR" set.bin.001
    echo
    unmount_image "$root"
  else
    rm -f "$dir/set.bin" "$dir/out" "$dir/progress.log" "$dir/SHA256SUMS" \
      "$dir/set.bin.sfv" "$dir/B2SUMS" "$dir/joined"
    # A set no later case needs goes now, to keep the scratch folders small.
    local i later=0 k p m
    for ((i = $1 + 1; i < ${#CASE_LIST[@]}; i++)); do
      read -r k p m < <(case_info "${CASE_LIST[i]}")
      [ "$k $p" != "$kind $place" ] || later=1
    done
    [ "$later" = 1 ] || release_set "$root" "$kind"
  fi
  note "$case took $((SECONDS - started)) s"
}

baseline=$(peak_kib "$SHM_ROOT" true "$PLYX" '/?')
printf 'mem\tbaseline\tplyx /?\t%s\n' "$baseline" >>"$RESULTS"
for i in "${!CASE_LIST[@]}"; do run_case "$i"; done
python3 "$BENCH_DIR/summarize.py" goals "$RESULTS"
note "the run took $((SECONDS / 60)) min $((SECONDS % 60)) s"
