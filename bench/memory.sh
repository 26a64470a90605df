#!/usr/bin/env bash
# Memory per entry on three trees: the 500,000-entry tree, /usr and the source-checkout
# shape. Peak resident set above a scan of an empty directory (olvo-scan: the median of
# three runs): olvo-scan --files -H -D with the default jobs and with --jobs 1, and the
# window (build/bench/window_scan --files, offscreen) against olvo-scan --files. The
# result tree's own bytes (ResultTree::MemoryBytes, from the window's scan): without
# the entries' identities, as olvo-scan keeps it, and with them, as the window does.
# Per entry, and less the names' bytes. Prints Markdown. Run bench/compare.sh first (it
# builds and makes the trees).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
scan="$root/build/olvo-scan"
window="$root/build/bench/window_scan"
empty=$(mktemp -d)
trap 'rmdir "$empty"' EXIT
# The median of three runs: how far the read-ahead got when the biggest directory was
# listed varies from run to run.
peak() {
  for _ in 1 2 3; do /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; done | sort -n | sed -n 2p
}
hwm() { QT_QPA_PLATFORM=offscreen "$window" "$@" 2>/dev/null | sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\).*/\1/p'; }
treebytes() { QT_QPA_PLATFORM=offscreen "$window" "$@" 2>/dev/null | sed -n 's/^\(tree\|id\)-bytes //p' | tr '\n' ' '; }
echo "| tree | entries | name bytes/entry | olvo-scan | \`--jobs 1\` | olvo-scan \`--files\` | window \`--files\` | window/olvo-scan | result tree (olvo-scan) | result tree (window) |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
base=$(peak "$scan" --files -H -D "$empty")
base1=$(peak "$scan" --jobs 1 --files -H -D "$empty")
basef=$(peak "$scan" --files "$empty")
basew=$(hwm "$empty" --files)
for tree in /tmp/olvo-bench-500k /usr /tmp/olvo-bench-src; do
  entries=$(find "$tree" | wc -l)
  names=$(find "$tree" -printf '%f\n' | wc -c)
  a=$(peak "$scan" --files -H -D "$tree")
  b=$(peak "$scan" --jobs 1 --files -H -D "$tree")
  c=$(peak "$scan" --files "$tree")
  w=$(hwm "$tree" --files)
  t=$(treebytes "$tree" --files)
  python3 - "$tree" "$entries" "$names" "$a" "$base" "$b" "$base1" "$c" "$basef" "$w" "$basew" $t <<'PY'
import sys
tree = sys.argv[1]
n, names, a, base, b, base1, c, basef, w, basew, t, ids = (int(x) for x in sys.argv[2:])
nb = names / n
def per(kb, zero):
    v = (kb - zero) * 1024 / n
    return f"{v:.1f} ({v - nb:.1f})"
cli = (c - basef) * 1024 / n
win = (w - basew) * 1024 / n
print(f"| `{tree}` | {n} | {nb:.1f} | {per(a, base)} | {per(b, base1)} | {cli:.1f} | {win:.1f} | {win / cli:.2f} | {(t - ids) / n:.1f} ({(t - ids) / n - nb:.1f}) | {t / n:.1f} ({t / n - nb:.1f}) |")
PY
done
echo
echo "Bytes per entry above a scan of an empty directory; in parentheses, less the names' bytes."
