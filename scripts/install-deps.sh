#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need that a fresh
# machine lacks. Safe to run again; does nothing when all are present.
set -euo pipefail
packages=(cmake g++ googletest libgtest-dev libgmock-dev libvterm-dev strace util-linux e2fsprogs mount)
# The emulator and the assembler of its test programs, for the tests beside DOSBox.
packages+=(dosbox nasm)
"$(dirname "$0")"/ensure-packages.sh "${packages[@]}"
