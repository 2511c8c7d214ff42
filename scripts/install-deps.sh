#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need that a fresh
# machine lacks. Safe to run again; does nothing when all are present.
set -euo pipefail
packages=(cmake g++ googletest libgtest-dev libgmock-dev libvterm-dev strace util-linux e2fsprogs mount)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
