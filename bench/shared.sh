#!/usr/bin/env bash
# What reading extents costs: a btrfs image on a loop device (root only) holding a
# source-checkout tree of about 200,000 entries whose files hold real data (not sparse),
# a third of it copied again with reflinks; then, warm, one hyperfine run of the plain
# scan counting space on disk, the same with --shared (as root, which asks btrfs who
# else holds each shared extent, and as the user nobody, who may not), and
# `btrfs filesystem du -s`.
# Prints Markdown for bench/RESULTS.md. The image is removed at the end.
#
#   bench/shared.sh [--runs N] [--entries N]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
runs=5
entries=200000
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift ;;
    --entries) entries=$2; shift ;;
  esac
  shift
done
[ "$(id -u)" -eq 0 ] || { echo "shared.sh: a loop mount needs root" >&2; exit 1; }
for tool in hyperfine mkfs.btrfs btrfs; do
  command -v "$tool" >/dev/null || { echo "shared.sh: $tool is needed" >&2; exit 1; }
done
scan=${OLVO_SCAN:-$root/build/olvo-scan}
work=$(mktemp -d)
chmod 755 "$work"  # the user nobody walks it too
mnt=$work/mnt
cleanup() { umount "$mnt" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
truncate -s 6G "$work/img"
mkfs.btrfs -q "$work/img" >/dev/null
mkdir "$mnt"
mount -o loop "$work/img" "$mnt"
python3 "$here/maketree.py" "$mnt/tree" --shape source --entries "$entries" >&2
# Every file given its bytes: its size, written.
python3 - "$mnt/tree" <<'PY'
import os, sys
for dirpath, _, files in os.walk(sys.argv[1]):
    for f in files:
        p = os.path.join(dirpath, f)
        if os.path.islink(p):
            continue
        n = os.path.getsize(p)
        if n:
            with open(p, "r+b") as out:
                out.write(os.urandom(n))
PY
top=$(ls "$mnt/tree" | head -n "$(( $(ls "$mnt/tree" | wc -l) / 3 + 1 ))")
mkdir "$mnt/tree/copy"
for d in $top; do cp -a --reflink=always "$mnt/tree/$d" "$mnt/tree/copy/"; done
sync
count=$(find "$mnt/tree" | wc -l)
json=$work/h.json
hyperfine -N --warmup 2 --runs "$runs" --export-json "$json" \
  "$scan --disk-usage $mnt/tree" "$scan --disk-usage --shared $mnt/tree" \
  "setpriv --reuid=65534 --regid=65534 --clear-groups $scan --disk-usage --shared $mnt/tree" \
  "btrfs filesystem du -s $mnt/tree" >/dev/null
echo "## --shared on btrfs, $(date -u +%Y-%m-%d), $(nproc) cores, Linux $(uname -r)"
echo
echo "A source-checkout tree on a loop-mounted btrfs image, $count entries, files with their"
echo "bytes written, a third of the tree copied again with reflinks; warm cache; $runs runs each."
echo
python3 "$here/table.py" "$json" "ratio to the first"
echo
echo '```'
rows=$("$scan" --no-config --disk-usage --shared -b "$mnt/tree")
echo "${rows%%$'\n'*}"
btrfs filesystem du -s --raw "$mnt/tree"
echo '```'
