#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through ctest: the release
# build first, then the same tests under the address and undefined-behaviour
# sanitizers. Idempotent; fast when nothing changed.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
for preset in default asan; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset" -j "$(nproc)"
done
