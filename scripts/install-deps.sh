#!/usr/bin/env bash
# Installs the Debian packages that a fresh machine lacks, from the one list in
# scripts/packages.txt: by default what the build and the test suite need (the
# "test" group); name other groups, or "all" for everything every script of
# the project uses. Safe to run again; does nothing when all are present.
#   scripts/install-deps.sh [GROUP...]
set -euo pipefail
(($#)) || set -- test
"$(dirname "$0")"/ensure-packages.sh "$@"
