#!/usr/bin/env bash
# Installs the release's Debian package (dist/, or the .deb named) with dpkg,
# runs both programs from their installed paths on a copy of the sample text
# directory, checks and lints the installed manual pages, runs the package's
# autopkgtest (debian/tests/installed) on it, and removes the package again.
#   scripts/ci-package.sh [DEB]
#
# Run as root on a Debian machine. Refuses to run when the package is already
# installed, so it never removes an installation it did not make.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD

# The man page tools.
scripts/ensure-packages.sh package

passed=0
failed=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $what"
  fi
}

# ---- The package -------------------------------------------------------------
# The release's amd64 package (scripts/release.sh writes it), or the one named.
project_version=$(sed -n 's/^project([^ ]* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
deb=${1:-dist/bbs-text-tools_${project_version}_amd64.deb}
if [[ ! -f $deb ]]; then
  echo "no $deb: scripts/release.sh writes it" >&2
  exit 1
fi
package=$(dpkg-deb -f "$deb" Package)
version=$(dpkg-deb -f "$deb" Version)
depends=$(dpkg-deb -f "$deb" Depends)
echo "package: $deb ($package $version)"
echo "depends: $depends"

check "package version is the project version" test "$version" = "$project_version"
# The C and C++ libraries, as dpkg-shlibdeps finds them: the package links
# the C++ library and GCC's support library as shared libraries.
only_runtime() {
  local dep name
  IFS=',' read -ra deps <<<"$1"
  for dep in "${deps[@]}"; do
    name=$(awk '{print $1}' <<<"$dep")
    case $name in libc6 | libstdc++6 | libgcc-s1) ;; *) return 1 ;; esac
  done
  [[ $1 == *libstdc++6* ]]
}
check "depends on the C and C++ libraries only" only_runtime "$depends"

# ---- Install -------------------------------------------------------------------
if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
  echo "$package is installed already; remove it first (dpkg -r $package)" >&2
  exit 1
fi
work=$(mktemp -d)
cleanup() {
  dpkg -r "$package" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
dpkg -i "$deb" >/dev/null

kalvex=/usr/bin/kalvex
listtrim=/usr/bin/listtrim
check "kalvex installed" test -x "$kalvex"
check "listtrim installed" test -x "$listtrim"

# ---- Manual pages ------------------------------------------------------------------
for page in kalvex listtrim; do
  path=$(man -w "$page" 2>/dev/null || true)
  check "man -w $page finds /usr/share/man/man1/$page.1.gz" \
    test "$path" = "/usr/share/man/man1/$page.1.gz"
  check "$page(1) shows version $version" \
    grep -q "bbs-text-tools $version" <(zcat "/usr/share/man/man1/$page.1.gz")
  lint=$(mandoc -Tlint -W warning "/usr/share/man/man1/$page.1.gz" 2>&1 || true)
  [[ -z $lint ]] || echo "$lint"
  check "$page(1) passes mandoc -Tlint -W warning" test -z "$lint"
  lint=$(zcat "/usr/share/man/man1/$page.1.gz" | groff -ww -z -man 2>&1 || true)
  [[ -z $lint ]] || echo "$lint"
  check "$page(1) passes groff -ww -z" test -z "$lint"
done

# ---- Both programs on a copy of the sample directory ---------------------------
samples=$source_dir/samples/text
text=$work/text
cp -r "$samples" "$text"

# Runs a program with no controlling terminal and captures its exit status and
# standard output.
run() {
  status=0
  setsid -w "$@" >"$work/out" 2>"$work/err" </dev/null || status=$?
}
same() { cmp -s "$1" "$2"; }

run "$listtrim" "$text"
check "listtrim: exit 0" test "$status" -eq 0
check "listtrim: writes nothing" test ! -s "$work/out" -a ! -s "$work/err"
check "listtrim: new list is old lines 1 and 3 to 12" \
  same "$text/ZORBAVEN.DAT" <(sed -n '1p;3,12p' "$samples/ZORBAVEN.DAT")
moved=0
for n in $(seq 1 10); do
  same "$text/QUELTA$n.DAT" "$samples/QUELTA$((n + 1)).DAT" || moved=1
done
check "listtrim: companion files 2 to 11 moved down" test "$moved" -eq 0
check "listtrim: QUELTA11.DAT and the temporary gone" \
  test ! -e "$text/QUELTA11.DAT" -a ! -e "$text/zoRbaven.tmp"

run "$kalvex" "$text" 3 10
check "kalvex: exit 0" test "$status" -eq 0
check "kalvex: writes nothing" test ! -s "$work/out" -a ! -s "$work/err"
moved=0
for n in 0 1 2; do same "$text/kalvex$n.msg" "$samples/kalvex$n.msg" || moved=1; done
for n in $(seq 3 9); do same "$text/kalvex$n.msg" "$samples/kalvex$((n + 1)).msg" || moved=1; done
check "kalvex: rumors 4 to 10 moved down over 3" test "$moved" -eq 0
check "kalvex: kalvex10.msg gone" test ! -e "$text/kalvex10.msg"

run "$kalvex"
check "kalvex without arguments: exit 0, nothing on standard output" \
  test "$status" -eq 0 -a ! -s "$work/out" -a ! -s "$work/err"

# A second listtrim finds no QUELTA11.DAT to move: the report line, exactly.
run "$listtrim" "$text"
check "listtrim again: exit 2" test "$status" -eq 2
check "listtrim again: the 33-byte report line" \
  same "$work/out" <(printf 'Runtime error 002 at 0001:0020.\r\n')

run "$kalvex" "$work/absent" 3 10
check "kalvex on a missing directory: exit 3" test "$status" -eq 3
check "kalvex on a missing directory: its report line" \
  same "$work/out" <(printf 'Runtime error 003 at 0001:0030.\r\n')

# ---- The package's autopkgtest, on this machine -------------------------------------
mkdir "$work/autopkgtest"
check "debian/tests/installed passes" \
  env AUTOPKGTEST_TMP="$work/autopkgtest" debian/tests/installed

# ---- Remove --------------------------------------------------------------------------
dpkg -r "$package" >/dev/null
check "programs removed" test ! -e "$kalvex" -a ! -e "$listtrim"
pages_gone() { [[ $(man -w kalvex listtrim 2>/dev/null || true) != */usr/share/man/* ]]; }
check "manual pages removed" pages_gone

echo "package: $passed passed, $failed failed"
((failed == 0))
