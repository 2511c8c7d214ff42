#!/bin/sh
# Runs a Windows program under Wine; CTest's emulator for the cross build.
#
# Wine's own diagnostics stay off, so a test sees only what the program
# writes. The prefix (WINEPREFIX) should be booted, and its server kept
# running, before the first program starts: scripts/ci-windows.sh does both.
# A Wine that has to boot a prefix on its own starts background processes
# that inherit the caller's pipes and keep them open for good.
#
# Wine's debugger stays off too: started on a crash, it ends the program with
# exit code 0 when there is a terminal, so a crashing test would pass.
WINEDEBUG=-all
WINEDLLOVERRIDES="${WINEDLLOVERRIDES:+$WINEDLLOVERRIDES;}winedbg.exe=d"
export WINEDEBUG WINEDLLOVERRIDES
exec wine "$@"
