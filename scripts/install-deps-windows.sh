#!/usr/bin/env bash
# Installs, with apt-get, what the Windows stage of the tests needs when any is missing:
# the MinGW-w64 cross compiler (posix threads), zlib for it, Google Test's sources, and
# Wine to run the programs. Runs as root, or through sudo.
set -euo pipefail
packages=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev googletest wine64)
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
