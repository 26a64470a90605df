#!/usr/bin/env bash
# Two builds of olvo-scan side by side with the floor on as many threads as processors
# and the peers in shared/peers and gdu, warm, in one hyperfine run per tree: on every
# processor, then on two (taskset -c 0,1). olvo-scan counts as they do (-b -H
# --dot-dirs). Prints the median of each command, in milliseconds.
#
#   bench/beforeafter.sh OLD NEW [RUNS]
#
# OLD and NEW are olvo-scan binaries (build the earlier commit into a folder of its own).
# The trees are the ones bench/compare.sh makes and measures.
set -euo pipefail
old=$1 new=$2 runs=${3:-10}
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
peers=${OLVO_PEERS:-$root/../shared/peers}
json=$(mktemp)
trap 'rm -f "$json"' EXIT
trees=(/tmp/olvo-bench-500k /usr /usr/share /tmp/olvo-bench-src)
trees+=("$(ls -d /tmp/olvo-bench-linux/linux-source-* 2>/dev/null | tail -1)")
for pin in "" "taskset -c 0,1 "; do
  for t in "${trees[@]}"; do
    [ -d "$t" ] || continue
    echo "### ${pin:+on two processors, }$t"
    echo
    echo "| command | median (ms) |"
    echo "|---|---:|"
    n=$(${pin}nproc)
    cmds=("${pin}$old --no-config -b -H --dot-dirs $t" "${pin}$new --no-config -b -H --dot-dirs $t"
          "${pin}$root/build/bench/floor $t $n")
    [ -x "$peers/pdu" ] && cmds+=("${pin}$peers/pdu --quantity=apparent-size --max-depth=1 --no-sort $t")
    [ -x "$peers/dust" ] && cmds+=("${pin}$peers/dust -s -b -d 1 -P $t")
    [ -x "$peers/diskus" ] && cmds+=("${pin}$peers/diskus --apparent-size $t")
    command -v gdu >/dev/null && cmds+=("${pin}gdu -n -p -s -a $t")
    hyperfine -N --warmup 2 --runs "$runs" --export-json "$json" "${cmds[@]}" >/dev/null 2>&1
    python3 - "$json" <<'PY'
import json, statistics, sys
for r in json.load(open(sys.argv[1]))["results"]:
    print(f"| `{r['command']}` | {statistics.median(r['times']) * 1000:.1f} |")
PY
    echo
  done
done
