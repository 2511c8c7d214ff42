#!/usr/bin/env bash
# Builds kalvex.exe and listtrim.exe with MinGW-w64 (the windows preset) and
# runs their tests under Wine. Installs what it needs when it is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/ensure-packages.sh windows

cmake --preset windows
cmake --build --preset windows

# As root, the run goes on in a mount namespace of its own with Wine's prefix
# on a tmpfs, which keeps every file time a Windows program can set (ext4
# clamps those before 1901 and after 2446); the far-times tests need it.
if [ "$(id -u)" = 0 ] && [ -z "${BBS_WINE_ON_TMPFS-}" ] && unshare -m true 2>/dev/null; then
  BBS_WINE_ON_TMPFS=1 exec unshare -m --propagation private "$0" "$@"
fi

# A fresh Wine prefix for this run, its server started up front and kept
# running: Wine's background processes inherit the standard streams of the
# process that starts them and hold them open for good, so they are started
# here with every stream on /dev/null, never from inside a test.
WINEPREFIX=$(mktemp -d -t bbs-wine.XXXXXX)
export WINEPREFIX
if [ -n "${BBS_WINE_ON_TMPFS-}" ]; then
  mount -t tmpfs -o mode=0700 bbs-wine "$WINEPREFIX"
fi
export WINEDEBUG=-all
junit=$WINEPREFIX.junit.xml
stop_wine() {
  wineserver -k </dev/null >/dev/null 2>&1 || true
  if [ -n "${BBS_WINE_ON_TMPFS-}" ]; then umount -l "$WINEPREFIX" 2>/dev/null || true; fi
  rm -rf "$WINEPREFIX" "$junit"
}
trap stop_wine EXIT
wineserver -p </dev/null >/dev/null 2>&1
wineboot -i </dev/null >/dev/null 2>&1

# Wine gives a program a console only when its standard input is a terminal,
# so the tests run with a pseudo-terminal as standard input (the console tests
# need one); CTest's own output goes straight to this script's. Then the
# tests that skipped, with their reasons.
status=0
script -qec "ctest --preset windows --output-junit '$junit' >&3 2>&3" /dev/null 3>&1 || status=$?
scripts/skipped-tests.sh "$junit"
exit "$status"
