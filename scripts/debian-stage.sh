#!/usr/bin/env bash
# Builds the sources and runs the release build's tests on a fresh Debian, as a new
# user's machine has it: a debootstrap chroot of SUITE with only what
# scripts/install-deps.sh installs there, from Debian's own archive. Root only.
#
#   scripts/debian-stage.sh trixie      Debian 13 as it is now
#   scripts/debian-stage.sh bookworm    Debian 12 from its main suite alone, without
#                                       the updates and security suites
#
# OLVO_STAGE_FULL=1 runs all of test.sh there instead (the sanitizers and Windows too).
#
# The chroot, with its packages, is kept as a tarball between runs on one machine
# (OLVO_CHROOT_CACHE, by default /var/cache/olvo-chroots), named by the list of
# packages, and unpacked anew for each run; the unpacked copy is removed at the end,
# only once nothing is mounted in it.
set -euo pipefail
cd "$(dirname "$0")/.."
suite=${1:?a Debian suite: trixie or bookworm}
case "$suite" in
  trixie | bookworm) mirror=http://deb.debian.org/debian ;;
  *) echo "debian-stage: no such stage: $suite" >&2; exit 2 ;;
esac
if [ "$(id -u)" -ne 0 ]; then
  echo "debian-stage: passed over: a chroot needs root" >&2
  exit 0
fi
command -v debootstrap >/dev/null 2>&1 ||
  { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq debootstrap; }

cache=${OLVO_CHROOT_CACHE:-/var/cache/olvo-chroots}
mkdir -p "$cache"
work=$(mktemp -d "${TMPDIR:-/var/tmp}/olvo-$suite.XXXXXX")
root="$work/root"
mounts=("$root/dev/shm" "$root/dev/pts" "$root/dev" "$root/sys" "$root/proc")

unmount_all() {
  local m
  for m in "${mounts[@]}"; do
    if mountpoint -q "$m" 2>/dev/null; then umount "$m" 2>/dev/null || umount -l "$m"; fi
  done
}
cleanup() {
  unmount_all
  local m
  for m in "${mounts[@]}"; do
    if mountpoint -q "$m" 2>/dev/null; then
      echo "debian-stage: $m is still mounted: $work is left as it is" >&2
      return
    fi
  done
  # Never across into another file system, whatever was left mounted below.
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT
# A stop by signal unmounts and removes too (the EXIT trap runs on exit only).
trap 'exit 130' INT TERM HUP

mount_all() {
  mount -t proc proc "$root/proc"
  mount -t sysfs sysfs "$root/sys"
  mount --bind /dev "$root/dev"
  mount --bind /dev/pts "$root/dev/pts"
  mount -t tmpfs -o mode=1777 shm "$root/dev/shm"
}

in_root() {
  chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
    TERM="${TERM:-dumb}" CI="${CI:-}" /bin/bash -c "$1"
}

# Named by the packages' list too: a change to it makes the chroot anew.
deps=$(sha256sum scripts/install-deps.sh | cut -c1-12)
tarball="$cache/$suite-$deps.tar"
started=$(date +%s)
if [ -f "$tarball" ]; then
  mkdir -p "$root"
  tar -xf "$tarball" -C "$root"
else
  debootstrap --variant=minbase --components=main "$suite" "$root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
    { tail -20 "$work/debootstrap.log" >&2; exit 1; }
  mkdir -p "$root/src"
  cp scripts/install-deps.sh "$root/src/"
  mount_all
  in_root "apt-get update -qq && /src/install-deps.sh >/dev/null"
  unmount_all
  rm -rf "$root/src" "$root/var/cache/apt/archives/"*.deb
  rm -f "$cache/$suite".tar "$cache/$suite"-*.tar  # those of earlier lists
  tar -cf "$tarball.part" -C "$root" . && mv "$tarball.part" "$tarball"
fi
echo "debian-stage: $suite ready in $(($(date +%s) - started)) s"

# The sources as an archive of them unpacks: no build trees, no git.
mkdir -p "$root/src"
if command -v git >/dev/null 2>&1 && git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z | tar --null -T - -cf - | tar -xf - -C "$root/src"
else
  tar --exclude='./build*' -cf - . | tar -xf - -C "$root/src"
fi
mount_all
jobs=$(nproc)
if [ -n "${OLVO_STAGE_FULL:-}" ]; then
  # Everything test.sh runs there, as a new user of that system would run it.
  in_root "cd /src && ./test.sh"
else
  in_root "cd /src && ./scripts/check-format.sh && ./scripts/check-layers.sh &&
    cmake --preset default >/dev/null && cmake --build --preset default &&
    ctest --preset default -j $jobs --output-on-failure ${OLVO_STAGE_TESTS:+-R '$OLVO_STAGE_TESTS'}"
fi
echo "debian-stage: $suite passed in $(($(date +%s) - started)) s"
