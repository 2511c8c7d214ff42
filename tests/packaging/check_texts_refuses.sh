#!/bin/sh
# Each fault of a text for the Windows zip, in a file of its own: the check
# must refuse every one, and pass the right file.
#   check_texts_refuses.sh CHECK-TEXTS
check=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
printf 'one\r\ntwo\r\n' >"$dir/right.txt"
printf 'one\r\ntwo\n' >"$dir/bare-lf.txt"
printf 'one\rtwo\r\n' >"$dir/cr-inside.txt"
printf 'one\r\ntwo' >"$dir/no-end.txt"
printf 'see /dev/tty\r\n' >"$dir/dev-tty.txt"
failed=0
sh "$check" "$dir/right.txt" || { echo "a right text refused"; failed=1; }
for fault in bare-lf cr-inside no-end dev-tty; do
  if sh "$check" "$dir/$fault.txt" >/dev/null; then
    echo "not refused: $fault"
    failed=1
  fi
done
exit "$failed"
