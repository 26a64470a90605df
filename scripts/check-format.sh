#!/usr/bin/env bash
# Fails when a C++ source is not formatted as .clang-format says; prints what differs.
# Lists the sources with git in a clone, and by their folders in a copy without git
# (an unpacked archive of the sources).
set -euo pipefail
cd "$(dirname "$0")/.."
if command -v git >/dev/null 2>&1 && git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z -- '*.cpp' '*.h'
else
  find app bench cli dump engine platform session tests ui -type f \( -name '*.cpp' -o -name '*.h' \) -print0
fi | xargs -0 clang-format --dry-run -Werror
