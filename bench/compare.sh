#!/usr/bin/env bash
# Whole-scan comparison: olvo-scan against du, ncdu, gdu, pdu, dust and diskus (the
# last three from shared/peers, when there) and the bare scan loops, in one hyperfine
# run per tree with each tool's total beside it, plus memory per entry and the window's
# Start-to-"Done." time. Prints Markdown (bench/RESULTS.md is this output, committed).
#
#   bench/compare.sh [--cold] [--runs N] [TREE]
#
# TREE defaults to a tree of 500,000 entries made by bench/maketree.py (made when
# missing). --cold drops the page cache before every run (root only) and adds the
# floor loop at 16 and 64 threads; /usr is measured cold too. Warm, /usr, /usr/share and a
# source-checkout shape of 200,000 entries are measured as well. The floor loops are
# build/bench/floor (bench/floor.cpp): 1 thread, then 2.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
cold=0
runs=5
tree=/tmp/olvo-bench-500k
while [ $# -gt 0 ]; do
  case "$1" in
    --cold) cold=1 ;;
    --runs) runs=$2; shift ;;
    *) tree=$1 ;;
  esac
  shift
done

need=()
for tool in hyperfine ncdu gdu; do command -v "$tool" >/dev/null || need+=("$tool"); done
if [ ${#need[@]} -gt 0 ]; then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq >&2
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${need[@]}" >&2
fi
"$root/scripts/install-deps.sh" >&2
cmake --preset default -S "$root" >/dev/null
cmake --build "$root/build" >&2
out="$root/build/bench"
mkdir -p "$out"
if [ ! -d "$tree" ]; then
  echo "making $tree ..." >&2
  python3 "$here/maketree.py" "$tree" --entries 500000 >&2
fi
scan="$root/build/olvo-scan"

table() { python3 "$here/table.py" "$1" "ratio to olvo-scan"; }

# The peers not packaged for Debian (pdu, dust, diskus), where shared/peers holds them
# (OLVO_PEERS names another folder): measured in the same run, skipped when missing.
peers=${OLVO_PEERS:-$root/../shared/peers}
peer_commands() {  # peer_commands DIR: one command a line, for the peers present
  [ -x "$peers/pdu" ] && echo "$peers/pdu --quantity=apparent-size --max-depth=1 --no-sort $1"
  [ -x "$peers/dust" ] && echo "$peers/dust -s -b -d 1 -P $1"
  [ -x "$peers/diskus" ] && echo "$peers/diskus --apparent-size $1"
  return 0
}

# Each tool's total of DIR in bytes: they count differently, so the totals are shown
# beside the times. olvo-scan counts files alone (not directories' own sizes) and every
# path of a hard-linked file; du and diskus count directories too and a hard-linked file
# once; pdu and dust count directories and every link.
totals() {  # totals DIR
  local dir=$1
  echo "| tool | total (bytes) |"
  echo "|---|---:|"
  echo "| olvo-scan | $("$scan" --no-config --tsv "$dir" 2>/dev/null | head -n 1 | cut -f1) |"
  echo "| du | $(du -s --apparent-size -B1 "$dir" 2>/dev/null | cut -f1) |"
  if [ -x "$peers/pdu" ]; then
    echo "| pdu | $("$peers/pdu" --quantity=apparent-size --bytes-format=plain --max-depth=1 \
      --no-sort "$dir" 2>/dev/null | awk '{print $1}' | sort -n | tail -n 1) |"
  fi
  if [ -x "$peers/dust" ]; then
    echo "| dust | $("$peers/dust" -s -b -d 0 -P -o b "$dir" 2>/dev/null | awk '{print $1}' |
      tr -d B | sort -n | tail -n 1) |"
  fi
  if [ -x "$peers/diskus" ]; then
    echo "| diskus | $("$peers/diskus" --apparent-size "$dir" 2>/dev/null | tr -dc 0-9) |"
  fi
  echo
}

compare() {  # compare LABEL TREE PREPARE-OR-EMPTY EXTRA-COMMANDS...
  local label=$1 dir=$2 prepare=$3; shift 3
  local json; json=$(mktemp)
  local prep=()
  [ -n "$prepare" ] && prep=(--prepare "$prepare")
  local peer=()
  mapfile -t peer < <(peer_commands "$dir")
  hyperfine -N --warmup "$([ -n "$prepare" ] && echo 0 || echo 1)" --runs "$runs" "${prep[@]}" \
    --export-json "$json" \
    "$scan $dir" "$scan --files $dir" "$scan --jobs 1 $dir" \
    "$out/floor $dir" "$out/floor $dir 2" "$@" \
    "du -s --apparent-size $dir" "ncdu -0 -o /dev/null $dir" "gdu -n -p -s -a $dir" \
    "${peer[@]}" >/dev/null
  echo "### $label"
  echo
  table "$json"
  echo
  totals "$dir"
  rm -f "$json"
}

entries=$(find "$tree" | wc -l)
names=$(find "$tree" -printf '%f\n' | wc -c)
echo "## $(date -u +%Y-%m-%d), $(nproc) cores, Linux $(uname -r)"
echo
echo "Tree: \`$tree\`, $entries entries. $runs runs each (hyperfine)."
echo
if [ "$cold" = 1 ]; then
  compare "Cold cache (page cache dropped before every run)" "$tree" \
    "sh -c 'sync; echo 3 > /proc/sys/vm/drop_caches'" "$out/floor $tree 16" "$out/floor $tree 64"
  compare "Cold cache, /usr" /usr "sh -c 'sync; echo 3 > /proc/sys/vm/drop_caches'" \
    "$out/floor /usr 16" "$out/floor /usr 64"
else
  compare "Warm cache" "$tree" ""
  compare "Warm cache, /usr" /usr ""
  compare "Warm cache, /usr/share" /usr/share ""
  # A source checkout's shape: many small directories, 6 to 12 levels deep.
  src=/tmp/olvo-bench-src
  [ -d "$src" ] || python3 "$here/maketree.py" "$src" --shape source --entries 200000 >&2
  compare "Warm cache, source-checkout shape ($(find "$src" | wc -l) entries)" "$src" ""

  # A Linux kernel source, as the fastest tools of this kind publish their figures
  # (warm, apparent sizes, as a fraction of du): Debian's linux-source, unpacked once.
  linux=/tmp/olvo-bench-linux
  if [ ! -d "$linux" ]; then
    tarball=$(ls /usr/src/linux-source-*.tar.xz 2>/dev/null | tail -1 || true)
    if [ -z "$tarball" ]; then
      sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
      pkg=$(apt-cache search --names-only '^linux-source-[0-9.]+$' | sort -V | tail -1 | cut -d' ' -f1)
      DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "$pkg" >&2
      tarball=$(ls /usr/src/linux-source-*.tar.xz | tail -1)
    fi
    mkdir -p "$linux"
    tar -xf "$tarball" -C "$linux"
  fi
  src_linux=$(ls -d "$linux"/linux-source-* | tail -1)
  json=$(mktemp)
  mapfile -t peer < <(peer_commands "$src_linux")
  hyperfine -N --warmup 1 --runs "$runs" --export-json "$json" \
    "du -s --count-links --apparent-size $src_linux" "$scan $src_linux" "$scan --jobs 1 $src_linux" \
    "$out/floor $src_linux" "$out/floor $src_linux 2" "ncdu -0 -o /dev/null $src_linux" \
    "gdu -n -p -s -a $src_linux" "${peer[@]}" >/dev/null
  echo "### Warm cache, $(basename "$src_linux") ($(find "$src_linux" | wc -l) entries), as a fraction of du"
  echo
  python3 "$here/table.py" "$json" "fraction of du"
  echo
  totals "$src_linux"
  echo "Published on the same kind of tree (parallel-disk-usage 0.20.0's benchmarks, a Linux"
  echo "kernel source, warm, apparent sizes; another machine): pdu 0.45 of du, dust 0.58, gdu"
  echo "0.85, ncdu 1.07."
  echo
  rm -f "$json"

  # A chain of 20,000 directories, one small file in each: the walk must cost no
  # more per level at the bottom than at the top.
  deep=/tmp/olvo-bench-deep20k
  [ -d "$deep" ] || python3 "$here/maketree.py" "$deep" --shape chain --entries 20000 >&2
  json=$(mktemp)
  hyperfine -N --warmup 1 --runs "$runs" --export-json "$json" \
    "$scan $deep" "$scan --jobs 1 $deep" "$out/floor $deep" "du -s --apparent-size $deep" >/dev/null
  echo "### Warm cache, 20,000 levels deep"
  echo
  table "$json"
  echo
  rm -f "$json"

  empty=$(mktemp -d)
  rss_tree=$(/usr/bin/time -f %M "$scan" --files -H -D "$tree" 2>&1 >/dev/null | tail -1)
  rss_empty=$(/usr/bin/time -f %M "$scan" --files "$empty" 2>&1 >/dev/null | tail -1)
  rmdir "$empty"
  echo "### Memory (\`olvo-scan --files -H -D\`, peak resident set)"
  echo
  python3 - "$rss_tree" "$rss_empty" "$entries" "$names" <<'PY'
import sys
tree, empty, entries, names = (int(x) for x in sys.argv[1:])
diff = (tree - empty) * 1024
print("| tree | empty directory | difference | entries | bytes per entry | less the names' bytes |")
print("|---:|---:|---:|---:|---:|---:|")
print(f"| {tree} KiB | {empty} KiB | {diff/1048576:.1f} MiB | {entries} | {diff/entries:.1f} | {(diff-names)/entries:.1f} |")
PY
  echo
  if [ -x "$root/build/bench/window_scan" ]; then
    echo "### The window (Start to \"Done.\", \`build/bench/window_scan\`, offscreen)"
    echo
    echo "| run | time | resident after the scan |"
    echo "|---|---:|---:|"
    for i in 1 2 3; do
      line=$(QT_QPA_PLATFORM=offscreen "$root/build/bench/window_scan" "$tree" 2>/dev/null)
      t=$(echo "$line" | sed -n 's/^start-to-done \([0-9.]*\) s.*/\1/p')
      rss=$(echo "$line" | sed -n 's/^VmRSS:[[:space:]]*//p')
      echo "| $i | $t s | $rss |"
    done
    echo
  fi
fi
