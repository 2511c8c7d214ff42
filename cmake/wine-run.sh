#!/bin/sh
# Runs a Windows program under Wine; CTest's emulator for the cross build.
#
# Wine's own diagnostics stay off, so a test sees only what the program
# writes. The prefix (WINEPREFIX) should be booted, and its server kept
# running, before the first program starts: scripts/ci-windows.sh does both.
# A Wine that has to boot a prefix on its own starts background processes
# that inherit the caller's pipes and keep them open for good.
WINEDEBUG=-all
export WINEDEBUG
exec wine "$@"
