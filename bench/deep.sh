#!/usr/bin/env bash
# A deep dump against a wide one: the peak memory of olvo-scan on a dump of N nested
# directories (a chain, one file at the bottom; "filed": a file at every level, after
# its subdirectory; "filed-first": before it) and on a dump of N sibling directories,
# read three ways: --import, --compare (with the dump's own root, which is not on this
# disk), and --import --no-subdirs. Printing a chain is quadratic in its depth (each row
# is indented by its level), so the rows go to a pipe that closes at once: the peak is
# reached before the first row is printed. Prints Markdown for bench/RESULTS.md.
#
#   bench/deep.sh [--levels N] [OLVO_SCAN]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
levels=1000000
scan=$root/build/olvo-scan
while [ $# -gt 0 ]; do
  case "$1" in
    --levels) levels=$2; shift ;;
    *) scan=$1 ;;
  esac
  shift
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$levels" "$work" <<'PY'
import sys
n, work = int(sys.argv[1]), sys.argv[2]
head = '[1,2,{"progname":"deep.sh"},\n[{"name":"/olvo-bench-not-here","asize":4096,"dsize":4096,"mode":16877}'
dirent = '{"name":"%s","asize":4096,"dsize":4096,"mode":16877}'
leaf = ',\n{"name":"f","asize":10,"dsize":4096,"mode":33188}'
def chain(name, step, tail):
    """A dump of n nested directories: step opens a level, tail closes the chain."""
    with open(f"{work}/{name}.json", "w") as out:
        out.write(head)
        for _ in range(n // 1000):
            out.write(step * 1000)
        out.write(step * (n % 1000))
        out.write(tail)
chain("deep", ',\n[' + dirent % "level", leaf + ']' * n + ']]\n')
with open(f"{work}/wide.json", "w") as out:
    out.write(head)
    for i in range(n):
        out.write(',\n[' + dirent % f"d{i:07d}" + leaf + ']')
    out.write(']]\n')
# A chain with a file at every level, after the subdirectory (so each level keeps a
# "<1 files>" row), and one with the file before it (so each level's file is told
# while its directory is open).
chain("filed", ',\n[{"name":"l","mode":16877}', ',\n{"name":"f","asize":10}]' * n + ']]\n')
chain("filed-first", ',\n[{"name":"l","mode":16877},\n{"name":"f","asize":10}', ']' * n + ']]\n')
PY
peak() { { /usr/bin/time -f %M "$scan" "$@" | head -c 1 >/dev/null; } 2>&1 | tail -1 || true; }
echo "| dump | size | \`--import\` | \`--compare\` | \`--import --no-subdirs\` |"
echo "|---|---:|---:|---:|---:|"
for shape in deep wide filed filed-first; do
  d=$work/$shape.json
  a=$(peak --import "$d")
  b=$(peak --compare "$d")
  c=$(peak --import "$d" --no-subdirs)
  mib() { echo "$(( $1 / 1024 )) MiB"; }
  echo "| $levels $shape | $(( $(stat -c %s "$d") / 1048576 )) MiB | $(mib "$a") | $(mib "$b") | $(mib "$c") |"
done
echo
echo "Peak resident set (\`/usr/bin/time -f %M\`), one run each; \`$(basename "$scan")\` at $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo 'this tree')."
