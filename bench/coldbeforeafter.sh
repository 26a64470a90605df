#!/usr/bin/env bash
# Two builds of olvo-scan side by side with a cold page cache (dropped before every run:
# root only), with diskus, pdu and dust from shared/peers and the floor loop on 16 and 64
# threads, on /usr and the 500k tree of bench/compare.sh: on every processor, then on two
# (taskset -c 0,1). Prints a Markdown table of medians, in milliseconds.
#
#   bench/coldbeforeafter.sh OLD NEW [RUNS]
set -euo pipefail
old=$(realpath "$1")
new=$(realpath "$2")
runs=${3:-5}
here=$(cd "$(dirname "$0")" && pwd)
floor="$here/../build/bench/floor"
peers="$here/../../shared/peers"
tree=/tmp/olvo-bench-500k
[ -d "$tree" ] || python3 "$here/maketree.py" "$tree" --entries 500000 >&2
json=$(mktemp)
trap 'rm -f "$json"' EXIT
echo "| cores | tree | command | median (ms) |"
echo "|---|---|---|---:|"
for cpus in "0-$(($(nproc) - 1))" 0,1; do
  for t in /usr "$tree"; do
    taskset -c "$cpus" hyperfine -N -i --runs "$runs" \
      --prepare "sh -c 'sync; echo 3 > /proc/sys/vm/drop_caches'" --export-json "$json" \
      "$old --no-config -b -H --dot-dirs $t" "$new --no-config -b -H --dot-dirs $t" \
      "$peers/diskus $t" "$peers/pdu $t" "$peers/dust $t" "$floor $t 16" "$floor $t 64" >/dev/null
    python3 - "$json" "$cpus" "$t" "$old" "$new" <<'PY'
import json, sys
path, cpus, tree, old, new = sys.argv[1:]
for r in json.load(open(path))["results"]:
    c = r["command"].replace(old, "OLD").replace(new, "NEW")
    print(f"| {cpus} | {tree} | `{c}` | {r['median'] * 1000:.0f} |")
PY
  done
done
