#!/usr/bin/env bash
# What whole runs take from memory.
#
# First what they take from the heap, under valgrind's memcheck, and where:
# before main (the C++ runtime), inside the host layer (every call of the host
# interface, host/host.h, with all it calls), and in the programs' own code
# (core, rumor, oneliner: whatever main takes outside host calls). An empty
# C++ program, linked like the programs, is the baseline.
#
# Then the peak of memory: the high-water mark of the resident set (VmHWM) of
# a purge among 1,000,000 other entries, names of 60 and of 255 bytes, read
# from /proc while strace holds the run at its exit, and how long the run
# took without strace. (A child's ru_maxrss, which GNU time and getrusage
# report, cannot be trusted on every kernel: on the one this was written on it
# reports gigabytes for /bin/true.)
#
# With a third argument, appends the rows of the targets (the programs' own
# code takes nothing from the heap; the peak is at most 64 MB among names of
# 60 bytes, 20 MB among names of 255 bytes) to that file,
# as purge_bench writes its targets.
#   bench/memory.sh BIN-DIRECTORY SCRATCH-DIRECTORY [TARGETS-FILE]
#   MEMORY_OTHERS=1000 bench/memory.sh ...   (fewer other entries, for a quick look)
set -euo pipefail
bin=$1
scratch=$2/memory
targets=${3:-}
mkdir -p "$scratch"

# A run's allocations: "total before-main host own bytes host-bytes".
count() {
  local name=$1
  shift
  local tree=$scratch/$name.kcg
  local usage total bytes
  usage=$(valgrind --tool=memcheck --xtree-memory=full --xtree-memory-file="$tree" "$@" 2>&1 \
    >/dev/null | sed -n 's/.*total heap usage: //p' | tr -d ,)
  total=$(awk '{print $1}' <<<"$usage")
  bytes=$(awk '{print $5}' <<<"$usage")
  # Inclusive allocations of main and of each host interface function.
  callgrind_annotate --inclusive=yes --threshold=100 "$tree" 2>/dev/null |
    sed -e 's/([^)]*)//g' -e 's/,//g' |
    awk -v total="$total" -v bytes="$bytes" '
      NF >= 7 && $1 ~ /^[0-9]+$/ {
        fn = $7
        for (i = 8; i <= NF; i++) fn = fn " " $i
        sub(/^[^:]*:/, "", fn)         # the file part
        if (fn == "main") main = $4
        else if (fn ~ /^host::[A-Z][A-Za-z]*$/) { host += $4; hostBytes += $3 }
      }
      END {
        printf "%d %d %d %d %d %d\n", total, total - main, host, main - host, bytes, hostBytes
      }'
}

rumors() {  # directory, case of the names, other files
  rm -rf "$1"
  mkdir -p "$1"
  local n
  for ((n = 0; n <= 255; n++)); do
    if [[ $2 == upper ]]; then : >"$1/KALVEX$n.MSG"; else : >"$1/kalvex$n.msg"; fi
  done
  for ((n = 0; n < $3; n++)); do : >"$1/note$n.txt"; done
}

list() {  # directory, other files
  rm -rf "$1"
  mkdir -p "$1"
  local n
  for ((n = 1; n <= 14; n++)); do printf 'one-liner %d\r\n' $n; done >"$1/ZORBAVEN.DAT"
  for ((n = 1; n <= 11; n++)); do : >"$1/QUELTA$n.DAT"; done
  for ((n = 0; n < $2; n++)); do : >"$1/note$n.txt"; done
}

echo "### Heap allocations of one run (valgrind memcheck, \`--xtree-memory=full\`)"
echo
echo "| run | allocations | bytes | before main | host layer | host layer, bytes | the programs' own code |"
echo "|---|---:|---:|---:|---:|---:|---:|"
own_total=0
row() {  # label, then what count takes
  local label=$1 total before host own bytes host_bytes
  shift
  read -r total before host own bytes host_bytes < <(count "$@")
  echo "| $label | $total | $bytes | $before | $host | $host_bytes | $own |"
  own_total=$((own_total + own))
}
row "an empty C++ program (the baseline)" empty "$bin/empty_program"
rumors "$scratch/d" exact 10
row "\`kalvex DIR 0 255\`, exact names, among 10" k1 "$bin/kalvex" "$scratch/d" 0 255
rumors "$scratch/d" exact 1000
row "\`kalvex DIR 0 255\`, exact names, among 1,000" k4 "$bin/kalvex" "$scratch/d" 0 255
rumors "$scratch/d" upper 10000
row "\`kalvex DIR 0 255\`, upper-case names, among 10,000" k2 "$bin/kalvex" "$scratch/d" 0 255
list "$scratch/d" 10000
row "\`listtrim DIR\`, a full list among 10,000" l1 "$bin/listtrim" "$scratch/d"
rumors "$scratch/d" exact 0
row "\`kalvex\` with no arguments (the usage screen, no terminal)" k3 "$bin/kalvex"

# ---- The peak among a million other entries --------------------------------

others_count=${MEMORY_OTHERS:-1000000}
declare -A peak_limit_kb=([60]=$((64 * 1024)) [255]=$((20 * 1024)))

# Fills a directory with other entries, each name length bytes long, letters
# and digits, made as fast as the shell can: touch with many names a call.
others() {  # directory, count, length
  mkdir -p "$1"
  (cd "$1" && awk -v n="$2" -v len="$3" 'BEGIN {
      base = ""
      while (length(base) < len) base = base "NoteOfTheBoard"
      for (i = 0; i < n; i++) printf "%s%07d%c", substr(base, 1, len - 7), i, 0
    }' | xargs -0 touch)
}

# The run's VmHWM in kB, while strace holds it in exit_group for a second.
hwm() {
  strace -qq -o /dev/null -e trace=exit_group -e inject=exit_group:delay_enter=1000000 \
    "$@" >/dev/null 2>&1 &
  local tracer=$! child="" kb="" line
  while kill -0 "$tracer" 2>/dev/null; do
    [[ -n $child ]] || child=$(pgrep -P "$tracer" | head -n 1 || true)
    if [[ -n $child ]] && line=$(grep '^VmHWM:' "/proc/$child/status" 2>/dev/null); then
      kb=$(awk '{print $2}' <<<"$line")
    fi
    sleep 0.05
  done
  wait "$tracer" || true
  echo "$kb"
}

# Milliseconds of one run, and its exit status.
timed() {
  local start=$EPOCHREALTIME status=0
  "$@" >/dev/null 2>&1 || status=$?
  local end=$EPOCHREALTIME
  awk -v a="$start" -v b="$end" -v s="$status" 'BEGIN { printf "%.1f %d\n", (b - a) * 1000, s }'
}

lay_rumors() {  # directory: 256 upper-case rumors, so the first step already reads
  local n
  for ((n = 0; n <= 255; n++)); do : >"$1/KALVEX$n.MSG"; done
}
clear_rumors() { rm -f "$1"/KALVEX*.MSG; }
lay_list() {
  local n
  for ((n = 1; n <= 14; n++)); do printf 'one-liner %d\r\n' $n; done >"$1/ZORBAVEN.DAT"
  for ((n = 1; n <= 11; n++)); do : >"$1/QUELTA$n.DAT"; done
}
clear_list() { rm -f "$1"/ZORBAVEN.DAT "$1"/QUELTA*.DAT; }

others_shown=$(sed -e ':a' -e 's/\B[0-9]\{3\}\>/,&/' -e 'ta' <<<"$others_count")
echo
echo "### Peak memory of one run among $others_shown other entries (VmHWM)"
echo
echo "| run | names of the others | peak resident | time |"
echo "|---|---:|---:|---:|"
declare -A peak_max=([60]=0 [255]=0)
peak_row() {  # label, length, kB, ms
  echo "| $1 | $2 bytes | $(awk -v k="$3" 'BEGIN { printf "%.1f MB", k / 1024 }') | $4 ms |"
  if (($3 > peak_max[$2])); then peak_max[$2]=$3; fi
}
for length in 60 255; do
  big=$scratch/big
  rm -rf "$big"
  echo "memory.sh: making $others_shown names of $length bytes" >&2
  others "$big" "$others_count" "$length"
  lay_rumors "$big"
  read -r ms status < <(timed "$bin/kalvex" "$big" 0 255)
  ((status == 0)) || { echo "memory.sh: kalvex ended with $status" >&2; exit 1; }
  clear_rumors "$big"
  lay_rumors "$big"
  kb=$(hwm "$bin/kalvex" "$big" 0 255)
  clear_rumors "$big"
  peak_row "\`kalvex DIR 0 255\`, upper-case names" "$length" "$kb" "$ms"
  lay_list "$big"
  read -r ms status < <(timed "$bin/listtrim" "$big")
  ((status == 0)) || { echo "memory.sh: listtrim ended with $status" >&2; exit 1; }
  clear_list "$big"
  lay_list "$big"
  kb=$(hwm "$bin/listtrim" "$big")
  clear_list "$big"
  peak_row "\`listtrim DIR\`, a full list" "$length" "$kb" "$ms"
  rm -rf "$big"
done

rm -rf "$scratch"
if [[ -n $targets ]]; then
  if ((own_total == 0)); then met=met; else met="**not met**"; fi
  echo "| the programs' own code takes nothing from the heap | $own_total allocations | $met |" \
    >>"$targets"
  for length in 60 255; do
    if ((peak_max[$length] <= peak_limit_kb[$length])); then met=met; else met="**not met**"; fi
    echo "| among $others_shown other entries of $length bytes: a run's peak at most" \
      "$((peak_limit_kb[$length] / 1024)) MB |" \
      "$(awk -v k="${peak_max[$length]}" 'BEGIN { printf "%.1f MB", k / 1024 }') | $met |" \
      >>"$targets"
  done
fi
if ((own_total != 0)); then
  echo "memory.sh: the programs' own code took $own_total allocations from the heap" >&2
  exit 1
fi
