#!/usr/bin/env bash
# Reliability checks beside the test suite. The fuzz targets are built with
# clang (libFuzzer) in a build directory of their own, so the normal build is
# untouched, and each runs for a bounded time from the repository's corpus,
# whose inputs are the regression cases. Then the figures of the fault sweep
# and the racing runs, which run as tests of the suite, are shown from the
# last test run.
#   scripts/ci-reliability.sh [seconds per fuzz target, default 15]
# RELIABILITY_LOG names another test log to take the figures from.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-15}

scripts/ensure-packages.sh fuzz

build=build/fuzz
targets=(text_file series_number command_line)
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBBS_FUZZ=ON -DBBS_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j 4 --target "${targets[@]/#/fuzz_}"

declare -A max_len=([text_file]=4096 [series_number]=320 [command_line]=1024)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
total=0
for target in "${targets[@]}"; do
  # New inputs go to the scratch corpus; the repository's corpus is only read.
  mkdir -p "$scratch/$target"
  log="$scratch/$target.log"
  if ! "$build/bin/fuzz_$target" -max_total_time="$seconds" -max_len="${max_len[$target]}" \
      -print_final_stats=1 -artifact_prefix="$build/$target-" \
      "$scratch/$target" "fuzz/corpus/$target" >"$log" 2>&1; then
    tail -n 40 "$log"
    echo "fuzz $target: FAILED; the failing input is $build/$target-*;" \
      "once fixed, keep it in fuzz/corpus/$target" >&2
    exit 1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  total=$((total + runs))
  echo "fuzz $target: $runs executions in ${seconds} s, no failure"
done
echo "fuzz: $total executions in all"

log=${RELIABILITY_LOG:-build/default/Testing/Temporary/LastTest.log}
if [ -f "$log" ]; then
  grep -hE '^(fault sweep|racing) ' "$log" | sort -u
  grep -hE '^fault sweep ' "$log" | sort -u | awk '
    { for (i = 1; i <= NF; ++i) { w = $i; gsub(/[;,]/, "", w)
        if ($(i+1) == "positions;") p += $i
        if (w == "EIO") e += $(i+1); if (w == "ENOSPC") s += $(i+1); if (w == "EACCES") a += $(i+1)
        if (w == "kills") k += $(i+1); if (w == "violations") v += $(i+1) } }
    END { if (NR) printf "fault sweep, all runs: %d positions; faults EIO %d, ENOSPC %d, EACCES %d; kills %d; violations %d\n", p, e, s, a, k, v }'
fi
