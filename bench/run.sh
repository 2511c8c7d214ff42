#!/usr/bin/env bash
# The purge benchmark, from one command: builds the programs in Release, makes
# the text directories in a fresh folder on tmpfs, times the runs and counts
# their calls and allocations. Prints the results; with --write it also puts
# them into bench/README.md, between the results markers, and draws the times
# against the number of other files into bench/purge-times.png (gnuplot).
#   bench/run.sh [--write] [purge_bench options, e.g. --runs 51]
set -euo pipefail
cd "$(dirname "$0")/.."
write=false
options=()
for argument in "$@"; do
  if [[ $argument == --write ]]; then write=true; else options+=("$argument"); fi
done
scripts/ensure-packages.sh bench
if $write; then scripts/ensure-packages.sh bench-plot; fi
cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null

tmpfs=${BENCH_TMPFS:-/dev/shm}
if [[ $(stat -f -c %T "$tmpfs" 2>/dev/null) != tmpfs ]]; then
  echo "bench/run.sh: $tmpfs is not a tmpfs; set BENCH_TMPFS to one" >&2
  exit 1
fi
root=$(mktemp -d "$tmpfs/purge-bench.XXXXXX")
trap 'rm -rf "$root"' EXIT
bin=build/bench/bin

echo "bench/run.sh: timing the purges (a minute or two)" >&2
"$bin/purge_bench" --bin "$bin" --shell bench/shell-purge.sh --root "$root" \
  --data "$root/times.dat" --targets "$root/targets.md" "${options[@]}" >"$root/purge.md"
echo "bench/run.sh: counting allocations under valgrind" >&2
bench/memory.sh "$bin" "$root" "$root/targets.md" >"$root/memory.md"

# The machine and the run first, then the targets, then what they come from.
results=$root/results.md
{
  sed -n '1,2p' "$root/purge.md"
  echo "### Targets"
  echo
  echo "| target | result | |"
  echo "|---|---:|---|"
  cat "$root/targets.md"
  echo
  sed -n '3,$p' "$root/purge.md"
  echo
  cat "$root/memory.md"
} >"$results"
cat "$results"

if $write; then
  gnuplot -e "data='$root/times.dat'; out='bench/purge-times.png'" bench/purge-times.gp
  awk -v results="$results" '
    /^<!-- results: bench\/run.sh --write -->$/ {
      print
      while ((getline line < results) > 0) print line
      skip = 1
      next
    }
    /^<!-- end of results -->$/ { skip = 0 }
    !skip { print }
  ' bench/README.md >"$root/README.md"
  cp "$root/README.md" bench/README.md
fi
