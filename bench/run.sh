#!/usr/bin/env bash
# The purge benchmark, from one command: builds the programs in Release, makes
# the text directories in a fresh folder on tmpfs, times the runs and counts
# their calls and allocations. Prints the results; with --write it also puts
# them into bench/README.md, between the results markers.
#   bench/run.sh [--write] [purge_bench options, e.g. --runs 51]
set -euo pipefail
cd "$(dirname "$0")/.."
write=false
if [[ ${1:-} == --write ]]; then
  write=true
  shift
fi
scripts/install-deps.sh
scripts/ensure-packages.sh valgrind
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

results=$root/results.md
{
  build/bench/bin/purge_bench --bin "$bin" --shell bench/shell-purge.sh --root "$root" "$@"
  echo
  bench/memory.sh "$bin" "$root"
} | tee "$results"

if $write; then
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
