#!/usr/bin/env bash
# Counts what whole runs take from the heap, under valgrind's memcheck, and
# where: before main (the C++ runtime), inside the host layer (every call of
# the host interface, host/host.h, with all it calls), and in the programs'
# own code (core, rumor, oneliner: whatever main takes outside host calls).
# An empty C++ program, linked like the programs, is the baseline. With a
# third argument, appends the row of the heap target (the programs' own code
# takes nothing) to that file, as purge_bench writes its targets.
#   bench/memory.sh BIN-DIRECTORY SCRATCH-DIRECTORY [TARGETS-FILE]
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
rm -rf "$scratch"
if [[ -n $targets ]]; then
  if ((own_total == 0)); then met=met; else met="**not met**"; fi
  echo "| the programs' own code takes nothing from the heap | $own_total allocations | $met |" \
    >>"$targets"
fi
if ((own_total != 0)); then
  echo "memory.sh: the programs' own code took $own_total allocations from the heap" >&2
  exit 1
fi
