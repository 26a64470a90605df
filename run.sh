#!/usr/bin/env bash
# Installs what is missing, builds, and runs Olvo on DIR (default: the root).
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default
exec ./build/olvo-scan "${1:-/}"
