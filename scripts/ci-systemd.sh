#!/usr/bin/env bash
# The units under a real systemd: a fresh minimal Debian 12 root (the tar the
# fresh-root step keeps in BBS_CI_CACHE, else one made here the same way) with
# systemd, strace, acl and this commit's Debian package installed, booted with
# systemd-nspawn so that systemd is its PID 1, and the board's day played in it
# by scripts/ci-systemd-day.sh (the watch enabled on board directories, each
# scenario checking the directory and the journal); then booted once more, to
# see a board left due with its watch down trimmed as the system comes up.
#
# It all happens in a mount and PID namespace of its own, on a tmpfs there;
# the container runs in a cgroup of its own below this script's, removed with
# the cgroups nspawn makes in it (payload, supervisor), and nspawn's entries
# under /run/systemd/nspawn are taken away. Nothing is left on the host.
#   scripts/ci-systemd.sh
# Run as root. SYSTEMD_MINUTES bounds the whole run (default 15).
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ ${1:-} == --inside ]]; then
  scratch=$2 tarball=$3 deb=$4 mirror=$5 sources=$6 machine=$7
  unmount() { umount -R "$scratch" 2>/dev/null || umount -R -l "$scratch" 2>/dev/null || true; }
  trap unmount EXIT
  mount -t tmpfs -o size=4g,mode=755 systemd-root "$scratch"
  root=$scratch/root
  mkdir "$root"
  ran=$SECONDS
  if [[ -s $tarball ]]; then
    tar --numeric-owner --xattrs --xattrs-include='*' -C "$root" -xpf "$tarball"
    echo "systemd: the fresh root from the tar made earlier in this run"
  else
    if ! debootstrap --variant=minbase --include=git bookworm "$root" "$mirror" \
      </dev/null >"$scratch/debootstrap.log" 2>&1; then
      tail -n 30 "$scratch/debootstrap.log"
      echo "ci-systemd: debootstrap failed" >&2
      exit 1
    fi
    cp "$sources" "$root/etc/apt/sources.list"
    echo "systemd: a fresh root made in $((SECONDS - ran)) s"
  fi

  # systemd and what the scenarios use, and the package.
  ran=$SECONDS
  cp "$deb" "$root/root/"
  cp -a samples/text "$root/root/samples"
  cp scripts/ci-systemd-day.sh "$root/root/day.sh"
  (
    mount --bind "$root" "$root"
    mount -t proc proc "$root/proc"
    mount --bind /dev "$root/dev"
    mount --bind /dev/pts "$root/dev/pts"
    chroot "$root" /usr/bin/env -i HOME=/root DEBIAN_FRONTEND=noninteractive \
      PATH=/usr/sbin:/usr/bin:/sbin:/bin \
      ${http_proxy:+http_proxy=$http_proxy} ${https_proxy:+https_proxy=$https_proxy} \
      sh -c 'apt-get update -qq && apt-get install -y -qq --no-install-recommends \
          systemd systemd-sysv strace acl "/root/$1" && apt-get clean &&
        useradd --system --no-create-home --shell /usr/sbin/nologin bbs' \
      install "$(basename "$deb")" </dev/null >"$scratch/install.log" 2>&1 ||
      { tail -n 40 "$scratch/install.log"; exit 1; }
    umount -R "$root"
  )
  echo "systemd: systemd and the package installed in $((SECONDS - ran)) s"

  # Beside the root's tmpfs, the other file systems the tests use, for the
  # day to trim on: an ext4 image on a loop device and an overlay (xino=on,
  # as container hosts have). /root/media lists those that could be made.
  : >"$root/root/media"
  mkdir -p "$root/srv/ext4" "$root/srv/overlay" "$scratch/lower" "$scratch/upper" "$scratch/work"
  if truncate -s 16M "$scratch/ext4.img" && mkfs.ext4 -q -F "$scratch/ext4.img" >/dev/null 2>&1 &&
    mount -o loop "$scratch/ext4.img" "$root/srv/ext4" 2>/dev/null; then
    echo /srv/ext4 >>"$root/root/media"
  fi
  layers=lowerdir=$scratch/lower,upperdir=$scratch/upper,workdir=$scratch/work
  if mount -t overlay bbs-overlay -o "$layers,xino=on" "$root/srv/overlay" 2>/dev/null ||
    mount -t overlay bbs-overlay -o "$layers" "$root/srv/overlay" 2>/dev/null; then
    echo /srv/overlay >>"$root/root/media"
  fi

  # boot: boots the root, with the console on a file, and finds the
  # container's PID 1 (init); fails when it does not come up within 60 s.
  boot() {
    # A network namespace of its own, so that the service's PrivateNetwork=
    # can set up its loopback as on a host.
    systemd-nspawn -D "$root" -M "$machine" -b --register=no --keep-unit --console=pipe \
      --private-network </dev/null >>"$scratch/console.log" 2>&1 &
    nspawn=$!
    init=
    for _ in $(seq 100); do
      init=$(pgrep -P "$nspawn" -x systemd | head -n 1 || true)
      [[ -n $init ]] && break
      sleep 0.1
    done
    [[ -n $init ]] && timeout 60 bash -c \
      'until nsenter -t "$0" -a systemctl is-system-running --wait >/dev/null 2>&1; do
         state=$(nsenter -t "$0" -a systemctl is-system-running 2>/dev/null) || true
         case $state in running | degraded) exit 0 ;; esac
         sleep 0.2
       done' "$init" && return 0
    echo "ci-systemd: the container did not come up" >&2
    tail -n 40 "$scratch/console.log"
    return 1
  }
  inside() { nsenter -t "$init" -a /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin "$@"; }
  # halt: powers the container off (killed after 30 s).
  halt() {
    inside systemctl poweroff --no-block >/dev/null 2>&1 || true
    for _ in $(seq 300); do
      kill -0 "$nspawn" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$nspawn" 2>/dev/null; then
      echo "ci-systemd: the container did not power off; stopped" >&2
      kill -KILL "$nspawn" 2>/dev/null || true
    fi
    wait "$nspawn" 2>/dev/null || true
  }

  status=0
  ran=$SECONDS
  if boot; then
    echo "systemd: booted in $((SECONDS - ran)) s ($(inside systemctl --version | head -n 1))"
    ran=$SECONDS
    inside bash /root/day.sh || status=$?
    echo "systemd: the board's day took $((SECONDS - ran)) s (exit status $status)"
    # The day leaves a board due with its watch enabled but stopped: after the
    # next boot it must be trimmed at once.
    halt
    ran=$SECONDS
    if boot; then
      inside bash /root/day.sh --after-boot || status=1
      echo "systemd: booted again and checked in $((SECONDS - ran)) s"
    else
      status=1
    fi
  else
    status=1
  fi
  halt
  # nspawn's lock on the root's directory, if it was stopped before it could
  # take it away.
  rm -f "/run/systemd/nspawn/locks/inode-$(stat -c %d:%i "$root")"
  exit "$status"
fi

if ((EUID != 0)); then
  echo "ci-systemd: needs root (debootstrap, chroot, systemd-nspawn, cgroups)" >&2
  exit 1
fi
scripts/ensure-packages.sh systemd-ci
start=$SECONDS
work=$(mktemp -d)
machine=bbs-ci-$$

# The commit's Debian package, built on this machine (Debian 12, as the root)
# from a clone of it, without its tests (the other steps run them).
ran=$SECONDS
git clone -q --no-hardlinks "$PWD" "$work/src"
git -C "$work/src" checkout -q --detach "$(git rev-parse HEAD)"
if ! (cd "$work/src" && DEB_BUILD_OPTIONS="nocheck parallel=4" \
  dpkg-buildpackage -us -uc -b >"$work/build.log" 2>&1); then
  tail -n 40 "$work/build.log"
  echo "ci-systemd: the package did not build" >&2
  rm -rf "$work"
  exit 1
fi
deb=$(ls "$work"/bbs-text-tools_*.deb)
echo "systemd: the package built in $((SECONDS - ran)) s"

# The Debian 12 suites of this machine's apt, for a root made here.
apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 'Identifier: Packages' |
  awk '$2 ~ /^bookworm(-updates|-security)?$/ { print "deb", $1, $2, "main" }' |
  sort -u >"$work/sources"
mirror=$(awk '$3 == "bookworm" { print $2; exit }' "$work/sources")
tarball=${BBS_CI_CACHE:+$BBS_CI_CACHE/debian12-minbase-git.tar}
if [[ -z $mirror && ! -s ${tarball:-} ]]; then
  echo "ci-systemd: no Debian 12 (bookworm) source in this machine's apt sources" >&2
  rm -rf "$work"
  exit 1
fi

# A cgroup of this run's own, below this script's, in each hierarchy that
# nspawn uses (name=systemd and the unified one, or cgroup2 alone), so that
# the payload and supervisor cgroups nspawn makes are this run's alone.
cgroups=()
for line in $(cat /proc/self/cgroup); do
  case $line in
    *:name=systemd:*) base=/sys/fs/cgroup/systemd ;;
    0::*) base=/sys/fs/cgroup/unified; [[ -d $base ]] || base=/sys/fs/cgroup ;;
    *) continue ;;
  esac
  [[ -w $base${line#*:*:} ]] || continue
  cgroups+=("$base${line#*:*:}" "$base${line#*:*:}/$machine")
done
had_nspawn_run=no
[[ -d /run/systemd/nspawn ]] && had_nspawn_run=yes
cleanup() {
  local i dir pid left=no
  for ((i = 0; i < ${#cgroups[@]}; i += 2)); do
    dir=${cgroups[i + 1]}
    [[ -d $dir ]] || continue
    echo $$ >"${cgroups[i]}/cgroup.procs" 2>/dev/null || true
    # Whatever is still in it (nothing, once nspawn has ended) is ended first.
    find "$dir" -name cgroup.procs -exec cat {} + 2>/dev/null | while read -r pid; do
      kill -KILL "$pid" 2>/dev/null || true
    done
    for _ in $(seq 50); do
      find "$dir" -depth -type d -exec rmdir {} + 2>/dev/null
      [[ -d $dir ]] || break
      sleep 0.1
    done
    [[ ! -d $dir ]] || {
      echo "ci-systemd: cgroup $dir left in place" >&2
      left=yes
    }
  done
  rm -rf "/run/systemd/nspawn/propagate/$machine"
  if [[ $had_nspawn_run == no ]]; then
    rmdir /run/systemd/nspawn/propagate /run/systemd/nspawn/locks /run/systemd/nspawn \
      2>/dev/null || true
  fi
  [[ ! -e /run/systemd/nspawn/propagate/$machine ]] || left=yes
  [[ $had_nspawn_run == yes || ! -e /run/systemd/nspawn ]] || {
    echo "ci-systemd: /run/systemd/nspawn left in place" >&2
    left=yes
  }
  if grep -qF " $work/" /proc/self/mountinfo; then
    echo "ci-systemd: something is still mounted under $work; left in place" >&2
    left=yes
  else
    rm -rf "$work"
  fi
  # Something left on the host fails the step.
  [[ $left == no ]] || exit 1
}
trap cleanup EXIT
for ((i = 0; i < ${#cgroups[@]}; i += 2)); do
  mkdir "${cgroups[i + 1]}"
  echo $$ >"${cgroups[i + 1]}/cgroup.procs"
done

mkdir "$work/tmpfs"
minutes=${SYSTEMD_MINUTES:-15}
status=0
timeout --kill-after=30 "$((minutes * 60))" \
  unshare --mount --propagation private --pid --fork --kill-child --mount-proc \
  "$PWD/scripts/ci-systemd.sh" --inside "$work/tmpfs" "${tarball:-}" "$deb" "$mirror" \
  "$work/sources" "$machine" || status=$?
if ((status == 124)); then
  echo "ci-systemd: stopped after $minutes minutes" >&2
fi
echo "systemd: $((SECONDS - start)) s in all; exit status $status"
exit "$status"
