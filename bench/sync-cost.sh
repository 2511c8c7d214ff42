#!/usr/bin/env bash
# What the directory's sync at the end of a complete run costs on a disk file
# system: both programs on a fresh ext4 image (a loop device on a file of the
# disk that holds the build), each run timed whole, and its fsync calls timed
# by strace -T (only fsync traced, through seccomp, so the rest of the run
# goes at full speed). Medians of RUNS runs, each on a fresh copy of the files.
#   bench/sync-cost.sh [RUNS]      as root; RUNS defaults to 21
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" != 0 ]; then
  echo "bench/sync-cost.sh: needs root, for the image's loop mount" >&2
  exit 1
fi
if [ -z "${BBS_SYNC_COST_NAMESPACE-}" ]; then
  scripts/ensure-packages.sh bench
  cmake --preset bench >/dev/null
  cmake --build --preset bench >/dev/null
  BBS_SYNC_COST_NAMESPACE=1 exec unshare -m --propagation private "$0" "$@"
fi
runs=${1:-21}
bin=$PWD/build/bench/bin
work=$(mktemp -d "$PWD/build/sync-cost.XXXXXX")
trap 'umount "$work/m" 2>/dev/null || true; rm -rf "$work"' EXIT
truncate -s 64M "$work/image"
mkfs.ext4 -q -F "$work/image" >/dev/null 2>&1
mkdir "$work/m"
mount -o loop "$work/image" "$work/m"

# The files of each program's run, made afresh and on disk before it starts.
prepare() {
  rm -rf "$work/m/text" && mkdir "$work/m/text"
  if [ "$1" = kalvex ]; then
    for n in $(seq 0 255); do echo "rumor $n" >"$work/m/text/kalvex$n.msg"; done
  else
    for n in $(seq 0 12); do echo "line $n"; done >"$work/m/text/ZORBAVEN.DAT"
    for n in $(seq 1 11); do echo "companion $n" >"$work/m/text/QUELTA$n.DAT"; done
  fi
  sync
}

median() { sort -n | awk '{ v[NR] = $1 } END { printf "%.2f", v[int((NR + 1) / 2)] }'; }

echo "| Run | whole run, ms | the directory's fsync, ms | the temporary's fsync, ms |"
echo "|---|---:|---:|---:|"
for program in kalvex listtrim; do
  case $program in
    kalvex) args=("$work/m/text" 0 255) label="kalvex DIR 0 255" ;;
    listtrim) args=("$work/m/text") label="listtrim DIR" ;;
  esac
  : >"$work/whole" && : >"$work/directory" && : >"$work/temporary"
  for _ in $(seq "$runs"); do
    prepare "$program"
    start=$EPOCHREALTIME
    "$bin/$program" "${args[@]}"
    end=$EPOCHREALTIME
    awk -v a="$start" -v b="$end" 'BEGIN { print (b - a) * 1000 }' >>"$work/whole"
    prepare "$program"
    strace -f -qq --seccomp-bpf -e trace=fsync -T -o "$work/trace" "$bin/$program" "${args[@]}"
    # The directory's fsync is the run's last; listtrim's temporary's comes first.
    grep -o '<[0-9.]*>' "$work/trace" | tr -d '<>' | awk '{ print $1 * 1000 }' >"$work/times"
    tail -n 1 "$work/times" >>"$work/directory"
    if [ "$(wc -l <"$work/times")" -gt 1 ]; then head -n 1 "$work/times" >>"$work/temporary"; fi
  done
  temporary=-
  if [ -s "$work/temporary" ]; then temporary=$(median <"$work/temporary"); fi
  echo "| \`$label\` | $(median <"$work/whole") | $(median <"$work/directory") | $temporary |"
done
