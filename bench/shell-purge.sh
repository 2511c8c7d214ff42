#!/bin/sh
# The purge as a sysop would script it: delete the first member, then move
# each following one a number down, never over an existing file.
# shell-purge.sh DIRECTORY FROM TO BASE EXTENSION
set -e
cd "$1"
i=$2
rm -- "$4$i.$5"
while [ "$i" -lt "$3" ]; do
  mv -n -- "$4$((i + 1)).$5" "$4$i.$5"
  i=$((i + 1))
done
