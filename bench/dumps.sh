#!/usr/bin/env bash
# Scan dumps: writing one (olvo-scan --export against a plain scan, ncdu -o and gdu -o)
# and reading one (olvo-scan --import against ncdu -f and gdu -f), one hyperfine run
# each, and the peak memory of an import. Prints Markdown for bench/RESULTS.md.
#
#   bench/dumps.sh [--runs N] [TREE]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
runs=5
tree=/tmp/olvo-bench-500k
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift ;;
    *) tree=$1 ;;
  esac
  shift
done
for tool in hyperfine ncdu gdu; do
  command -v "$tool" >/dev/null || { echo "dumps.sh: $tool is needed" >&2; exit 1; }
done
[ -d "$tree" ] || python3 "$here/maketree.py" "$tree" --entries 500000 >&2
scan=${OLVO_SCAN:-$root/build/olvo-scan}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$scan" --export "$work/olvo.json" "$tree"
entries=$(find "$tree" | wc -l)

table() { python3 "$here/table.py" "$1" "ratio to the first"; }

echo "## Scan dumps, $(date -u +%Y-%m-%d), $(nproc) cores, Linux $(uname -r)"
echo
echo "Tree: \`$tree\`, $entries entries; warm cache; $runs runs each (hyperfine)."
echo
hyperfine -N --warmup 1 --runs "$runs" --export-json "$work/w.json" \
  "$scan $tree" "$scan --export $work/out.json $tree" "$scan --export $work/out.json.gz $tree" \
  "ncdu -0 -e -o $work/ncdu.json $tree" "gdu -n -p -o $work/gdu.json $tree" >/dev/null
echo "### Writing a dump"
echo
table "$work/w.json"
echo
hyperfine -N --warmup 1 --runs "$runs" --export-json "$work/r.json" \
  "$scan --import $work/olvo.json" "ncdu -0 -f $work/olvo.json -o /dev/null" \
  "gdu -n -p -f $work/olvo.json" >/dev/null
echo "### Reading a dump ($(du -h "$work/olvo.json" | cut -f1) of JSON)"
echo
table "$work/r.json"
echo
rss=$(/usr/bin/time -f %M "$scan" --import "$work/olvo.json" 2>&1 >/dev/null | tail -1)
rss_files=$(/usr/bin/time -f %M "$scan" --import "$work/olvo.json" -f -H -D 2>&1 >/dev/null | tail -1)
echo "### Memory of an import (peak resident set)"
echo
echo "| command | peak | bytes per entry |"
echo "|---|---:|---:|"
echo "| \`olvo-scan --import DUMP\` | $rss KiB | $((rss * 1024 / entries)) |"
echo "| \`olvo-scan --import DUMP -f -H -D\` | $rss_files KiB | $((rss_files * 1024 / entries)) |"
