#!/bin/sh
# Checks the texts of the Windows zip: every line ends with CR LF (the last
# one too), no CR stands anywhere else, and none speaks of /dev/tty, the
# Linux console that Windows has not.
#   packaging/windows/check-texts.sh FILE...
# Prints what is wrong and exits 1; silent and 0 when every file is right.
LC_ALL=C
export LC_ALL
cr=$(printf '\r')
status=0
for file in "$@"; do
  if [ ! -s "$file" ]; then
    echo "$file: missing or empty"
    status=1
    continue
  fi
  bare=$(grep -c -v "$cr\$" "$file")
  if [ "$bare" -ne 0 ]; then
    echo "$file: $bare lines end without CR LF"
    status=1
  fi
  if grep -q "$cr." "$file"; then
    echo "$file: a CR inside a line"
    status=1
  fi
  if [ "$(tail -c 1 "$file" | od -An -tx1 | tr -d ' ')" != 0a ]; then
    echo "$file: the last line has no line end"
    status=1
  fi
  if grep -n '/dev/tty' "$file"; then
    echo "$file: speaks of /dev/tty"
    status=1
  fi
done
exit "$status"
