#!/usr/bin/env bash
# Runs clang-tidy with the repository's .clang-tidy over every source file of
# the tree: the programs, the POSIX host, the tests, the fuzz targets, the
# benchmark and the tools from one compile database, and the Windows host and
# the code that differs on Windows from the MinGW-w64 build's. Only CMake's
# configure step runs; nothing is built. Any finding fails.
#   scripts/ci-tidy.sh [FILE...]   (default: every file)
# BBS_TIDY_JOBS runs that many at once (default: the number of CPUs);
# CLANG_TIDY names another clang-tidy (default: Debian's, clang-tidy).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/ensure-packages.sh tidy

jobs=${BBS_TIDY_JOBS:-$(nproc)}
CLANG_TIDY=${CLANG_TIDY:-clang-tidy}
export CLANG_TIDY
build=build/tidy
# clang is the fuzz targets' compiler, and clang-tidy reads its flags best.
cmake -S . -B "$build/posix" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
  -DBBS_FUZZ=ON -DBBS_BUILD_BENCH=ON -DBBS_BUILD_TOOLS=ON >/dev/null
# The include paths inline rather than in response files, which clang-tidy
# does not read.
cmake --preset windows -B "$build/windows" -DCMAKE_CXX_USE_RESPONSE_FILE_FOR_INCLUDES=OFF \
  >/dev/null

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# MinGW-w64's C++ and C headers as its compiler finds them, for clang-tidy's
# own parser, told the target; GCC's private headers (its intrinsics) stay
# out, clang has its own. One argument a line, for every Windows file.
mingw=$(sed -n 's/^ *"command": "\([^ ]*\) .*/\1/p' "$build/windows/compile_commands.json" |
  head -n 1)
{
  echo "-p=$build/windows"
  echo "--extra-arg-before=--target=x86_64-w64-mingw32"
  echo "--extra-arg-before=-nostdinc++"
  "$mingw" -E -x c++ -v - </dev/null 2>&1 |
    sed -n '/^#include <...> search starts here:/,/^End of search list/s/^ //p' |
    grep -Ev '/lib/gcc/[^/]+/[^/]+/include(-fixed)?$' | sed 's/^/--extra-arg-before=-isystem/'
} >"$out/windows.args"
echo "-p=$build/posix" >"$out/posix.args"

# Each source file once (a fuzz target compiles the program code it tests
# again), as the repository names it.
sources() {
  sed -n 's/^ *"file": "\(.*\)",\?$/\1/p' "$1/compile_commands.json" | sed "s|^$PWD/||" | sort -u
}
# The tasks, "BUILD FILE": every file of the POSIX build, and from the Windows
# build what the POSIX one does not see: the Windows host, its tests, and
# every file with code of its own for Windows.
{
  sources "$build/posix" | sed 's/^/posix /'
  sources "$build/windows" | while read -r file; do
    case $file in
      host/windows/* | tests/windows/* | *_windows.cpp) echo "windows $file" ;;
      *) if grep -q '_WIN32' "$file"; then echo "windows $file"; fi ;;
    esac
  done
} >"$out/tasks"
if [ $# -gt 0 ]; then
  printf '%s\n' "$@" | sort -u >"$out/wanted"
  awk 'NR == FNR { wanted[$0] = 1; next } $2 in wanted' "$out/wanted" "$out/tasks" >"$out/some"
  mv "$out/some" "$out/tasks"
fi

# One log a task. A clang-tidy that ends badly without a finding (a crash)
# counts as one.
tidy_one() {
  local build=$1 file=$2 status=0
  local log="$out/${file//\//_}.$build.log"
  mapfile -t args <"$out/$build.args"
  "$CLANG_TIDY" --quiet "${args[@]}" "$file" >"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ] && ! grep -qE '^[^ ]+:[0-9]+:[0-9]+: (warning|error):' "$log"; then
    echo "$file:1:1: error: clang-tidy ended with status $status" >>"$log"
  fi
}
export -f tidy_one
export out
start=$(date +%s)
# The largest files first, so that the longest runs start first and none is
# left running alone at the end.
while read -r build file; do
  echo "$(wc -c <"$file") $build $file"
done <"$out/tasks" | sort -rn | cut -d' ' -f2- |
  xargs -r -P "$jobs" -L 1 bash -c 'tidy_one "$@"' _
windows_files=$(grep -c '^windows ' "$out/tasks" || true)
files=$(wc -l <"$out/tasks")

# A finding in a header shows once, however many files include it.
findings=$(cat "$out"/*.log 2>/dev/null | grep -E '^[^ ]+:[0-9]+:[0-9]+: (warning|error):' |
  sed "s|^$PWD/||" | sort -u || true)
seconds=$(($(date +%s) - start))
version=$("$CLANG_TIDY" --version 2>/dev/null | sed -n 's/.*version \([0-9][0-9.]*\).*/\1/p' |
  head -n 1 || true)
if [ -n "$findings" ]; then
  cat "$out"/*.log | grep -v "warnings\? generated\.$" | sed "s|$PWD/||g"
  echo "clang-tidy $version: $(printf '%s\n' "$findings" | wc -l) findings in $files files" \
    "($windows_files of them for Windows), $seconds s" >&2
  exit 1
fi
echo "clang-tidy $version: no findings in $files files ($windows_files of them for Windows)," \
  "$seconds s"
