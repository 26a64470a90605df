#!/usr/bin/env bash
# Installs what is missing, checks the formatting, builds, and runs every test through
# ctest: on the release build, then under the address and undefined-behaviour sanitizers, then (engine,
# platform and command line) under the thread sanitizer. Idempotent; fast when
# nothing changed.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
./scripts/check-format.sh
for preset in default asan tsan; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset" -j "$(nproc)"
done
