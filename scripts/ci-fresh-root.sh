#!/usr/bin/env bash
# The README's first two commands on a minimal Debian 12: builds a root with
# debootstrap (--variant=minbase, bookworm, from the package source this
# machine's apt uses) plus git, clones the commit under test into it, and runs
# scripts/demo.sh and then scripts/test.sh inside it, as root, with no terminal
# and no standard input. Everything else they need they must install
# themselves.
#
# It all happens in a mount and PID namespace of its own, on a tmpfs mounted
# there: the root bind-mounted onto itself (so that unshare -m works inside),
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
  # the commit cloned into it, the mounts, both commands, and everything
  # unmounted on the way out.
  scratch=$2 sources=$3 tarball=$4 project=$5 commit=$6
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
  git clone -q --no-hardlinks "$PWD" "$root$project"
  git -C "$root$project" checkout -q --detach "$commit"
  echo "fresh root: $(git -C "$root$project" log -1 --format='%h %s')"

  mount --bind "$root" "$root"
  mount -t proc proc "$root/proc"
  mount -t sysfs sysfs "$root/sys" 2>/dev/null || mount --rbind /sys "$root/sys"
  mount --bind /dev "$root/dev"
  mount --bind /dev/pts "$root/dev/pts"
  if mountpoint -q /dev/shm; then mount --bind /dev/shm "$root/dev/shm"; fi
  ran=$SECONDS
  status=0
  setsid -w chroot "$root" /usr/bin/env -i HOME=/root \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    ${http_proxy:+http_proxy=$http_proxy} ${https_proxy:+https_proxy=$https_proxy} \
    bash -c 'cd "$1" && scripts/demo.sh && scripts/test.sh' fresh-root "$project" \
    </dev/null || status=$?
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
minutes=${FRESH_ROOT_MINUTES:-40}
status=0
timeout --kill-after=30 "$((minutes * 60))" \
  unshare --mount --propagation private --pid --fork --kill-child \
  "$PWD/scripts/ci-fresh-root.sh" --inside "$work/tmpfs" "$work/sources" \
  "$tarball" /root/bbs-text-tools "$(git rev-parse HEAD)" || status=$?
if ((status == 124)); then
  echo "ci-fresh-root: stopped after $minutes minutes" >&2
fi
echo "fresh root: $((SECONDS - start)) s in all; exit status $status"
exit "$status"
