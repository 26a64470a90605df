#!/usr/bin/env bash
# The window for Windows, run under Wine in an X server of its own: given a fixture's
# folder, it scans it at once and keeps its settings in the registry, the nine values of
# the section "Options" under HKCU\Software\Kestrin Software\Wendle2, as strings.
# With SETUP, the installer: installed silently first, the program run from where it
# put it, then uninstalled silently, which must take it all away again.
# Exits 0 when all that holds; 1 otherwise.
#
#   tests/windows/window_smoke.sh DIST [SETUP]   (scripts/windows-package.sh's output)
set -euo pipefail
dist=$(realpath "$1")
setup=${2:+$(realpath "$2")}
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
work=$(mktemp -d)
trap 'WINEPREFIX="$work/prefix" "$wineserver" -k 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/fx/sub"
head -c 12345 /dev/zero >"$work/fx/a.bin"
head -c 5000 /dev/zero >"$work/fx/sub/b.bin"
export WINEPREFIX="$work/prefix" WINEDEBUG=-all
base="Z:${work//\//\\}\\fx"
installed="$WINEPREFIX/drive_c/Program Files/Olvo"
if [ -n "$setup" ]; then
  # The installer may go on in a process of its own: every one of them is waited for.
  "$wine" "$setup" /S >/dev/null 2>&1
  "$wineserver" -w
  [ -f "$installed/olvo.exe" ] || { echo "window_smoke: the installer put no olvo.exe in Program Files" >&2; exit 1; }
  dist=$installed
fi
key='HKCU\Software\Kestrin Software\Wendle2\Options'
xvfb-run -a -n $((100 + RANDOM % 800)) bash -c '
  "$1" "$2/olvo.exe" "$3" >/dev/null 2>&1 & disown
  for _ in $(seq 1 120); do
    "$1" reg query "$4" /v BaseDir 2>/dev/null | grep -q REG_SZ && break
    sleep 1
  done
  sleep 2
  "$5" -k 2>/dev/null || true' _ "$wine" "$dist" "$base" "$key" "$wineserver"
values=$("$wine" reg query "$key" 2>/dev/null | tr -d '\r')
status=0
for name in BaseDir FileMask Recurse Rounded FileNames FileCount Hidden HiddenDirs ShowWarning; do
  echo "$values" | grep -qE "^ +$name +REG_SZ" || { echo "window_smoke: no $name in the registry" >&2; status=1; }
done
echo "$values" | grep -qF "BaseDir    REG_SZ    $base" ||
  { echo "window_smoke: BaseDir is not $base:" >&2; echo "$values" >&2; status=1; }
if [ -n "$setup" ]; then
  "$wine" "$installed/Uninstall.exe" /S >/dev/null 2>&1
  "$wineserver" -w  # it runs on from a copy of itself
  [ ! -e "$installed" ] || { echo "window_smoke: the uninstaller left $installed" >&2; status=1; }
fi
[ $status -eq 0 ] && echo "window_smoke: olvo.exe scanned $base and kept its nine settings${setup:+; installed and uninstalled}"
exit $status
