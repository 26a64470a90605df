#!/usr/bin/env bash
# Checks that includes point one way, as the layout in README.md draws them:
# app/ -> ui/; ui/, cli/ -> session/ -> dump/ -> engine/ -> platform/. Each folder may
# include only itself and the folders below it; a line that breaks that is printed, and
# the check fails.
#
#   scripts/check-layers.sh
set -euo pipefail
cd "$(dirname "$0")/.."
declare -A allowed=(
  [platform]="platform"
  [engine]="engine platform"
  [dump]="dump engine platform"
  [session]="session dump engine platform"
  [cli]="cli session dump engine platform"
  [ui]="ui session dump engine platform"
  [app]="app ui session dump engine platform"
)
status=0
for folder in "${!allowed[@]}"; do
  [ -d "$folder" ] || continue
  while IFS= read -r hit; do
    file=${hit%%:*}
    rest=${hit#*:}
    line=${rest%%:*}
    target=$(sed -E 's/.*#include "([^/"]+)\/.*/\1/' <<<"$rest")
    case " ${allowed[$folder]} " in
      *" $target "*) ;;
      *) echo "$file:$line: $folder/ includes $target/, above it"; status=1 ;;
    esac
  done < <(grep -rnE '^\s*#\s*include "[^/"]+/' "$folder" --include='*.h' --include='*.cpp' --include='*.in' || true)
done
exit $status
