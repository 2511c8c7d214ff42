#!/usr/bin/env bash
# A board's day under systemd as PID 1, run inside the container that
# scripts/ci-systemd.sh boots, with the package installed and samples/text at
# /root/samples. The watch is enabled on board directories and each scenario
# checks the directory (against a model of the wall: every trim drops the
# oldest entry exactly once) and the journal. Prints each scenario's journal
# lines and how long each due trim waited; exits 1 when a check failed.
set -uo pipefail
export LC_ALL=C

failed=0
longest=0 # the longest wait for a due trim, in milliseconds
held=no   # yes while a run is held on purpose (not counted in longest)
models=/root/models
mkdir -p "$models"

say() { printf '%s\n' "$*"; }
check() {
  local what=$1
  shift
  if "$@"; then say "  ok: $what"; else
    say "  FAILED: $what"
    failed=1
  fi
}
now_ms() { date +%s%3N; }
guard() { /usr/bin/listtrim --due "$@"; }
unit() { printf 'bbs-listtrim@%s' "$(systemd-escape --path "$1")"; }
model() { printf '%s/%s' "$models" "$(systemd-escape --path "$1")"; }
state() { systemctl show -p ActiveState --value "$(unit "$1").service"; }
result() { systemctl show -p Result --value "$(unit "$1").service"; }
main_status() { systemctl show -p ExecMainStatus --value "$(unit "$1").service"; }
# A mark in the journal: the time now (journalctl's --after-cursor with a
# match misses entries at times).
cursor() { date +@%s.%N; }
# The service's journal since a mark: its own lines and systemd's about it.
journal() {
  journalctl -q --sync 2>/dev/null || true
  journalctl -q --no-pager -o cat --since="$2" -u "$(unit "$1").service"
}
show_journal() { journal "$1" "$2" | sed 's/^/    | /'; }

# A fresh copy of the samples at DIR, with the watch off; its model is the
# list as it stands.
board() {
  local dir=$1
  systemctl stop "$(unit "$dir").path" 2>/dev/null
  systemctl reset-failed "$(unit "$dir").service" "$(unit "$dir").path" 2>/dev/null
  rm -rf "$dir"
  mkdir -p "$dir"
  cp -a /root/samples/. "$dir/"
  tr -d '\r' <"$dir/ZORBAVEN.DAT" >"$(model "$dir")"
}
# The board posts a one-liner: a line added to the list; then, apart, its
# companion QUELTA11.DAT.
post() {
  printf '%s\r\n' "$2" >>"$1/ZORBAVEN.DAT"
  say "$2" >>"$(model "$1")"
}
companion() { printf 'Caller of %s\r\nposted on node 1\r\n' "$2" >"$1/QUELTA11.DAT"; }
trimmed() { sed -i 2d "$(model "$1")"; }
# The wall as the model says: the list's lines, QUELTA1 ... QUELTA10 and no
# QUELTA11.DAT (the newest companion now QUELTA10.DAT).
wall_is_model() {
  local dir=$1 n
  cmp -s <(tr -d '\r' <"$dir/ZORBAVEN.DAT") "$(model "$dir")" || {
    diff <(tr -d '\r' <"$dir/ZORBAVEN.DAT") "$(model "$dir")" | sed 's/^/    /'
    return 1
  }
  for n in 1 2 3 4 5 6 7 8 9 10; do [[ -f $dir/QUELTA$n.DAT ]] || return 1; done
  [[ ! -e $dir/QUELTA11.DAT ]]
}
# Waits, at most $2 seconds, until DIR's trim is no longer due and its
# service is not running; adds the wait to the record. Fails on a timeout.
settle() {
  local dir=$1 limit=$2 from waited
  from=$(now_ms)
  while :; do
    case $(state "$dir") in
      inactive | failed)
        guard "$dir" 2>/dev/null
        [[ $? -eq 0 ]] || break
        ;;
    esac
    if (($(now_ms) - from > limit * 1000)); then
      say "  still due after $limit s"
      return 1
    fi
    sleep 0.02
  done
  waited=$(($(now_ms) - from))
  [[ $held == yes ]] || ((waited <= longest)) || longest=$waited
  waits+=("$waited")
  say "  waited $waited ms"
  return 0
}
# Waits until a run already under way has ended, so that a changed unit
# applies to the next.
idle() {
  until [[ $(state "$1") == inactive || $(state "$1") == failed ]]; do sleep 0.05; done
}
# Waits, at most $2 seconds, until DIR's service has failed.
until_failed() {
  local from
  from=$(now_ms)
  until [[ $(state "$1") == failed ]]; do
    (($(now_ms) - from > $2 * 1000)) && return 1
    sleep 0.05
  done
}
no_cr() { ! journal "$1" "$2" | grep -q $'\r\|blob data'; }
journal_count() { journal "$1" "$2" | grep -cF -- "$3"; }
journal_has() { journal "$1" "$2" | grep -qxF -- "$3"; }
equal() { [[ $1 == "$2" ]] || { say "    '$1' is not '$2'"; return 1; }; }

text=/srv/bbs/text
two=/srv/bbs/two
waits=()
rebooted=/srv/bbs/rebooted

# After the reboot the day ends with: the board left due with its watch
# enabled but stopped is trimmed as the system comes up.
if [[ ${1:-} == --after-boot ]]; then
  say "== after a reboot: a board due while its watch was down"
  check "trimmed at boot" settle "$rebooted" 30
  check "the wall is one entry shorter" wall_is_model "$rebooted"
  check "the service succeeded" equal "$(result "$rebooted")" success
  up=$(systemctl show -p UserspaceTimestampMonotonic --value)
  done_at=$(systemctl show -p InactiveEnterTimestampMonotonic --value "$(unit "$rebooted").service")
  say "  trimmed $(((done_at - up) / 1000)) ms after systemd started"
  journalctl -q --sync 2>/dev/null || true
  journalctl -b -q --no-pager -o cat -u "$(unit "$rebooted").service" | sed 's/^/    | /'
  exit "$failed"
fi

say "== systemd-analyze security $(unit "$text").service"
systemd-analyze security --no-pager "$(unit "$text").service" | tail -n 1
exposure=$(systemd-analyze security --no-pager "$(unit "$text").service" |
  sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
check "exposure $exposure is at most 2.0" awk -v e="$exposure" 'BEGIN { exit !(e != "" && e <= 2.0) }'

say "== a board already due when the watch starts (the list owned by bbs, 0664, with an ACL)"
board "$text"
chown -R bbs:bbs "$text"
chmod 0664 "$text/ZORBAVEN.DAT"
setfacl -m u:nobody:r "$text/ZORBAVEN.DAT"
acl=$(getfacl -cp "$text/ZORBAVEN.DAT")
c=$(cursor)
guard "$text"
check "due before the watch starts" test $? -eq 0
systemctl enable --now "$(unit "$text").path" 2>&1 | sed 's/^/  /'
trimmed "$text"
check "trimmed at once" settle "$text" 30
check "the wall is one entry shorter" wall_is_model "$text"
check "the service succeeded" equal "$(result "$text")" success
check "the watch and its timer are active" equal \
  "$(systemctl is-active "$(unit "$text").path" "$(unit "$text").timer" | tr '\n' ' ')" "active active "
check "owner, mode and ACL kept" equal \
  "$(stat -c '%U:%G %a' "$text/ZORBAVEN.DAT") $(getfacl -cp "$text/ZORBAVEN.DAT")" "bbs:bbs 664 $acl"
check "the journal as text" no_cr "$text" "$c"
check "the journal holds the run's record" \
  journal_has "$text" "$c" "dropped entry 1: Entry 1: a one-liner left by caller 1"
show_journal "$text" "$c"

say "== an entry without its companion, then the companion"
c=$(cursor)
post "$text" "Entry A: the companion comes later"
sleep 3
check "no trim without QUELTA11.DAT" cmp -s <(tr -d '\r' <"$text/ZORBAVEN.DAT") "$(model "$text")"
check "the service did not fail" equal "$(result "$text")" success
companion "$text" "Entry A"
trimmed "$text"
check "trimmed once the companion is there" settle "$text" 30
check "the wall is one entry shorter" wall_is_model "$text"
check "QUELTA10.DAT is the new companion" grep -q "Caller of Entry A" "$text/QUELTA10.DAT"
show_journal "$text" "$c"

say "== the companion written 10 to 50 ms after the list, twenty times"
c=$(cursor)
race=()
for i in $(seq 0 19); do
  delay=$((10 + i * 40 / 19))
  post "$text" "Entry R$i: companion after $delay ms"
  sleep "0.0$((delay / 10))$((delay % 10))"
  companion "$text" "Entry R$i"
  trimmed "$text"
  if settle "$text" 170; then race+=("${delay}ms:${waits[-1]}ms"); else
    race+=("${delay}ms:never")
    failed=1
  fi
  wall_is_model "$text" || {
    say "  FAILED: the wall after try $i"
    failed=1
  }
done
say "  waits (companion delay: wait until trimmed): ${race[*]}"
check "exactly one trim per entry" wall_is_model "$text"
check "the service succeeded" equal "$(result "$text")" success
check "twenty 'dropped entry' lines in the journal" equal "$(journal_count "$text" "$c" "dropped entry 1: ")" 20
say "  $(journal_count "$text" "$c" "Deactivated successfully") runs of the service"

say "== a read-only list"
chmod 0444 "$text/ZORBAVEN.DAT"
c=$(cursor)
post "$text" "Entry B: on a read-only list"
companion "$text" "Entry B"
check "the unit failed" until_failed "$text" 30
check "with listtrim's 5" equal "$(main_status "$text")/$(result "$text")" "5/exit-code"
check "tried three times" equal "$(journal_count "$text" "$c" "Runtime error 005 at 0001:0010.")" 3
check "the system's error line" \
  journal_has "$text" "$c" "listtrim: cannot replace 'ZORBAVEN.DAT': the file is read-only"
check "the journal as text" no_cr "$text" "$c"
check "nothing trimmed" cmp -s <(tr -d '\r' <"$text/ZORBAVEN.DAT") "$(model "$text")"
show_journal "$text" "$c"
# Repaired: the sysop makes the list writable; the next change trims.
chmod 0664 "$text/ZORBAVEN.DAT"
systemctl reset-failed "$(unit "$text").service"
touch "$text/ZORBAVEN.DAT"
trimmed "$text"
check "trimmed once repaired" settle "$text" 30
check "the wall is one entry shorter" wall_is_model "$text"

say "== a read-only QUELTA1.DAT"
chmod 0444 "$text/QUELTA1.DAT"
c=$(cursor)
post "$text" "Entry C: QUELTA1.DAT read-only"
companion "$text" "Entry C"
check "the unit failed" until_failed "$text" 30
check "with listtrim's 5, never success" equal "$(main_status "$text")/$(result "$text")" "5/exit-code"
check "one run: not retried once the guard says not due" \
  equal "$(journal_count "$text" "$c" "Runtime error 005")" 1
check "the system's error line" \
  journal_has "$text" "$c" "listtrim: cannot remove 'QUELTA1.DAT': the file is read-only"
check "the new list in place, QUELTA1.DAT and QUELTA11.DAT still there" \
  test "$(tr -d '\r' <"$text/ZORBAVEN.DAT" | wc -l)" -eq 11 -a -f "$text/QUELTA1.DAT" -a -f "$text/QUELTA11.DAT"
check "the journal as text" no_cr "$text" "$c"
show_journal "$text" "$c"

say "== two entries pending"
board "$text"
post "$text" "Entry D: a second one pending"
cp "$text/QUELTA11.DAT" "$text/QUELTA12.DAT"
cp "$text/ZORBAVEN.DAT" /root/list-before
c=$(cursor)
systemctl start "$(unit "$text").path"
check "the unit failed" until_failed "$text" 30
check "with the guard's 255" equal "$(main_status "$text")/$(result "$text")" "255/exit-code"
check "the guard's line in the journal" \
  test "$(journal_count "$text" "$c" "listtrim --due: two entries are pending")" -ge 1
check "nothing trimmed" cmp -s "$text/ZORBAVEN.DAT" /root/list-before
check "QUELTA12.DAT kept" test -f "$text/QUELTA12.DAT"
show_journal "$text" "$c"

say "== 400 writes in a burst, one of them a new entry"
board "$text"
systemctl start "$(unit "$text").path"
trimmed "$text"
settle "$text" 30
c=$(cursor)
for i in $(seq 400); do
  case $i in
    200) post "$text" "Entry E: in the burst" ;;
    201) companion "$text" "Entry E" ;;
    *) printf 'node %s\r\n' "$i" >"$text/NODE1.LOG" ;;
  esac
done
trimmed "$text"
check "trimmed" settle "$text" 30
check "exactly one trim for the entry" wall_is_model "$text"
check "the watch is still active" equal "$(systemctl is-active "$(unit "$text").path")" active
check "one 'dropped entry' line" equal "$(journal_count "$text" "$c" "dropped entry 1: ")" 1
say "  $(journal_count "$text" "$c" "Deactivated successfully") runs of the service for 400 writes"

say "== two directories at once"
board "$two"
c=$(cursor)
systemctl start "$(unit "$two").path"
trimmed "$two"
settle "$two" 30
post "$text" "Entry F: on the first board"
post "$two" "Entry F: on the second board"
companion "$text" "Entry F"
companion "$two" "Entry F"
trimmed "$text"
trimmed "$two"
check "the first trimmed" settle "$text" 30
check "the second trimmed" settle "$two" 30
check "both walls one entry shorter" wall_is_model "$text"
check "  (the second)" wall_is_model "$two"
show_journal "$two" "$c"
systemctl stop "$(unit "$two").path"

say "== a User= drop-in: the trims run as the board's account"
mkdir -p /etc/systemd/system/bbs-listtrim@.service.d
sed 's/^#\(\[Service\]\|User=\|Group=\)/\1/' \
  /usr/share/doc/bbs-text-tools/examples/bbs-listtrim-user.conf \
  >/etc/systemd/system/bbs-listtrim@.service.d/user.conf
systemctl daemon-reload
idle "$text"
check "the service runs as bbs" equal "$(systemctl show -p User --value "$(unit "$text").service")" bbs
systemd-analyze security --no-pager "$(unit "$text").service" | tail -n 1
# listtrim, for this scenario, first notes whose run it is.
mv /usr/bin/listtrim /usr/bin/listtrim.real
cat >/usr/bin/listtrim <<'WHO'
#!/bin/sh
# The directory is the last word.
for dir; do :; done
[ "$1" = --due ] || id -un >"$dir/RUNBY.TXT"
exec /usr/bin/listtrim.real "$@"
WHO
chmod 0755 /usr/bin/listtrim
chown -R bbs:bbs "$text"
chmod 0640 "$text/ZORBAVEN.DAT"
setfacl -m u:nobody:r "$text/ZORBAVEN.DAT"
acl=$(getfacl -cp "$text/ZORBAVEN.DAT")
c=$(cursor)
post "$text" "Entry G: trimmed by the board's account"
companion "$text" "Entry G"
trimmed "$text"
check "trimmed" settle "$text" 30
check "the wall is one entry shorter" wall_is_model "$text"
check "owner, mode and ACL kept" equal \
  "$(stat -c '%U:%G %a' "$text/ZORBAVEN.DAT") $(getfacl -cp "$text/ZORBAVEN.DAT")" "bbs:bbs 640 $acl"
check "the run was the account's" equal "$(cat "$text/RUNBY.TXT")" bbs
show_journal "$text" "$c"
rm -r /etc/systemd/system/bbs-listtrim@.service.d "$text/RUNBY.TXT"
mv /usr/bin/listtrim.real /usr/bin/listtrim
systemctl daemon-reload

say "== the board saves the list during a run (strace holds the run in its fsync)"
mv /usr/bin/listtrim /usr/bin/listtrim.real
cat >/usr/bin/listtrim <<'HOLD'
#!/bin/sh
# While /etc/bbs-hold stands, the run is held 3 s in the temporary's fsync.
[ -e /etc/bbs-hold ] && [ "$1" != --due ] || exec /usr/bin/listtrim.real "$@"
exec strace -f -qq -o /dev/null -e trace=fsync -e inject=fsync:delay_enter=3000000:when=1 \
  /usr/bin/listtrim.real "$@"
HOLD
chmod 0755 /usr/bin/listtrim
# strace needs ptrace, which the unit's filter does not let through.
mkdir -p /etc/systemd/system/bbs-listtrim@.service.d
printf '[Service]\nSystemCallFilter=@debug\n' >/etc/systemd/system/bbs-listtrim@.service.d/strace.conf
systemctl daemon-reload
idle "$text"
touch /etc/bbs-hold
c=$(cursor)
post "$text" "Entry H: trimmed while the board saves"
companion "$text" "Entry H"
from=$(now_ms)
until find "$text" -maxdepth 1 -iname '*.tmp' | grep -q .; do
  (($(now_ms) - from > 20000)) && break
  sleep 0.01
done
rm /etc/bbs-hold
# The board saves the list in place: entry 5 edited by the sysop.
sed -i "s/^\(Entry 8:[^$(printf '\r')]*\)/\1 (edited)/" "$text/ZORBAVEN.DAT"
sed -i 's/^\(Entry 8:.*\)/\1 (edited)/' "$(model "$text")"
trimmed "$text"
held=yes
check "trimmed on the retry" settle "$text" 60
held=no
check "the board's save kept, one entry dropped" wall_is_model "$text"
check "the service succeeded" equal "$(result "$text")" success
check "the held run stopped with 5" equal "$(journal_count "$text" "$c" "Runtime error 005")" 1
show_journal "$text" "$c"
rm /etc/systemd/system/bbs-listtrim@.service.d/strace.conf
mv /usr/bin/listtrim.real /usr/bin/listtrim
systemctl daemon-reload

say "== the next entry posted while the service runs: trimmed when the run ends"
mv /usr/bin/listtrim /usr/bin/listtrim.real
cat >/usr/bin/listtrim <<'SLOW'
#!/bin/sh
# While /etc/bbs-slow stands, a trim's run ends 3 s after its work is done.
/usr/bin/listtrim.real "$@"
status=$?
[ "$1" = --due ] || [ ! -e /etc/bbs-slow ] || sleep 3
exit $status
SLOW
chmod 0755 /usr/bin/listtrim
idle "$text"
touch /etc/bbs-slow
c=$(cursor)
post "$text" "Entry K1: trimmed by a slow run"
companion "$text" "Entry K1"
trimmed "$text"
# The first trim done, its run still going: the board posts the next.
from=$(now_ms)
until [[ ! -e $text/QUELTA11.DAT ]] || (($(now_ms) - from > 20000)); do sleep 0.01; done
check "the service still runs" equal "$(state "$text")" activating
rm /etc/bbs-slow
post "$text" "Entry K2: posted while the service runs"
companion "$text" "Entry K2"
trimmed "$text"
held=yes
check "trimmed when the run ended" settle "$text" 30
held=no
check "both entries trimmed once" wall_is_model "$text"
check "one start of the service did both" equal "$(journal_count "$text" "$c" "Deactivated successfully")" 1
show_journal "$text" "$c"
mv /usr/bin/listtrim.real /usr/bin/listtrim

say "== the other file systems the tests use (the list owned by bbs, 0640, with an ACL)"
while read -r medium; do
  say "-- $medium"
  board "$medium/text"
  chown -R bbs:bbs "$medium/text"
  chmod 0640 "$medium/text/ZORBAVEN.DAT"
  setfacl -m u:nobody:r "$medium/text/ZORBAVEN.DAT"
  acl=$(getfacl -cp "$medium/text/ZORBAVEN.DAT")
  c=$(cursor)
  systemctl start "$(unit "$medium/text").path"
  trimmed "$medium/text"
  check "trimmed at once" settle "$medium/text" 30
  post "$medium/text" "Entry L: on $medium"
  companion "$medium/text" "Entry L"
  trimmed "$medium/text"
  check "trimmed on the change" settle "$medium/text" 30
  check "the wall is two entries shorter" wall_is_model "$medium/text"
  check "the service succeeded" equal "$(result "$medium/text")" success
  check "owner, mode and ACL kept" equal \
    "$(stat -c '%U:%G %a' "$medium/text/ZORBAVEN.DAT") $(getfacl -cp "$medium/text/ZORBAVEN.DAT")" \
    "bbs:bbs 640 $acl"
  systemctl stop "$(unit "$medium/text").path"
done </root/media
[[ -s /root/media ]] || say "  skipped: neither an ext4 image nor an overlay could be mounted here"

say "== a change the watch missed: the timer finds it (its 2 min made 3 s here)"
mkdir -p /etc/systemd/system/bbs-listtrim@.timer.d
printf '[Timer]\nOnActiveSec=\nOnActiveSec=3s\nOnUnitInactiveSec=\nOnUnitInactiveSec=3s\nAccuracySec=1s\n' \
  >/etc/systemd/system/bbs-listtrim@.timer.d/short.conf
systemctl daemon-reload
# No watch: only the timer is left to see the entry.
systemctl stop "$(unit "$text").path"
systemctl start "$(unit "$text").timer"
post "$text" "Entry I: no watch saw it"
companion "$text" "Entry I"
trimmed "$text"
held=yes
check "trimmed by the timer" settle "$text" 30
held=no
check "the wall is one entry shorter" wall_is_model "$text"
systemctl stop "$(unit "$text").timer"
rm -r /etc/systemd/system/bbs-listtrim@.timer.d
systemctl daemon-reload

say "== the shipped cron line, run by sh as cron runs it, into the journal"
board "$text"
line=$(grep -v '^#' /usr/share/doc/bbs-text-tools/examples/bbs-listtrim.cron |
  sed 's/^\([^ ]* \)\{5\}root //')
c=$(cursor)
mailed=$(sh -c "$line" 2>&1)
trimmed "$text"
check "a trim: nothing to mail" equal "$mailed" ""
check "the wall is one entry shorter" wall_is_model "$text"
# The system log's socket is read in its own time.
logged() { journalctl -q -o cat --since="$c" -t listtrim | tail -n 1; }
for _ in $(seq 100); do [[ -z $(logged) ]] || break; sleep 0.05; done
check "the run recorded in the journal" equal "$(logged)" "exit status 0"
check "with what it dropped" grep -q "^dropped entry 1: " <(journalctl -q -o cat --since="$c" -t listtrim)
journalctl -q -o short --since="$c" -t listtrim | sed 's/^/    | /'
post "$text" "Entry J: QUELTA1.DAT gone"
companion "$text" "Entry J"
rm "$text/QUELTA1.DAT"
mailed=$(sh -c "$line" 2>&1)
check "a failure: mailed" grep -q "Runtime error 002 at 0001:0010.$" <<<"$mailed"
printf '%s\n' "$mailed" | sed 's/^/    mailed: /'

say "== a board due, its watch enabled but stopped, then a reboot (checked after it)"
board "$rebooted"
systemctl enable "$(unit "$rebooted").path" 2>&1 | sed 's/^/  /'
trimmed "$rebooted"
guard "$rebooted"
check "due before the reboot" test $? -eq 0
check "its watch is down" equal "$(systemctl is-active "$(unit "$rebooted").path")" inactive

say "== the longest wait for a due trim: $longest ms (the run held 3 s on purpose aside)"
exit "$failed"
