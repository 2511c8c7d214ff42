#!/usr/bin/env bash
# Installs the Debian packages of the named groups of scripts/packages.txt (or
# single packages listed there) that are not installed yet; does nothing when
# all are present. "all" names every group. Never asks anything: it runs the
# same with no terminal and no standard input.
#   scripts/ensure-packages.sh GROUP|PACKAGE...
#   scripts/ensure-packages.sh --list GROUP|PACKAGE...   (prints the packages)
set -euo pipefail
list_file=$(dirname "$0")/packages.txt
list_only=false
if [[ ${1:-} == --list ]]; then
  list_only=true
  shift
fi

declare -A groups=()
order=()
while read -r line; do
  line=${line%%#*}
  [[ $line == *:* ]] || continue
  name=${line%%:*}
  name=${name//[[:space:]]/}
  [[ -v groups[$name] ]] || order+=("$name")
  groups[$name]+=" ${line#*:}"
done <"$list_file"

declare -A listed=() seen=()
for name in "${order[@]}"; do
  for p in ${groups[$name]}; do [[ $p == @* ]] || listed[$p]=1; done
done

packages=()
add() {  # add GROUP|PACKAGE: appends its packages, each once
  local item=$1 p
  if [[ -v groups[$item] ]]; then
    for p in ${groups[$item]}; do add "${p#@}"; done
  elif [[ -v listed[$item] ]]; then
    [[ -v seen[$item] ]] || packages+=("$item")
    seen[$item]=1
  else
    echo "ensure-packages: '$item' is neither a group nor a package of scripts/packages.txt;" \
      "add it there" >&2
    exit 2
  fi
}
for item in "$@"; do
  if [[ $item == all ]]; then
    for name in "${order[@]}"; do add "$name"; done
  else
    add "$item"
  fi
done

if $list_only; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
((${#missing[@]})) || exit 0
if ((EUID != 0)); then
  echo "ensure-packages: missing Debian packages: ${missing[*]}; run as root, or install them" >&2
  exit 1
fi
echo "ensure-packages: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
log=$(mktemp)
trap 'rm -f "$log"' EXIT
apt() {  # apt-get without questions, its output shown only when it fails
  if ! apt-get -y -q -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold \
    "$@" </dev/null >"$log" 2>&1; then
    cat "$log" >&2
    echo "ensure-packages: apt-get $* failed" >&2
    exit 1
  fi
}
apt update
apt install --no-install-recommends "${missing[@]}"
