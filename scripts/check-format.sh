#!/usr/bin/env bash
# Fails when a C++ source is not formatted as .clang-format says; prints what differs.
# Lists the sources with git in a clone, and by their folders in a copy without git
# (an unpacked archive of the sources).
#
# The sources are formatted as clang-format 14 formats them (Debian 12's): another
# major version lays some constructs out otherwise, so with another one alone the
# check says so in one line and is passed over.
set -euo pipefail
cd "$(dirname "$0")/.."
formatter=""
for f in clang-format-14 clang-format; do
  if command -v "$f" >/dev/null 2>&1; then
    major=$("$f" --version | sed -n 's/.*version \([0-9][0-9]*\)\..*/\1/p' | head -n 1)
    if [ "$major" = 14 ]; then
      formatter=$f
      break
    fi
    found="$f $major"
  fi
done
if [ -z "$formatter" ]; then
  echo "check-format: passed over: the sources are formatted by clang-format 14, and this machine has ${found:-none}"
  exit 0
fi
if command -v git >/dev/null 2>&1 && git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z -- '*.cpp' '*.h'
else
  find app bench cli dump engine platform session tests ui -type f \( -name '*.cpp' -o -name '*.h' \) -print0
fi | xargs -0 "$formatter" --dry-run -Werror
