#!/bin/sh
# The examples of the Windows zip's texts, run under Wine as written there,
# with C:\BBS\BIN holding the programs and C:\BBS\TEXT a copy of samples/text:
#   - each "C:\> COMMAND" of the EXAMPLES of kalvex.txt and listtrim.txt, in
#     order, with the output the text shows after it;
#   - README.txt's daily use: the two runs end with 0, the guard after them
#     with 1;
#   - README.txt's batch file trimwall.bat, as printed: it trims when
#     listtrim --due answers 0, does nothing and ends with 0 when it answers
#     1, logs the guard's line and ends with 255 when two entries are
#     pending, and logs a dated line and ends with the code of a run that
#     fails.
# certutil, Expand-Archive and schtasks are Windows' own tools: not run here.
#   windows_examples.sh PROGRAM-DIR SAMPLES-DIR TEXTS-DIR
# Needs WINEPREFIX (scripts/ci-windows.sh makes one); skips (77) without it.
set -eu
bin=$1 samples=$2 texts=$3
if [ -z "${WINEPREFIX:-}" ] || [ ! -d "$WINEPREFIX/drive_c" ]; then
  echo "no booted Wine prefix (WINEPREFIX): scripts/ci-windows.sh makes one"
  exit 77
fi
bbs=$WINEPREFIX/drive_c/BBS
rm -rf "$bbs"
trap 'rm -rf "$bbs"' EXIT
mkdir -p "$bbs/BIN" "$bbs/LOGS"
cp "$bin/kalvex.exe" "$bin/listtrim.exe" "$bbs/BIN/"
cr=$(printf '\r')
failed=0
fresh_text() {
  rm -rf "$bbs/TEXT"
  cp -r "$samples" "$bbs/TEXT"
}
# run_batch FILE: runs the batch file C:\BBS\FILE in Wine's cmd, its output
# (CR dropped) on standard output, then "status N".
run_batch() {
  status=0
  WINEDEBUG=-all wine cmd /c "C:\\BBS\\$1" </dev/null >"$bbs/out" 2>/dev/null || status=$?
  tr -d '\r' <"$bbs/out"
  echo "status $status"
}
expect() {  # expect WHAT EXPECTED-FILE ACTUAL-FILE
  if ! cmp -s "$2" "$3"; then
    echo "FAILED: $1"
    diff "$2" "$3" || true
    failed=1
  fi
}

# ---- EXAMPLES of the manuals -------------------------------------------------------
for manual in kalvex listtrim; do
  fresh_text
  # The commands after "C:\> " and what the text shows after each, up to the
  # next command or the end of the block.
  tr -d '\r' <"$texts/$manual.txt" | awk -v bat="$bbs/$manual.bat" -v want="$bbs/want" '
    /^EXAMPLES/ { inside = 1; print "@echo off" >bat; next }
    inside && /^[A-Z]/ { inside = 0 }
    inside && /^ *C:\\> / { sub(/^ *C:\\> /, ""); print >bat; block = 1; next }
    inside && block && /^ *$/ { block = 0; next }
    inside && block { sub(/^ +/, ""); print >want }
  '
  echo "exit /b 0" >>"$bbs/$manual.bat"
  sed -i "s/\$/$cr/" "$bbs/$manual.bat"
  echo "status 0" >>"$bbs/want"
  run_batch "$manual.bat" >"$bbs/got"
  expect "the examples of $manual.txt" "$bbs/want" "$bbs/got"
  rm -f "$bbs/want"
done

# ---- README.txt ------------------------------------------------------------------------
readme=$(tr -d '\r' <"$texts/README.txt")
# Daily use: the lines between "Daily use" and the next heading that start
# with the programs' path, each followed by its echo.
fresh_text
printf '%s\n' "$readme" | awk 'BEGIN { print "@echo off" } /^Daily use/ { d = 1; next } d && /^From a batch file/ { exit }
  d && /^  C:\\BBS\\BIN\\|^  echo %ERRORLEVEL%/ { sub(/^  /, ""); print }' |
  sed "s/\$/$cr/" >"$bbs/daily.bat"
printf '0\n0\n1\nstatus 1\n' >"$bbs/want"
run_batch daily.bat >"$bbs/got"
expect "README.txt: daily use" "$bbs/want" "$bbs/got"

# The batch file, as printed (two blanks of indent dropped).
printf '%s\n' "$readme" | awk '/^  @echo off/ { b = 1 } b { sub(/^  /, ""); print } b && /^exit / { exit }' |
  sed "s/\$/$cr/" >"$bbs/BIN/trimwall.bat"
grep -q 'listtrim' "$bbs/BIN/trimwall.bat" || { echo "FAILED: no batch file in README.txt"; exit 1; }
log=$bbs/LOGS/listtrim.log
# An entry beyond the tenth (the samples hold QUELTA11.DAT): trimmed, 0,
# nothing logged.
fresh_text
printf 'status 0\n' >"$bbs/want"
run_batch 'BIN\trimwall.bat' >"$bbs/got"
expect "trimwall.bat with QUELTA11.DAT: trims, 0" "$bbs/want" "$bbs/got"
[ ! -e "$bbs/TEXT/QUELTA11.DAT" ] || { echo "FAILED: trimwall.bat did not trim"; failed=1; }
[ ! -s "$log" ] || { echo "FAILED: a successful run logged:"; cat "$log"; failed=1; }
# No entry pending now (eleven lines, no QUELTA11.DAT): nothing happens.
cp "$bbs/TEXT/ZORBAVEN.DAT" "$bbs/list-before"
run_batch 'BIN\trimwall.bat' >"$bbs/got"
expect "trimwall.bat with no entry pending: nothing, 0" "$bbs/want" "$bbs/got"
cmp -s "$bbs/list-before" "$bbs/TEXT/ZORBAVEN.DAT" || { echo "FAILED: trimmed with no entry pending"; failed=1; }
[ ! -s "$log" ] || { echo "FAILED: a run with no entry pending logged:"; cat "$log"; failed=1; }
# Two entries pending (a thirteenth line and QUELTA12.DAT): nothing trimmed,
# the guard's line and a dated line logged, 255.
fresh_text
printf 'Entry 12: a one-liner left by caller 12\r\n' >>"$bbs/TEXT/ZORBAVEN.DAT"
cp "$bbs/TEXT/QUELTA11.DAT" "$bbs/TEXT/QUELTA12.DAT"
cp "$bbs/TEXT/ZORBAVEN.DAT" "$bbs/list-before"
printf 'status 255\n' >"$bbs/want"
run_batch 'BIN\trimwall.bat' >"$bbs/got"
expect "trimwall.bat with two entries pending: nothing, 255" "$bbs/want" "$bbs/got"
if ! cmp -s "$bbs/list-before" "$bbs/TEXT/ZORBAVEN.DAT" || [ ! -e "$bbs/TEXT/QUELTA12.DAT" ]; then
  echo "FAILED: trimmed with two entries pending"
  failed=1
fi
tr -d '\r' <"$log" >"$bbs/log"
if ! sed -n 1p "$bbs/log" | grep -q '^listtrim --due: two entries are pending' ||
  ! sed -n 2p "$bbs/log" | grep -q '[0-9].* listtrim ended with 255 *$'; then
  echo "FAILED: trimwall.bat's log with two entries pending:"
  cat "$bbs/log"
  failed=1
fi
rm -f "$log"
# A run that fails (a companion file missing): its report line and a dated
# line in the log, and its code.
fresh_text
rm "$bbs/TEXT/QUELTA5.DAT"
printf 'status 2\n' >"$bbs/want"
run_batch 'BIN\trimwall.bat' >"$bbs/got"
expect "trimwall.bat on a failing run: its code" "$bbs/want" "$bbs/got"
tr -d '\r' <"$log" >"$bbs/log"
if ! sed -n 1p "$bbs/log" | grep -qx 'Runtime error 002 at 0001:0020\.' ||
  ! sed -n 2p "$bbs/log" | grep -q '[0-9].* listtrim ended with 2 *$'; then
  echo "FAILED: trimwall.bat's log of a failing run:"
  cat "$bbs/log"
  failed=1
fi

[ "$failed" = 0 ] && echo "the examples of the Windows texts: as written"
exit "$failed"
