#!/usr/bin/env bash
# Builds the release of the commit checked out, into dist/:
#
#   <package>_<version>_<arch>.deb      for amd64, arm64, armhf and i386
#   <package>_<version>_windows-x64.zip kalvex.exe, listtrim.exe, README.md,
#                                       LICENSE and the manual pages as text
#   <package>-<version>.tar.gz          the source, git archive of the commit
#   SHA256SUMS                          cd dist && sha256sum -c SHA256SUMS
#
# Everything is built from the commit's own files (its git archive, not the
# working tree), with Debian's toolchains: the cross compilers of
# crossbuild-essential-<arch> for arm64, armhf and i386, MinGW-w64 for
# Windows. Each build for another CPU runs its tests under qemu-user before it
# is packaged (those that trace with strace or mount inside unshare -m skip
# there, and say why). Every .deb passes lintian without an error or a warning.
#
# The files depend on the commit alone, not on where or when it is built:
# SOURCE_DATE_EPOCH is the commit's time, source paths are mapped away
# (-ffile-prefix-map), the .exe files carry no link time, and archives hold
# their members sorted, with fixed times, owners and permissions.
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
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct "$commit")
export SOURCE_DATE_EPOCH
package=$(sed -n 's/^project(\([^ ]*\) VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
version=$(sed -n 's/^project(\([^ ]*\) VERSION \([0-9.]*\).*/\2/p' CMakeLists.txt)
changelog_version=$(dpkg-parsechangelog -l packaging/debian/changelog -S Version)
if [[ $changelog_version != "$version" ]]; then
  echo "packaging/debian/changelog is at $changelog_version, the project at $version:" \
    "add an entry for $version" >&2
  exit 1
fi
if [[ -n $(git status --porcelain --untracked-files=no) ]]; then
  echo "note: uncommitted changes are not part of the release of $commit" >&2
fi
echo "release: $package $version, commit $commit"

# The same bytes whatever the caller's settings.
export LC_ALL=C.UTF-8 TZ=UTC
umask 022

work=$repo/build/release
dist=$repo/dist
rm -rf "$work" "$dist"
mkdir -p "$work" "$dist"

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

# ---- Source tarball ----------------------------------------------------------
tarball=$package-$version.tar.gz
git archive --format=tar --prefix="$package-$version/" "$commit" | gzip -9n >"$dist/$tarball"
tar -xzf "$dist/$tarball" -C "$work"
src=$work/$package-$version
jobs=$(nproc)

# ---- Debian packages -------------------------------------------------------------
# Runs a Debian tool as for a build for ARCH, with every hardening flag.
for_arch() {  # for_arch ARCH COMMAND...
  local arch=$1
  shift
  CC=$(triplet "$arch")-gcc DEB_BUILD_MAINT_OPTIONS=hardening=+all \
    dpkg-architecture -a"$arch" -f -c "$@"
}

triplet() {
  case $1 in
    amd64) echo x86_64-linux-gnu ;;
    arm64) echo aarch64-linux-gnu ;;
    armhf) echo arm-linux-gnueabihf ;;
    i386) echo i686-linux-gnu ;;
  esac
}

build_deb() {  # build_deb ARCH
  local arch=$1 build=$work/$1 log=$work/$1.log
  local toolchain=() flags=()
  [[ $arch == amd64 ]] || toolchain=(--toolchain "$src/cmake/debian-$arch.cmake")
  # Debian's flags for the architecture (hardening, and the source path
  # mapped to "." as the build runs in the source directory), without -g: the
  # programs are stripped.
  local cxxflags cppflags ldflags
  cxxflags=$(cd "$src" && for_arch "$arch" dpkg-buildflags --get CXXFLAGS)
  cppflags=$(cd "$src" && for_arch "$arch" dpkg-buildflags --get CPPFLAGS)
  ldflags=$(cd "$src" && for_arch "$arch" dpkg-buildflags --get LDFLAGS)
  cxxflags=${cxxflags//-g /}
  local start=$SECONDS
  # A build for another CPU is tested under qemu-user; this machine's own is
  # what scripts/test.sh tests, and scripts/ci-package.sh checks its package.
  local tests=OFF
  [[ $run_tests == 0 || $arch == amd64 ]] || tests=ON
  echo "$arch: build"
  step "$log" cmake -S "$src" -B "$build" "${toolchain[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS="$cppflags $cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
    -DBBS_BUILD_TESTS=$tests
  step "$log" cmake --build "$build" -j "$jobs"
  if [[ $tests == ON ]]; then
    echo "$arch: tests under qemu-user"
    step "$log" ctest --test-dir "$build" -j "$jobs" --timeout 300 --output-on-failure \
      --output-junit "$work/$arch-tests.xml"
    grep -E 'tests passed' "$log" | tail -n 1 | sed "s/^/$arch: /"
    "$src/scripts/skipped-tests.sh" "$work/$arch-tests.xml" | sed "s/^/$arch: /"
  fi

  # The package's files, as Debian's helpers would lay them out.
  local top=$work/package-$arch name=$package
  local root=$top/debian/$name
  mkdir -p "$top/debian"
  DESTDIR=$root step "$log" cmake --install "$build" --prefix /usr
  local strip
  strip=$(sed -n 's/^CMAKE_STRIP:FILEPATH=//p' "$build/CMakeCache.txt")
  "$strip" --remove-section=.comment --remove-section=.note --strip-unneeded \
    "$root/usr/bin/kalvex" "$root/usr/bin/listtrim"
  local page
  for page in "$root"/usr/share/man/man1/*.gz; do
    gzip -dc "$page" | gzip -9n >"$page.new"
    mv "$page.new" "$page"
  done
  local doc=$root/usr/share/doc/$name
  mkdir -p "$doc"
  cp "$src/packaging/debian/copyright" "$doc/copyright"
  gzip -9nc "$src/packaging/debian/changelog" >"$doc/changelog.gz"
  find "$root" -type d -exec chmod 0755 {} +
  find "$root" -type f -exec chmod 0644 {} +
  chmod 0755 "$root/usr/bin/kalvex" "$root/usr/bin/listtrim"

  # Depends from dpkg-shlibdeps. The cross toolchain's C library names the
  # package it stands for with its architecture (libc6:arm64), which in a
  # package of that architecture is plain libc6.
  cp "$src/packaging/debian/control" "$src/packaging/debian/changelog" "$top/debian/"
  local libs=()
  [[ $arch == amd64 ]] || libs=(-l"/usr/$(triplet "$arch")/lib")
  (cd "$top" && step "$log" for_arch "$arch" dpkg-shlibdeps "${libs[@]}" -Tdebian/substvars "debian/$name/usr/bin/kalvex" \
    "debian/$name/usr/bin/listtrim")
  sed -i "s/:$arch\b//g" "$top/debian/substvars"
  mkdir -p "$root/DEBIAN"
  (cd "$top" && step "$log" for_arch "$arch" dpkg-gencontrol -p"$name" -Tdebian/substvars -Pdebian/"$name" -fdebian/files)
  (cd "$root" && find usr -type f | sort | xargs md5sum >DEBIAN/md5sums)
  chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"
  find "$root" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

  local deb=${name}_${version}_$arch.deb
  step "$log" dpkg-deb --root-owner-group -Zxz --threads-max=1 --build "$root" "$dist/$deb"
  echo "$arch: $deb, Depends: $(dpkg-deb -f "$dist/$deb" Depends) ($((SECONDS - start)) s)"
}

for arch in amd64 arm64 armhf i386; do
  build_deb "$arch"
done

# ---- Windows zip -------------------------------------------------------------------
echo "windows: build"
start=$SECONDS
win=$work/windows
step "$work/windows.log" cmake -S "$src" -B "$win" --toolchain "$src/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DBBS_BUILD_TESTS=OFF -DCMAKE_CXX_FLAGS="-ffile-prefix-map=$src=."
step "$work/windows.log" cmake --build "$win" -j "$jobs"
zipdir=$work/zip
mkdir -p "$zipdir"
for program in kalvex listtrim; do
  x86_64-w64-mingw32-strip --strip-all -o "$zipdir/$program.exe" "$win/bin/$program.exe"
done
cp "$src/README.md" "$src/LICENSE" "$zipdir/"
# The manual pages as plain text (no overstrikes, no escapes), as a console
# or a text editor on Windows shows them.
for page in kalvex listtrim; do
  groff -man -Tascii -P-cbou "$work/amd64/man/$page.1" >"$zipdir/$page.txt"
done
chmod 0644 "$zipdir"/*
find "$zipdir" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
zip_name=${package}_${version}_windows-x64.zip
(cd "$zipdir" && ls | sort | zip -q -X -D -9 "$dist/$zip_name" -@)
echo "windows: $zip_name ($((SECONDS - start)) s)"

# ---- Checks and sums ------------------------------------------------------------------
# lintian as an account without privileges when this runs as root, as it
# asks, on copies that account can read.
lintian_as=()
((EUID != 0)) || lintian_as=(setpriv --reuid=nobody --regid=nogroup --clear-groups
  env HOME=/nonexistent)
lintdir=$(mktemp -d -t bbs-lintian.XXXXXX)
chmod 0755 "$lintdir"
cp "$dist"/*.deb "$lintdir/"
echo "lintian $(dpkg-query -W -f='${Version}' lintian):"
lint=0
for deb in "$lintdir"/*.deb; do
  out=$(cd "$lintdir" && "${lintian_as[@]}" lintian --fail-on error,warning \
    --tag-display-limit 0 "$deb" 2>&1) || lint=1
  echo "  $(basename "$deb"): ${out:-no errors, no warnings}"
done
rm -rf "$lintdir"
((lint == 0)) || { echo "lintian found errors or warnings" >&2; exit 1; }

(cd "$dist" && sums=$(ls | sort | xargs sha256sum) && echo "$sums" >SHA256SUMS &&
  sha256sum --quiet -c SHA256SUMS)
echo "dist:"
(cd "$dist" && ls -l --time-style=+ | tail -n +2 | awk '{print "  " $5 "\t" $NF}')
