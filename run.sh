#!/usr/bin/env bash
# Installs what is missing, builds, and runs Olvo on DIR (default: the root). Without
# a display it runs the command-line twin, olvo-scan, on DIR instead.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec ./build/olvo "${1:-/}"
fi
echo "run.sh: no display; running olvo-scan on ${1:-/} instead of the window." >&2
exec ./build/olvo-scan "${1:-/}"
