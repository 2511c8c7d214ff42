#!/usr/bin/env bash
# Builds everything and runs every test (the README's test command), then
# lists the tests that skipped and why. Installs what the machine lacks.
#   scripts/test.sh [PRESET, default "default"]
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-default}
case $preset in
  windows) scripts/install-deps.sh windows ;;
  *) scripts/install-deps.sh test ;;
esac
cmake --preset "$preset"
cmake --build --preset "$preset"
junit=$(mktemp)
trap 'rm -f "$junit"' EXIT
status=0
ctest --preset "$preset" --output-junit "$junit" || status=$?
scripts/skipped-tests.sh "$junit"
exit "$status"
