#!/usr/bin/env bash
# Builds the release of the commit checked out, into dist/:
#
#   <package>_<version>_<arch>.deb      for amd64, arm64, armhf and i386
#   <package>_<version>.dsc             the Debian source package, with
#   <package>_<version>.tar.xz          its native tarball
#   <package>_<version>_windows-x64.zip kalvex.exe, listtrim.exe and their
#                                       texts for Windows (CR LF)
#   <package>-<version>.tar.gz          the source, git archive of the commit
#   SHA256SUMS                          cd dist && sha256sum -c SHA256SUMS
#
# Everything is built from the commit's own files (its git archive, unpacked
# as <package>-<version>, not the working tree). The Debian packages are what
# debian/ makes of that tree: dpkg-buildpackage -S for the source package, and
# dpkg-buildpackage -b -a ARCH for each CPU, with Debian's cross toolchains
# (crossbuild-essential-<arch>) for arm64, armhf and i386. Each build for
# another CPU runs its tests under qemu-user before it is packaged (those that
# trace with strace or mount inside unshare -m skip there, and say why); this
# machine's own build is what scripts/test.sh tests, and scripts/ci-package.sh
# checks its package. The Windows programs are built with MinGW-w64. lintian
# (Debian 12's) finds no error and no warning in any .deb, the .dsc or a
# .changes.
#
# The files depend on the commit alone, not on where or when it is built:
# SOURCE_DATE_EPOCH is the date of debian/changelog's entry (what
# dpkg-buildpackage takes by itself, so a rebuild from the .dsc alone gets the
# same dates), source paths are mapped away (-ffile-prefix-map), the .exe
# files carry no link time, and archives hold their members sorted, with fixed
# times, owners and permissions. The .changes and .buildinfo files, which carry
# the build's own date, and the -dbgsym packages stay out of dist/.
#
#   --no-tests   build and package without running the tests (for a second
#                build that is only compared byte for byte with a first one)
#
# Run as root on Debian 12 (amd64); installs what it needs when it is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

run_tests=1
for arg in "$@"; do
  case $arg in
    --no-tests) run_tests=0 ;;
    *) echo "usage: $0 [--no-tests]" >&2; exit 2 ;;
  esac
done

scripts/ensure-packages.sh release

if [[ $(dpkg --print-architecture) != amd64 ]]; then
  echo "release.sh builds on an amd64 machine" >&2
  exit 1
fi

# ---- What is released ----------------------------------------------------------
commit=$(git rev-parse HEAD)
package=$(sed -n 's/^project(\([^ ]*\) VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
version=$(sed -n 's/^project(\([^ ]*\) VERSION \([0-9.]*\).*/\2/p' CMakeLists.txt)
# A release is made of the project's own version: debian/changelog's newest
# entry names exactly it (a package build accepts the suffixes of Debian's
# rebuilds, such as a binNMU's +b1; a release never carries one).
changelog_version=$(dpkg-parsechangelog -S Version)
if [[ $changelog_version != "$version" ]]; then
  echo "debian/changelog is at $changelog_version, the project at $version:" \
    "add an entry for $version" >&2
  exit 1
fi
SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -S Timestamp)
export SOURCE_DATE_EPOCH
if [[ -n $(git status --porcelain --untracked-files=no) ]]; then
  echo "note: uncommitted changes are not part of the release of $commit" >&2
fi
echo "release: $package $version, commit $commit"

# The same bytes whatever the caller's settings.
export LC_ALL=C.UTF-8 TZ=UTC
umask 022
unset DEB_BUILD_OPTIONS DEB_BUILD_PROFILES MAKEFLAGS

work=$repo/build/release
dist=$repo/dist
rm -rf "$work" "$dist"
mkdir -p "$work" "$dist"
jobs=$(nproc)

# Logs go to a file; shown only when a step fails.
step() {  # step LOG COMMAND...
  local log=$1
  shift
  if ! "$@" >>"$log" 2>&1; then
    tail -n 60 "$log"
    echo "FAILED: $* (whole log: $log)" >&2
    return 1
  fi
}

# ---- Source tarball and source package --------------------------------------------
tree=$package-$version
tarball=$tree.tar.gz
git archive --format=tar --prefix="$tree/" "$commit" | gzip -9n >"$dist/$tarball"
# A tree of its own for each package built from it, all in folders named
# alike, so that no build sees another's leftovers.
unpack() {  # unpack FOLDER: the commit's tree as FOLDER/<package>-<version>
  mkdir -p "$1"
  tar -xzf "$dist/$tarball" -C "$1"
}

echo "source: build"
unpack "$work/source"
(cd "$work/source/$tree" && step "$work/source.log" dpkg-buildpackage -S -us -uc)
cp "$work/source/${package}_$version.dsc" "$work/source/${package}_$version.tar.xz" "$dist/"
echo "source: ${package}_$version.dsc, ${package}_$version.tar.xz"

# ---- Debian packages -------------------------------------------------------------
build_deb() {  # build_deb ARCH
  local arch=$1 log=$work/$1.log start=$SECONDS
  local options="noautodbgsym parallel=$jobs" profiles=()
  # A build for another CPU is tested under qemu-user; this machine's own is
  # what scripts/test.sh tests, and scripts/ci-package.sh checks its package.
  [[ $run_tests == 1 && $arch != amd64 ]] || options+=" nocheck"
  [[ $arch == amd64 ]] || profiles=(-a"$arch" -Pcross)
  unpack "$work/$arch"
  local what="build and tests under qemu-user"
  [[ $options != *nocheck* ]] || what=build
  echo "$arch: $what"
  (cd "$work/$arch/$tree" &&
    DEB_BUILD_OPTIONS=$options step "$log" dpkg-buildpackage -b -us -uc "${profiles[@]}")
  local results=$work/$arch/$tree/debian/test-results.xml
  if [[ $options != *nocheck* ]]; then
    grep -E 'tests passed' "$log" | tail -n 1 | sed "s/^/$arch: /"
    scripts/skipped-tests.sh "$results" | sed "s/^/$arch: /"
  fi
  local deb=${package}_${version}_$arch.deb
  cp "$work/$arch/$deb" "$dist/"
  echo "$arch: $deb, Depends: $(dpkg-deb -f "$dist/$deb" Depends) ($((SECONDS - start)) s)"
  # The runtime libraries as this CPU's own packages, never a cross
  # toolchain's copy of them.
  local names
  names=$(dpkg-deb -f "$dist/$deb" Depends | tr ',' '\n' | awk '{ print $1 }' | sort | paste -sd ' ')
  if [[ $names != "libc6 libgcc-s1 libstdc++6" ]]; then
    echo "$arch: Depends names $names, not libc6, libgcc-s1 and libstdc++6" >&2
    exit 1
  fi
}

for arch in amd64 arm64 armhf i386; do
  build_deb "$arch"
done

# ---- Windows zip -------------------------------------------------------------------
echo "windows: build"
start=$SECONDS
unpack "$work/windows"
src=$work/windows/$tree
win=$work/windows/build
step "$work/windows.log" cmake -S "$src" -B "$win" --toolchain "$src/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DBBS_BUILD_TESTS=OFF -DCMAKE_CXX_FLAGS="-ffile-prefix-map=$src=."
step "$work/windows.log" cmake --build "$win" -j "$jobs"
zipdir=$work/windows/zip
mkdir -p "$zipdir"
for program in kalvex listtrim; do
  x86_64-w64-mingw32-strip --strip-all -o "$zipdir/$program.exe" "$win/bin/$program.exe"
done
# The texts for Windows, kept with CR LF line ends in packaging/windows/, and
# the license given the same line ends.
cp "$src"/packaging/windows/*.txt "$zipdir/"
sed 's/$/\r/' "$src/LICENSE" >"$zipdir/LICENSE.txt"
"$src/packaging/windows/check-texts.sh" "$zipdir"/*.txt
chmod 0644 "$zipdir"/*
find "$zipdir" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
zip_name=${package}_${version}_windows-x64.zip
(cd "$zipdir" && ls | sort | zip -q -X -D -9 "$dist/$zip_name" -@)
echo "windows: $zip_name ($((SECONDS - start)) s)"

# ---- Checks and sums ------------------------------------------------------------------
# lintian on each .changes (the source one with its .dsc, each CPU's with its
# .deb), as an account without privileges when this runs as root, as it asks,
# on copies that account can read. Errors and warnings stop the release; the
# pedantic and informational tags are shown.
lintian_as=()
((EUID != 0)) || lintian_as=(setpriv --reuid=nobody --regid=nogroup --clear-groups
  env HOME=/nonexistent)
lintdir=$(mktemp -d -t bbs-lintian.XXXXXX)
chmod 0755 "$lintdir"
shopt -s nullglob
for folder in source amd64 arm64 armhf i386; do
  cp "$work/$folder"/*.{changes,buildinfo,deb,dsc,tar.xz} "$lintdir/"
done
shopt -u nullglob
chmod -R a+rX "$lintdir"
echo "lintian $(dpkg-query -W -f='${Version}' lintian):"
# debian/control states the Standards-Version of Debian 13 (4.7.2), which
# Debian 12's lintian does not know yet and warns of; Debian 13's lintian
# checks the package against it (scripts/ci-fresh-root.sh debian13).
suppress=()
if dpkg --compare-versions "$(dpkg-query -W -f='${Version}' lintian)" lt 2.117; then
  suppress=(--suppress-tags newer-standards-version)
fi
lint=0
for changes in "$lintdir"/*.changes; do
  out=$(cd "$lintdir" && "${lintian_as[@]}" lintian --fail-on error,warning --pedantic \
    --display-info --tag-display-limit 0 "${suppress[@]}" "$changes" 2>&1) || lint=1
  echo "  $(basename "$changes"): ${out:-no tags}" | sed '2,$s/^/    /'
done
rm -rf "$lintdir"
((lint == 0)) || { echo "lintian found errors or warnings" >&2; exit 1; }

(cd "$dist" && sums=$(ls | sort | xargs sha256sum) && echo "$sums" >SHA256SUMS &&
  sha256sum --quiet -c SHA256SUMS)
echo "dist:"
(cd "$dist" && ls -l --time-style=+ | tail -n +2 | awk '{print "  " $5 "\t" $NF}')
