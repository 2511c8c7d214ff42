#!/usr/bin/env bash
# The README's set-up on a minimal Debian: builds a root with debootstrap
# (--variant=minbase, from the mirror this machine's apt uses) plus git, and
# in copies of it, each with the commit under test cloned into it, as root,
# with no terminal and no standard input:
#   - the README's line that builds and installs the Debian package from a
#     clone (apt-get build-dep and dpkg-buildpackage with the nocheck profile,
#     then apt-get install), so that debian/control's Build-Depends is proven
#     complete; then checks what it installed (both programs, no unit
#     enabled by the package). In Debian 13 also: that release's lintian on
#     the build's .changes and on a source package made there (--pedantic;
#     only the tags docs/release.md lists may show), the package's autopkgtest on the installed package (the
#     null runner, in the root), and a binNMU of it (1.0.0+b1) built;
#   - scripts/demo.sh and then scripts/test.sh, which install everything else
#     they need themselves, in a clone at a path of its own: under /srv in
#     Debian 12, where a sysop keeps it, and one with a space in Debian 13.
#
#   scripts/ci-fresh-root.sh [ROOT]
#     debian12        Debian 12 (bookworm) amd64, the package and the tests (the default)
#     debian13        Debian 13 (trixie) amd64, the same and the checks above
#     debian12-i386   Debian 12 i386, a native 32-bit root: the two commands alone
#
# The copies share apt's folder of downloaded packages, so a package is
# fetched once.
#
# It all happens in a mount and PID namespace of its own, on a tmpfs mounted
# there: each root bind-mounted onto itself (so that unshare -m works inside),
# /proc, /sys, /dev and /dev/pts mounted in it, all unmounted on the way out
# and gone with the namespace in any case, and every process left inside
# ended with it. Nothing is left on disk.
#
# With BBS_CI_CACHE naming a folder (.ci/run makes one for its run), each
# root's tar is kept there (debian12-minbase-git.tar, debian13-minbase-git.tar,
# debian12-i386-minbase-git.tar) and a later step of the same run starts from
# it; without, the root is built afresh each time.
# Run as root. FRESH_ROOT_MINUTES bounds the whole run (default 40).
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ ${1:-} == --inside ]]; then
  # In the new namespaces, on a tmpfs that goes with them: the root (from the
  # cached tar, or made and then cached when the tar is named but missing),
  # a copy of it for the package, the commit cloned into each, the mounts,
  # the commands, and everything unmounted on the way out.
  scratch=$2 sources=$3 tarball=$4 suite=$5 arch=$6 package=$7 project=$8 commit=$9
  install_line=${10}
  unmount() { umount -R "$scratch" 2>/dev/null || umount -R -l "$scratch" 2>/dev/null || true; }
  trap unmount EXIT
  mount -t tmpfs -o size=8g,mode=755 fresh-root "$scratch"
  root=$scratch/root
  mkdir "$root"
  if [[ -z $tarball || ! -s $tarball ]]; then
    made=$SECONDS
    mirror=$(awk -v suite="$suite" '$2 == suite { print $1; exit }' "$sources")
    log=$scratch/debootstrap.log
    if ! debootstrap --arch="$arch" --variant=minbase --include=git "$suite" "$root" "$mirror" \
      </dev/null >"$log" 2>&1; then
      tail -n 30 "$log"
      echo "ci-fresh-root: debootstrap failed" >&2
      exit 1
    fi
    # The same suites as this machine's apt, updates and security included.
    awk '{ print "deb", $1, $2, "main" }' "$sources" >"$root/etc/apt/sources.list"
    rm -f "$root"/var/cache/apt/archives/*.deb
    if [[ -n $tarball ]]; then
      tar --numeric-owner --xattrs --xattrs-include='*' -C "$root" -cf "$tarball.part" .
      mv "$tarball.part" "$tarball"
    fi
    echo "fresh root: made in $((SECONDS - made)) s"
  else
    tar --numeric-owner --xattrs --xattrs-include='*' -C "$root" -xpf "$tarball"
    echo "fresh root: from the tar made earlier in this run"
  fi
  # The copy for the package, taken before anything is installed in either.
  [[ $package == none ]] || cp -a "$root" "$scratch/package-root"
  mkdir -p "$scratch/apt-archives/partial"

  # enter ROOT CLONE COMMAND: the commit cloned into ROOT at CLONE, ROOT's
  # mounts, COMMAND run by bash in the clone inside it, with a clean
  # environment.
  enter() {
    local root=$1 clone=$2 command=$3
    mkdir -p "$(dirname "$root$clone")"
    git clone -q --no-hardlinks "$PWD" "$root$clone"
    git -C "$root$clone" checkout -q --detach "$commit"
    mountpoint -q "$root" || mount --bind "$root" "$root"
    mountpoint -q "$root/proc" || {
      mount -t proc proc "$root/proc"
      mount -t sysfs sysfs "$root/sys" 2>/dev/null || mount --rbind /sys "$root/sys"
      mount --bind /dev "$root/dev"
      mount --bind /dev/pts "$root/dev/pts"
      if mountpoint -q /dev/shm; then mount --bind /dev/shm "$root/dev/shm"; fi
      mount --bind "$scratch/apt-archives" "$root/var/cache/apt/archives"
    }
    setsid -w chroot "$root" /usr/bin/env -i HOME=/root \
      PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      ${http_proxy:+http_proxy=$http_proxy} ${https_proxy:+https_proxy=$https_proxy} \
      bash -c "cd \"\$1\" && $command" fresh-root "$clone" </dev/null
  }
  status=0

  if [[ $package != none ]]; then
    # The Debian package, built and installed by the README's line for it.
    ran=$SECONDS
    echo "fresh root: $install_line"
    # What it installed: both programs, and none of the package's units
    # enabled (no link to one under /etc/systemd).
    cat >"$scratch/package-root/root/installed.sh" <<'CHECK'
test -x /usr/bin/kalvex && test -x /usr/bin/listtrim || { echo "programs not installed"; exit 1; }
dpkg-query -W -f='fresh root: installed ${Package} ${Version}, Depends: ${Depends}\n' bbs-text-tools
for unit in $(dpkg -L bbs-text-tools | sed -n 's|^/usr/lib/systemd/system/||p'); do
  if [ -n "$(find /etc/systemd -name "$unit" 2>/dev/null)" ]; then
    echo "the package enabled $unit on install"
    exit 1
  fi
done
CHECK
    # This release's lintian on the build's .changes, as an account of its
    # own; the autopkgtest of the installed package; a binNMU built (without
    # the tests) and the version check of the tests run on its changelog.
    cat >"$scratch/package-root/root/release-checks.sh" <<'CHECK'
set -e
ran=$SECONDS
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq lintian autopkgtest >/dev/null
echo "fresh root: lintian and autopkgtest installed in $((SECONDS - ran)) s"
ran=$SECONDS
dpkg-buildpackage -us -uc -S -Pnocheck >/root/source.log 2>&1 ||
  { tail -n 40 /root/source.log; echo "fresh root: the source package failed"; exit 1; }
useradd --system --create-home --home-dir /var/lib/lint lint
mkdir /var/lib/lint/check && cp ../*.changes ../*.buildinfo ../*.deb ../*.dsc ../*.tar.xz \
  /var/lib/lint/check/ && chmod -R a+rX /var/lib/lint/check
tags=$(cd /var/lib/lint/check && setpriv --reuid=lint --regid=lint --clear-groups \
  env HOME=/var/lib/lint lintian --pedantic --display-info --tag-display-limit 0 \
  --fail-on error,warning ./*_amd64.changes ./*_source.changes 2>&1) || { echo "$tags"; echo "fresh root: lintian failed"; exit 1; }
echo "fresh root: lintian $(dpkg-query -W -f='${Version}' lintian) --pedantic --display-info (in $((SECONDS - ran)) s): ${tags:-no tags}"
unlisted=$(printf '%s\n' "$tags" | sed -n 's/^[IP]: [^:]*: \([^ ]*\).*/\1/p' | sort -u |
  while read -r tag; do grep -q -- "\`$tag\`" docs/release.md || echo "$tag"; done)
if [ -n "$unlisted" ]; then echo "fresh root: tags docs/release.md does not list: $unlisted"; exit 1; fi
ran=$SECONDS
autopkgtest --quiet ../bbs-text-tools_*.deb ./ -- null >/root/autopkgtest.log 2>&1 ||
  { tail -n 40 /root/autopkgtest.log; echo "fresh root: autopkgtest failed"; exit 1; }
echo "fresh root: autopkgtest (in $((SECONDS - ran)) s): $(grep -E '^[a-z]+ +(PASS|FAIL|SKIP)' /root/autopkgtest.log | tr -s ' ' | paste -sd ';')"
ran=$SECONDS
version=$(dpkg-parsechangelog -S Version)
{ printf 'bbs-text-tools (%s+b1) unstable; urgency=medium, binary-only=yes\n\n' "$version"
  printf '  * Binary-only non-maintainer upload for %s; no source changes.\n' "$(dpkg --print-architecture)"
  printf '  * Rebuild.\n\n -- Rebuilder <rebuilder@example.org>  %s\n\n' "$(date -R)"
  cat debian/changelog; } >debian/changelog.new
mv debian/changelog.new debian/changelog
project=$(sed -n 's/^project([^ ]* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
cmake -DCHANGELOG=debian/changelog -DVERSION="$project" -P tests/packaging/changelog_version.cmake
DEB_BUILD_OPTIONS="nocheck noautodbgsym" dpkg-buildpackage -us -uc -B -Pnocheck >/root/binnmu.log 2>&1 ||
  { tail -n 40 /root/binnmu.log; echo "fresh root: the binNMU failed"; exit 1; }
echo "fresh root: binNMU built (in $((SECONDS - ran)) s): $(cd .. && ls bbs-text-tools_*+b1_*.deb)"
CHECK
    checks='bash /root/installed.sh'
    [[ $package != release-checks ]] || checks+=' && bash /root/release-checks.sh'
    # Its output is shown when it fails; the checks' lines always.
    log=$scratch/package.log
    enter "$scratch/package-root" /root/bbs-text-tools "$install_line && $checks" >"$log" 2>&1 ||
      status=$?
    if ((status != 0)); then tail -n 80 "$log"; else grep '^fresh root: ' "$log" || true; fi
    echo "fresh root: the package's line and checks took $((SECONDS - ran)) s (exit status $status)"
    umount -R "$scratch/package-root"
    rm -rf "$scratch/package-root"
    ((status == 0)) || exit "$status"
  fi

  # The README's first two commands.
  ran=$SECONDS
  echo "fresh root: demo.sh and test.sh in $project"
  enter "$root" "$project" 'scripts/demo.sh && scripts/test.sh' || status=$?
  echo "fresh root: demo.sh and test.sh inside took $((SECONDS - ran)) s"
  exit "$status"
fi

case ${1:-debian12} in
  debian12) suite=bookworm arch=amd64 package=package project=/srv/project ;;
  debian13) suite=trixie arch=amd64 package=release-checks project="/opt/bbs text tools" ;;
  debian12-i386) suite=bookworm arch=i386 package=none project=/usr/local/src/bbs-text-tools ;;
  *)
    echo "usage: $0 [debian12|debian13|debian12-i386]" >&2
    exit 64
    ;;
esac
name=${1:-debian12}

if ((EUID != 0)); then
  echo "ci-fresh-root: needs root (debootstrap, chroot, mounts)" >&2
  exit 1
fi
scripts/ensure-packages.sh fresh-root
start=$SECONDS

# The Debian sources this machine's apt uses: "URI SUITE" for each deb entry
# of a Debian 12 suite, from one-line and deb822 files alike; for Debian 13
# the same mirrors with the suites' names of that release.
debian_sources() {
  local files=()
  [[ -f /etc/apt/sources.list ]] && files+=(/etc/apt/sources.list)
  files+=(/etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources)
  local f
  for f in "${files[@]}"; do
    [[ -f $f ]] || continue
    case $f in
      *.list)
        sed -e 's/#.*//' -e 's/\[[^]]*\]//' "$f" | awk '$1 == "deb" && NF >= 3 { print $2, $3 }'
        ;;
      *.sources)
        awk '
          function flush(   i, j, u, s) {
            if (deb && enabled) {
              split(uris, u, " "); split(suites, s, " ")
              for (i in u) for (j in s) print u[i], s[j]
            }
            deb = 0; enabled = 1; uris = ""; suites = ""
          }
          BEGIN { enabled = 1 }
          /^[ \t]*#/ { next }
          /^[ \t]*$/ { flush(); next }
          tolower($1) == "types:" { for (i = 2; i <= NF; i++) if ($i == "deb") deb = 1 }
          tolower($1) == "uris:" { for (i = 2; i <= NF; i++) uris = uris " " $i }
          tolower($1) == "suites:" { for (i = 2; i <= NF; i++) suites = suites " " $i }
          tolower($1) == "enabled:" && tolower($2) == "no" { enabled = 0 }
          END { flush() }
        ' "$f"
        ;;
    esac
  done | awk '$2 ~ /^bookworm(-updates|-security)?$/' | sed "s/ bookworm/ $suite/" | sort -u
}
sources=$(debian_sources)
mirror=$(awk -v suite="$suite" '$2 == suite { print $1; exit }' <<<"$sources")
if [[ -z $mirror ]]; then
  echo "ci-fresh-root: no Debian 12 (bookworm) source in this machine's apt sources" >&2
  exit 1
fi
echo "fresh root: $name ($suite, $arch) minbase from $mirror"

# ---- The run, in namespaces of its own ---------------------------------------------
work=$(mktemp -d)
printf '%s\n' "$sources" >"$work/sources"
mkdir "$work/tmpfs"
cleanup() {
  # The mounts lived in the namespace, which is gone; only plain files are left.
  if grep -qF " $work/" /proc/self/mountinfo; then
    echo "ci-fresh-root: something is still mounted under $work; left in place" >&2
    return
  fi
  rm -rf "$work"
}
trap cleanup EXIT
tarball=${BBS_CI_CACHE:+$BBS_CI_CACHE/$name-minbase-git.tar}

# The README's line that builds and installs the package from a clone, as
# written there (what follows it on its line in a code block, a comment, runs
# as one).
install_line=$(grep -m 1 -o 'apt-get build-dep .*' README.md | sed 's/`.*//' || true)
if [[ -z $install_line ]]; then
  echo "ci-fresh-root: README.md has no line with 'apt-get build-dep'" >&2
  exit 1
fi
minutes=${FRESH_ROOT_MINUTES:-40}
status=0
timeout --kill-after=30 "$((minutes * 60))" \
  unshare --mount --propagation private --pid --fork --kill-child \
  "$PWD/scripts/ci-fresh-root.sh" --inside "$work/tmpfs" "$work/sources" "$tarball" \
  "$suite" "$arch" "$package" "$project" "$(git rev-parse HEAD)" "$install_line" || status=$?
if ((status == 124)); then
  echo "ci-fresh-root: stopped after $minutes minutes" >&2
fi
echo "fresh root: $name: $((SECONDS - start)) s in all; exit status $status"
exit "$status"
