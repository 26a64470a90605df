#!/usr/bin/env bash
# Finding copies against the tools made for it: a tree of 200,000 files with their
# bytes (bench/copiestree.py: copies, near-copies that differ in the first, a middle or
# the last byte, files of one size with bytes of their own, hard links, empty files,
# large copies), in one hyperfine run warm and one cold (the page cache dropped before
# each run: root only), with jdupes -r, rdfind -dryrun true, rmlint and fdupes -r, each
# writing what it found to /dev/null; then each tool's peak memory (warm), and the same
# warm run on /usr. Prints Markdown for bench/RESULTS.md. The tree is kept in
# /tmp/olvo-bench-copies for the next run.
#
#   bench/copies.sh [--runs N] [--cold-runs N] [--no-usr]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
runs=5
coldRuns=3
usr=1
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift ;;
    --cold-runs) coldRuns=$2; shift ;;
    --no-usr) usr=0 ;;
  esac
  shift
done
missing=()
for p in hyperfine jdupes rdfind rmlint fdupes; do command -v "$p" >/dev/null || missing+=("$p"); done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
scan=${OLVO_SCAN:-$root/build/olvo-scan}
tree=/tmp/olvo-bench-copies
[ -d "$tree" ] || python3 "$here/copiestree.py" "$tree" >&2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"  # rdfind and rmlint would leave their files here otherwise

# Each tool as it is asked for the groups of copies below DIR, output to /dev/null.
commands() {
  local dir=$1
  echo "$scan --no-config -H --dot-dirs --duplicates $dir"
  echo "jdupes -r -q $dir"
  echo "rdfind -dryrun true -makeresultsfile false $dir"
  # stdout, never a file named: rmlint replaces the file it writes, /dev/null too.
  echo "rmlint -o fdupes:stdout $dir"
  echo "fdupes -r -q $dir"
}
run() {  # run JSON DIR [hyperfine options...]
  local json=$1 dir=$2
  shift 2
  mapfile -t cmds < <(commands "$dir")
  hyperfine -N "$@" --export-json "$json" --output=null "${cmds[@]}" >/dev/null
}

echo "## Copies, $(date -u +%Y-%m-%d), $(nproc) cores, Linux $(uname -r)"
echo
files=$(find "$tree" -type f | wc -l)
echo "The tree of \`bench/copiestree.py\`: $files files, $(du -s --apparent-size -B1M "$tree" | cut -f1) MiB."
echo "Each tool prints what it found into /dev/null."
echo
run "$work/warm.json" "$tree" --warmup 1 --runs "$runs"
echo "Warm, $runs runs each:"
echo
python3 "$here/table.py" "$work/warm.json" "ratio to olvo-scan"
echo
if [ "$(id -u)" -eq 0 ]; then
  run "$work/cold.json" "$tree" --runs "$coldRuns" --prepare 'sh -c "sync; echo 3 > /proc/sys/vm/drop_caches"'
  echo "Cold (the page cache dropped before each run), $coldRuns runs each:"
  echo
  python3 "$here/table.py" "$work/cold.json" "ratio to olvo-scan"
  echo
fi
echo "Peak memory, warm (\`/usr/bin/time -f %M\`):"
echo
echo "| command | peak RSS (KiB) |"
echo "|---|---:|"
while read -r cmd; do
  # shellcheck disable=SC2086  # each command is words
  kib=$(/usr/bin/time -f %M $cmd 2>&1 >/dev/null | tail -n 1)
  echo "| \`$cmd\` | $kib |"
done < <(commands "$tree")
echo
echo '```'
"$scan" --no-config -H --dot-dirs --duplicates "$tree" | tail -n 1
echo '```'
if [ "$usr" -eq 1 ]; then
  echo
  run "$work/usr.json" /usr --warmup 1 --runs 3
  echo "\`/usr\`, warm, 3 runs each:"
  echo
  python3 "$here/table.py" "$work/usr.json" "ratio to olvo-scan"
  echo
  echo '```'
  "$scan" --no-config -H --dot-dirs --duplicates /usr 2>/dev/null | tail -n 1
  echo '```'
fi
