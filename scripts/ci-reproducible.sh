#!/usr/bin/env bash
# Two builds of the same commit give the same bytes: clones the commit checked
# out twice, at paths of different lengths, and runs scripts/release.sh in
# each, one after the other (so at different times), the second with another
# time zone and umask and without the tests. Then every file of the
# two dist/ folders, and the .exe files inside the zips, must be identical;
# where one differs, diffoscope says which member and where. Then, in the
# first clone, the commands of docs/release.md as written there: the sums
# checked, the source tarball made again with git archive, and the amd64
# package rebuilt from the source package alone, each the same bytes as the
# release's. The first build's files are left in dist/, the release of the
# commit.
#
#   scripts/ci-reproducible.sh [--keep]   (--keep leaves the clones in place)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
keep=0
[[ ${1:-} == --keep ]] && keep=1

scripts/ensure-packages.sh reproducible
commit=$(git rev-parse HEAD)
base=$(mktemp -d -t bbs-reproducible.XXXXXX)
cleanup() {
  if ((keep)); then echo "clones kept in $base"; else rm -rf "$base"; fi
}
trap cleanup EXIT

first=$base/a/bbs
second=$base/second-build/somewhere/deeper/bbs-text-tools
for clone in "$first" "$second"; do
  mkdir -p "$(dirname "$clone")"
  git clone -q --no-local --no-checkout "$repo" "$clone"
  git -C "$clone" checkout -q --detach "$commit"
done

# Every command of docs/release.md's examples is one that this script or
# .ci/run runs as written.
missing=0
while IFS= read -r line; do
  if ! grep -qF -- "$line" scripts/ci-reproducible.sh .ci/run; then
    echo "docs/release.md: not run as written by CI: $line"
    missing=1
  fi
done < <(awk '/^```/ { inside = !inside && /^```sh/; next } inside' docs/release.md |
  sed -e 's/ *#.*//' -e '/^$/d')
((missing == 0)) || exit 1

echo "== first build"
start=$SECONDS
(cd "$first" && scripts/release.sh)
echo "first build: $((SECONDS - start)) s"
echo "== second build (another path, time zone and umask; no tests)"
start=$SECONDS
(cd "$second" && umask 002 && TZ=Pacific/Kiritimati scripts/release.sh --no-tests)
echo "second build: $((SECONDS - start)) s"

differ=0
compare() {  # compare NAME FILE-A FILE-B
  if cmp -s "$2" "$3"; then
    echo "same: $1"
  else
    differ=$((differ + 1))
    echo "DIFFERENT: $1 (first differing bytes: $(cmp "$2" "$3" | head -n 1))"
    diffoscope --no-progress --text - "$2" "$3" | head -n 200 || true
  fi
}
names_a=$(cd "$first/dist" && ls | sort)
names_b=$(cd "$second/dist" && ls | sort)
if [[ $names_a != "$names_b" ]]; then
  echo "DIFFERENT: the builds wrote different files:"
  diff <(echo "$names_a") <(echo "$names_b") || true
  differ=$((differ + 1))
fi
for name in $names_a; do
  [[ -e $second/dist/$name ]] && compare "$name" "$first/dist/$name" "$second/dist/$name"
done
# The programs for Windows on their own, out of the zips.
for build in "$first" "$second"; do
  mkdir -p "$build/build/exe"
  unzip -q -o "$build"/dist/*.zip '*.exe' -d "$build/build/exe"
done
for exe in kalvex.exe listtrim.exe; do
  compare "$exe" "$first/build/exe/$exe" "$second/build/exe/$exe"
done

# docs/release.md's checks of a release, in the first clone as written there.
echo "== the checks of docs/release.md"
doc_check() {  # doc_check NAME COMMAND: COMMAND's status counts
  if (cd "$first" && bash -e -c "$2"); then
    echo "same: $1"
  else
    differ=$((differ + 1))
    echo "DIFFERENT: $1"
  fi
}
doc_check "sha256sum -c SHA256SUMS" 'cd dist && sha256sum -c SHA256SUMS'
doc_check "the source tarball made again" '
git archive --format=tar --prefix=bbs-text-tools-1.0.0/ HEAD | gzip -9n >bbs-text-tools-1.0.0.tar.gz
cmp bbs-text-tools-1.0.0.tar.gz dist/bbs-text-tools-1.0.0.tar.gz'
doc_check "the amd64 package rebuilt from the source package" '
mkdir rebuild && cd rebuild
dpkg-source -x ../dist/bbs-text-tools_1.0.0.dsc >/dev/null
cd bbs-text-tools-1.0.0 && DEB_BUILD_OPTIONS="nocheck noautodbgsym" dpkg-buildpackage -us -uc -b >../build.log 2>&1
cmp ../bbs-text-tools_1.0.0_amd64.deb ../../dist/bbs-text-tools_1.0.0_amd64.deb'

# The first build is the release of this commit.
rm -rf "$repo/dist"
cp -a "$first/dist" "$repo/dist"

echo "reproducible: $((differ == 0 ? 1 : 0)) passed, $((differ == 0 ? 0 : 1)) failed"
((differ == 0))
