#!/usr/bin/env bash
# Builds both programs and runs them on a copy of the sample text directory
# (samples/text) in a temporary folder: listtrim first, then kalvex purging
# rumor 3 of the same copy, then a listtrim run that fails, showing the files
# before and after each run. The copy is removed at the end; the sample
# directory itself is never touched.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build/demo

# CMake, make and the compiler, when the machine lacks them.
scripts/ensure-packages.sh build

echo "== Building kalvex and listtrim in build/demo"
log=$(mktemp)
if ! { cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBBS_BUILD_TESTS=OFF &&
  cmake --build "$build" -j4 --target kalvex listtrim; } >"$log" 2>&1; then
  cat "$log"
  exit 1
fi
rm -f "$log"
kalvex=$build/bin/kalvex
listtrim=$build/bin/listtrim

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
text=$work/text
cp -r samples/text "$text"

# A file's lines on one row, each CR LF shown as " | ".
oneline() { sed 's/\r$//' "$1" | paste -sd'|' | sed 's/|/ | /g'; }

show_list() {
  local lines
  lines=$(grep -c '' "$text/ZORBAVEN.DAT" || true)
  echo "ZORBAVEN.DAT ($lines lines, each ended by CR LF):"
  sed 's/\r$//' "$text/ZORBAVEN.DAT" | cat -n | sed 's/^/  /'
}

show_series() {  # show_series PATTERN
  local f
  for f in $(cd "$text" && ls -v $1 2>/dev/null); do
    printf '  %-13s %s\n' "$f" "$(oneline "$text/$f")"
  done
}

# Runs a program on the copy and shows what it wrote and its exit status.
run() {
  echo
  echo "\$ ${*/#$build\/bin\//}" | sed "s|$work|\$TMP|g"
  local status=0
  "$@" >"$work/out" 2>&1 || status=$?
  if [[ -s $work/out ]]; then
    echo "standard output ($(wc -c <"$work/out") bytes, CR LF shown as \\r\\n):"
    sed 's/\r$/\\r\\n/' "$work/out" | sed 's/^/  /'
  else
    echo "standard output: nothing"
  fi
  echo "exit status: $status"
  echo
}

echo
echo "== The sample text directory, copied to \$TMP/text ($work/text)"
show_list
echo "Companion files QUELTA*.DAT (entry k goes with QUELTAk.DAT):"
show_series 'QUELTA*.DAT'

echo
echo "== listtrim removes entry 1 and QUELTA1.DAT, and moves the rest up"
run "$listtrim" "$text"
show_list
echo "Companion files now:"
show_series 'QUELTA*.DAT'

echo
echo "== kalvex deletes rumor 3 and moves rumors 4 to 10 down"
echo "Rumor files before:"
show_series 'kalvex*.msg'
run "$kalvex" "$text" 3 10
echo "Rumor files after:"
show_series 'kalvex*.msg'

echo
echo "== listtrim again: entry 1 goes, but there is no QUELTA11.DAT to move down"
run "$listtrim" "$text"
show_list
echo "Companion files now (QUELTA1.DAT deleted, 2 to 10 moved down, QUELTA10.DAT free):"
show_series 'QUELTA*.DAT'
