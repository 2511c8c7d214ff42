#!/usr/bin/env bash
# The README's set-up on a minimal Debian 12: builds a root with debootstrap
# (--variant=minbase, bookworm, from the package source this machine's apt
# uses) plus git, and in two copies of it, each with the commit under test
# cloned into it, as root, with no terminal and no standard input:
#   - the README's line that builds and installs the Debian package from a
#     clone (apt-get build-dep, then dpkg-buildpackage without the tests, then
#     apt-get install), so that debian/control's Build-Depends is proven
#     complete; then checks what it installed (both programs, no unit
#     enabled by the package);
#   - scripts/demo.sh and then scripts/test.sh, which install everything else
#     they need themselves.
# The two copies share apt's folder of downloaded packages, so a package is
# fetched once.
#
# It all happens in a mount and PID namespace of its own, on a tmpfs mounted
# there: each root bind-mounted onto itself (so that unshare -m works inside),
# /proc, /sys, /dev and /dev/pts mounted in it, all unmounted on the way out
# and gone with the namespace in any case, and every process left inside
# ended with it. Nothing is left on disk.
#
# With BBS_CI_CACHE naming a folder (.ci/run makes one for its run), the root's
# tar is kept there and a later step of the same run starts from it; without,
# the root is built afresh each time.
#   scripts/ci-fresh-root.sh
# Run as root. FRESH_ROOT_MINUTES bounds the whole run (default 40).
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ ${1:-} == --inside ]]; then
  # In the new namespaces, on a tmpfs that goes with them: the root (from the
  # cached tar, or made and then cached when the tar is named but missing),
  # a copy of it for the package, the commit cloned into each, the mounts,
  # the commands, and everything unmounted on the way out.
  scratch=$2 sources=$3 tarball=$4 project=$5 commit=$6 install_line=$7
  unmount() { umount -R "$scratch" 2>/dev/null || umount -R -l "$scratch" 2>/dev/null || true; }
  trap unmount EXIT
  mount -t tmpfs -o size=8g,mode=755 fresh-root "$scratch"
  root=$scratch/root
  mkdir "$root"
  if [[ -z $tarball || ! -s $tarball ]]; then
    made=$SECONDS
    mirror=$(awk '$2 == "bookworm" { print $1; exit }' "$sources")
    log=$scratch/debootstrap.log
    if ! debootstrap --variant=minbase --include=git bookworm "$root" "$mirror" \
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
  cp -a "$root" "$scratch/package-root"
  mkdir -p "$scratch/apt-archives/partial"

  # enter ROOT COMMAND: the commit cloned into ROOT, ROOT's mounts, COMMAND
  # run by bash in the clone inside it, with a clean environment.
  enter() {
    local root=$1 command=$2
    git clone -q --no-hardlinks "$PWD" "$root$project"
    git -C "$root$project" checkout -q --detach "$commit"
    mount --bind "$root" "$root"
    mount -t proc proc "$root/proc"
    mount -t sysfs sysfs "$root/sys" 2>/dev/null || mount --rbind /sys "$root/sys"
    mount --bind /dev "$root/dev"
    mount --bind /dev/pts "$root/dev/pts"
    if mountpoint -q /dev/shm; then mount --bind /dev/shm "$root/dev/shm"; fi
    mount --bind "$scratch/apt-archives" "$root/var/cache/apt/archives"
    setsid -w chroot "$root" /usr/bin/env -i HOME=/root \
      PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      ${http_proxy:+http_proxy=$http_proxy} ${https_proxy:+https_proxy=$https_proxy} \
      bash -c "cd \"\$1\" && $command" fresh-root "$project" </dev/null
  }
  status=0

  # The Debian package, built and installed by the README's line for it.
  ran=$SECONDS
  echo "fresh root: $install_line"
  # What it installed: both programs, and none of the package's units
  # enabled (no link to one under /etc/systemd).
  cat >"$scratch/package-root/root/installed.sh" <<'CHECK'
test -x /usr/bin/kalvex && test -x /usr/bin/listtrim || { echo "programs not installed"; exit 1; }
dpkg-query -W -f='fresh root: installed ${Package} ${Version}, Depends: ${Depends}\n' bbs-text-tools
for unit in $(dpkg -L bbs-text-tools | sed -n 's|^/lib/systemd/system/||p'); do
  if [ -n "$(find /etc/systemd -name "$unit" 2>/dev/null)" ]; then
    echo "the package enabled $unit on install"
    exit 1
  fi
done
CHECK
  # Its output is shown when it fails; the check's lines always.
  log=$scratch/package.log
  enter "$scratch/package-root" "$install_line && bash /root/installed.sh" >"$log" 2>&1 ||
    status=$?
  if ((status != 0)); then tail -n 80 "$log"; else grep '^fresh root: ' "$log" || true; fi
  echo "fresh root: the package's line took $((SECONDS - ran)) s (exit status $status)"
  umount -R "$scratch/package-root"
  rm -rf "$scratch/package-root"
  ((status == 0)) || exit "$status"

  # The README's first two commands.
  ran=$SECONDS
  enter "$root" 'scripts/demo.sh && scripts/test.sh' || status=$?
  echo "fresh root: demo.sh and test.sh inside took $((SECONDS - ran)) s"
  exit "$status"
fi

if ((EUID != 0)); then
  echo "ci-fresh-root: needs root (debootstrap, chroot, mounts)" >&2
  exit 1
fi
scripts/ensure-packages.sh fresh-root
start=$SECONDS

# The Debian 12 sources this machine's apt uses: "URI SUITE" for each deb
# entry of a bookworm suite, from one-line and deb822 files alike.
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
  done | awk '$2 ~ /^bookworm(-updates|-security)?$/' | sort -u
}
sources=$(debian_sources)
mirror=$(awk '$2 == "bookworm" { print $1; exit }' <<<"$sources")
if [[ -z $mirror ]]; then
  echo "ci-fresh-root: no Debian 12 (bookworm) source in this machine's apt sources" >&2
  exit 1
fi
echo "fresh root: Debian 12 minbase from $mirror"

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
tarball=${BBS_CI_CACHE:+$BBS_CI_CACHE/debian12-minbase-git.tar}

# The README's line that builds and installs the package from a clone, as
# written there (what follows it on its line in a code block, a comment, runs
# as one).
install_line=$(grep -m 1 -o 'apt-get build-dep .*' README.md | sed 's/`.*//' || true)
if [[ -z $install_line ]]; then
  install_line='apt-get build-dep -y ./ && DEB_BUILD_OPTIONS=nocheck dpkg-buildpackage -us -uc -b && apt-get install -y ../bbs-text-tools_*.deb'
  echo "note: README.md has no line with 'apt-get build-dep'; running the agreed one" >&2
fi
minutes=${FRESH_ROOT_MINUTES:-40}
status=0
timeout --kill-after=30 "$((minutes * 60))" \
  unshare --mount --propagation private --pid --fork --kill-child \
  "$PWD/scripts/ci-fresh-root.sh" --inside "$work/tmpfs" "$work/sources" \
  "$tarball" /root/bbs-text-tools "$(git rev-parse HEAD)" "$install_line" || status=$?
if ((status == 124)); then
  echo "ci-fresh-root: stopped after $minutes minutes" >&2
fi
echo "fresh root: $((SECONDS - start)) s in all; exit status $status"
exit "$status"
