#!/usr/bin/env bash
# Builds the .deb from the release build and checks it as a user's machine would see
# it: its contents, the desktop entry, the AppStream metadata and the man pages pass
# their validators, lintian finds no error, and the programs unpacked from it run.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build
cmake --build --preset default --target package >/dev/null
deb=$(ls "$build"/olvo_*_amd64.deb)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's|^\./|/|' >"$work/contents"
for f in /usr/bin/olvo /usr/bin/olvo-scan \
  /usr/share/applications/com.kestrinsoftware.Olvo.desktop \
  /usr/share/icons/hicolor/scalable/apps/olvo.svg \
  /usr/share/icons/hicolor/48x48/apps/olvo.png \
  /usr/share/metainfo/com.kestrinsoftware.Olvo.metainfo.xml \
  /usr/share/man/man1/olvo.1.gz /usr/share/man/man1/olvo-scan.1.gz \
  /usr/share/bash-completion/completions/olvo-scan /usr/share/doc/olvo/copyright; do
  grep -qx "$f" "$work/contents" || { echo "check-package: $f is not in $deb" >&2; exit 1; }
done

dpkg-deb -x "$deb" "$work/root"
root=$work/root/usr
desktop-file-validate "$root/share/applications/com.kestrinsoftware.Olvo.desktop"
appstreamcli validate --no-net --pedantic "$root/share/metainfo/com.kestrinsoftware.Olvo.metainfo.xml" >/dev/null
for page in "$root"/share/man/man1/*.1.gz; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || { echo "check-package: $page: $warnings" >&2; exit 1; }
done
lintian --fail-on error "$deb" 2>&1 | grep -v "running with root privileges" || true
lintian --fail-on error "$deb" >/dev/null 2>&1

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/CMakeCache.txt)
"$root/bin/olvo-scan" --version | grep -qx "olvo-scan $version"
mkdir -p "$work/fixture/sub"
head -c 3000 /dev/zero >"$work/fixture/sub/data"
out=$("$root/bin/olvo-scan" --bytes "$work/fixture")
expected=$'FIXTURE                     3 000\n  SUB                         3 000\n  <0 files>                       0'
[ "$out" = "$expected" ] || { echo "check-package: unexpected scan:"$'\n'"$out" >&2; exit 1; }
# The kinds of files come from a module installed in the program's own library folder.
"$root/bin/olvo-scan" --stats types "$work/fixture" | grep -q "application/octet-stream" ||
  { echo "check-package: olvo-scan --stats types found no kinds" >&2; exit 1; }
echo "check-package: $(basename "$deb") passed ($(grep -c . "$work/contents") paths)"
