#!/usr/bin/env bash
# The README's first two commands on a minimal Debian 12: builds a root with
# debootstrap (--variant=minbase, bookworm, from the package source this
# machine's apt uses) plus git, clones the commit under test into it, and runs
# scripts/demo.sh and then scripts/test.sh inside it, as root, with no terminal
# and no standard input. Everything else they need they must install
# themselves.
#
# The root runs in a mount and PID namespace of its own: the root bind-mounted
# onto itself (so that unshare -m works inside), /proc, /sys, /dev and /dev/pts
# mounted in it, all unmounted on the way out and gone with the namespace in
# any case, and every process left inside ended with it.
#
# With BBS_CI_CACHE set (.ci/run sets it for one run), the root's tar is kept
# there and the next step of the same run starts from it; without, the root is
# built afresh.
#   scripts/ci-fresh-root.sh
# Run as root. FRESH_ROOT_MINUTES bounds the run inside the root (default 40).
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ ${1:-} == --inside ]]; then
  # In the new namespaces: mount, run both commands, unmount.
  root=$2
  project=$3
  unmount() { umount -R "$root" 2>/dev/null || umount -R -l "$root" 2>/dev/null || true; }
  trap unmount EXIT
  mount --bind "$root" "$root"
  mount -t proc proc "$root/proc"
  mount -t sysfs sysfs "$root/sys" 2>/dev/null || mount --rbind /sys "$root/sys"
  mount --bind /dev "$root/dev"
  mount --bind /dev/pts "$root/dev/pts"
  if mountpoint -q /dev/shm; then mount --bind /dev/shm "$root/dev/shm"; fi
  status=0
  setsid -w chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    ${http_proxy:+http_proxy=$http_proxy} ${https_proxy:+https_proxy=$https_proxy} \
    bash -c 'cd "$1" && scripts/demo.sh && scripts/test.sh' fresh-root "$project" \
    </dev/null || status=$?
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

# ---- The root's tar: made once per CI run -----------------------------------------
mkdir -p build
work=$(mktemp -d "$PWD/build/fresh-root.XXXXXX")
root=$work/root
cleanup() {
  # Nothing is mounted here: the mounts live in the namespace, which is gone.
  if grep -qF " $work/" /proc/self/mountinfo; then
    echo "ci-fresh-root: something is still mounted under $work; left in place" >&2
    return
  fi
  rm -rf "$work"
}
trap cleanup EXIT
cache=${BBS_CI_CACHE:-$work}
tarball=$cache/debian12-minbase-git.tar
if [[ -s $tarball ]]; then
  echo "fresh root: from the tar made earlier in this run"
else
  mkdir -p "$root"
  log=$work/debootstrap.log
  if ! timeout 900 debootstrap --variant=minbase --include=git bookworm "$root" "$mirror" \
    </dev/null >"$log" 2>&1; then
    tail -n 30 "$log"
    echo "ci-fresh-root: debootstrap failed" >&2
    exit 1
  fi
  # The same suites as this machine, updates and security included.
  awk '{ print "deb", $1, $2, "main" }' <<<"$sources" >"$root/etc/apt/sources.list"
  rm -f "$root"/var/cache/apt/archives/*.deb
  tar --numeric-owner --xattrs --xattrs-include='*' -C "$root" -cf "$tarball.part" .
  mv "$tarball.part" "$tarball"
  rm -rf "$root"
  echo "fresh root: made in $((SECONDS - start)) s"
fi
mkdir -p "$root"
tar --numeric-owner --xattrs --xattrs-include='*' -C "$root" -xpf "$tarball"

# ---- The commit under test, cloned into the root's home --------------------------
commit=$(git rev-parse HEAD)
project=/root/bbs-text-tools
git clone -q --no-hardlinks "$PWD" "$root$project"
git -C "$root$project" checkout -q --detach "$commit"
echo "fresh root: $(git -C "$root$project" log -1 --format='%h %s')"

# ---- Both README commands inside -----------------------------------------------------
minutes=${FRESH_ROOT_MINUTES:-40}
inner=$SECONDS
status=0
timeout --kill-after=30 "$((minutes * 60))" \
  unshare --mount --propagation private --pid --fork --kill-child \
  "$PWD/scripts/ci-fresh-root.sh" --inside "$root" "$project" || status=$?
if ((status == 124)); then
  echo "ci-fresh-root: the run inside the root took more than $minutes minutes" >&2
fi
echo "fresh root: demo.sh and test.sh inside took $((SECONDS - inner)) s," \
  "$((SECONDS - start)) s in all; exit status $status"
exit "$status"
