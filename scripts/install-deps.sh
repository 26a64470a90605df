#!/usr/bin/env bash
# Installs, with apt-get, the Debian packages the build and the tests need, when any
# is missing. With "windows": instead, what the Windows stage needs (the MinGW-w64
# cross compiler with posix threads, zlib for it, Google Test's sources, and Wine).
# Runs as root, or through sudo.
#
#   scripts/install-deps.sh [windows]
set -euo pipefail
if [ "${1:-}" = windows ]; then
  packages=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev googletest wine64 nsis xclip)
else
  packages=(build-essential cmake ninja-build pkg-config libgtest-dev libgmock-dev libcli11-dev
    libbenchmark-dev qt6-base-dev libgl-dev fonts-liberation xdg-utils clang-format
    zlib1g-dev ncdu gdu openssh-client openssh-server procps fish tcsh zsh librsvg2-bin help2man desktop-file-utils appstream lintian dpkg-dev file
    xvfb xauth xdotool python3-pyatspi at-spi2-core dbus-daemon btrfs-progs xfsprogs btrfs-compsize
    libxxhash-dev libzstd-dev zstd jdupes libncurses-dev tmux liburing-dev)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
