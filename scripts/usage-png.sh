#!/usr/bin/env bash
# Regenerates docs/usage-screen.png from the real program: kalvex without
# arguments runs on an 80x25 pseudo-terminal, libvterm interprets what it
# draws, and tools/usage-png renders the cells with the PC's palette and a
# VGA console font.
#
#   scripts/usage-png.sh [OUTPUT.png]
#
# Needs cmake, g++, libvterm-dev and zlib1g-dev (installed when missing) and
# the console font Uni2-VGA16 from Debian's console-setup-linux (taken from
# the package without installing it when it is not on the machine).
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs/usage-screen.png}
build=build/usage-png

scripts/ensure-packages.sh docs

font_name=Uni2-VGA16.psf.gz
font=/usr/share/consolefonts/$font_name
if [[ ! -r $font ]]; then
  font=$PWD/$build/fonts/$font_name
  if [[ ! -r $font ]]; then
    mkdir -p "$build/fonts"
    fetch=$(mktemp -d)
    (cd "$fetch" && { apt-get download -qq console-setup-linux 2>/dev/null ||
      { apt-get update -qq && apt-get download -qq console-setup-linux; }; })
    dpkg-deb --fsys-tarfile "$fetch"/console-setup-linux_*.deb |
      tar -xO "./usr/share/consolefonts/$font_name" >"$font.part"
    mv "$font.part" "$font"
    rm -rf "$fetch"
  fi
fi

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBBS_BUILD_TESTS=OFF -DBBS_BUILD_TOOLS=ON >/dev/null
cmake --build "$build" -j4 --target kalvex usage_png >/dev/null
mkdir -p "$(dirname "$out")"
"$build/bin/usage_png" --font "$font" --out "$out" --columns 80 --rows 25 -- "$build/bin/kalvex"
