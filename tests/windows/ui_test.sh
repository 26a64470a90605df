#!/usr/bin/env bash
# Runs one window test program of the Windows build under Wine, on Qt's windows platform
# in an X server of its own, with a Wine prefix of its own. Wine now and then keeps a
# process after its test has finished: the result is read from the test's own report,
# and the prefix's processes are ended once it says "Finished testing".
# Exits 0 when every test function passed.
#
#   tests/windows/ui_test.sh PROGRAM.exe [TESTS...] (OLVO_UI_REPORT=FILE keeps the report)
set -euo pipefail
program=$(realpath "$1")
shift
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
work=$(mktemp -d)
trap 'WINEPREFIX="$work/prefix" "$wineserver" -k 2>/dev/null || true; rm -rf "$work"' EXIT
export WINEPREFIX="$work/prefix" WINEDEBUG=-all
report="$work/report.txt"
xvfb-run -a -n $((100 + RANDOM % 800)) bash -c '
  cd "$(dirname "$2")"
  "$1" "$2" -platform windows:fontengine=directwrite -o "$3",txt "${@:5}" >/dev/null 2>&1 & disown
  for _ in $(seq 1 170); do
    grep -q "Finished testing" "$3" 2>/dev/null && break
    sleep 1
  done
  "$4" -k 2>/dev/null || true' _ "$wine" "$program" "$report" "$wineserver" "$@"
[ -z "${OLVO_UI_REPORT:-}" ] || cp "$report" "$OLVO_UI_REPORT" 2>/dev/null || true
name=$(basename "$program" .exe)
[ -f "$report" ] || { echo "ui_test: $name wrote no report" >&2; exit 1; }
grep -E "^(FAIL|XPASS)|^Totals" "$report" | sed "s/^/$name: /" || true
grep -q "Finished testing" "$report" || { echo "ui_test: $name did not finish" >&2; exit 1; }
grep -qE "^Totals: [0-9]+ passed, 0 failed" "$report"
