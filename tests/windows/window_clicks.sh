#!/usr/bin/env bash
# The window for Windows as a user meets it, under Wine in an X server of its own, driven
# from outside by xdotool's real clicks and keys: the base directory typed and Start by
# Enter, the status and the rows read back through the clipboard (the status bar's words
# selected with the mouse, Ctrl+C on the tree) and the rows compared with what
# olvo-scan.exe prints for the same folder, the nine settings in the registry, the picker
# and the about box opened and closed, and a directory moved to the Recycle Bin (Wine's
# is the XDG Trash of a home of this run's own). One line a step; exits 0 when all hold.
#
#   tests/windows/window_clicks.sh DIST [SHOTS]   (SHOTS: a folder for screenshots)
set -euo pipefail
# The whole run in an X server of its own, as the other Wine runs have theirs.
if [ -z "${OLVO_CLICKS_DISPLAY:-}" ]; then
  OLVO_CLICKS_DISPLAY=1 exec xvfb-run -a -n $((100 + RANDOM % 800)) -s "-screen 0 1024x768x24" \
    "$0" "$@"
fi
dist=$(realpath "$1")
shots=${2:+$(realpath "$2")}
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
work=$(mktemp -d)
export WINEPREFIX="$work/prefix" WINEDEBUG=-all HOME="$work/home" XDG_DATA_HOME="$work/home/data"
trap '"$wineserver" -k 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/fx/sub" "$work/fx/deep/er" "$XDG_DATA_HOME"
head -c 12345 /dev/zero >"$work/fx/a.bin"
head -c 5000 /dev/zero >"$work/fx/sub/b.bin"
head -c 777 /dev/zero >"$work/fx/deep/er/c.txt"
base="Z:${work//\//\\}\\fx"

status=0
step() { echo "window_clicks: $1: $2"; [ "$2" = ok ] || status=1; }
# The first window whose name is exactly $1, waited for up to 60 s.
window() {
  for _ in $(seq 1 120); do
    id=$(xdotool search --name "^$1\$" 2>/dev/null | head -1) && [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.5
  done
  return 1
}
gone() {
  for _ in $(seq 1 20); do
    [ -z "$(xdotool search --name "^$1\$" 2>/dev/null)" ] && return 0
    sleep 0.5
  done
  return 1
}
clipboard() { xclip -o -selection clipboard -t UTF8_STRING 2>/dev/null | tr -d '\r'; }
shot() { [ -z "$shots" ] || import -window root "$shots/$1.png"; }
# The status bar's words, selected by a drag of the mouse and copied with Ctrl+C.
status_text() {
  local h
  h=$(xdotool getwindowgeometry "$main" | sed -n 's/.*Geometry: [0-9]*x//p')
  xdotool mousemove --window "$main" 2 $((h - 9)) mousedown 1
  sleep 0.2
  xdotool mousemove --window "$main" 200 $((h - 9))
  sleep 0.2
  xdotool mousemove --window "$main" 400 $((h - 8)) mouseup 1
  sleep 0.2
  xdotool key ctrl+c
  sleep 0.5
  clipboard
}
click() { xdotool mousemove --window "$main" "$1" "$2"; sleep 0.2; xdotool click 1; sleep 0.5; }

"$wine" "$dist/olvo.exe" >/dev/null 2>&1 &
main=$(window 'Folderon \[BETA2\]') || { echo "window_clicks: the window never showed" >&2; exit 1; }
sleep 2

# The base directory typed into its field, Start by Enter.
click 250 14
xdotool key ctrl+a
xdotool type --delay 10 "$base"
xdotool key Return
done_text=
for _ in $(seq 1 20); do
  sleep 1
  done_text=$(status_text)
  [ "$done_text" = "Done." ] && break
done
shot windows
[ "$done_text" = "Done." ] && step "Start, then the status" ok || step "Start, then the status" "FAIL (\"$done_text\")"

# The rows: Ctrl+C on the top row, against olvo-scan.exe of the same folder.
click 40 96
xdotool key ctrl+c
sleep 0.5
rows=$(clipboard)
expected=$("$wine" "$dist/olvo-scan.exe" --no-config "$base" 2>/dev/null | tr -d '\r')
if [ -n "$rows" ] && [ "$rows" = "$expected" ]; then
  step "the rows, as olvo-scan.exe prints them" ok
else
  step "the rows, as olvo-scan.exe prints them" "FAIL"
  diff <(echo "$expected") <(echo "$rows") >&2 || true
fi

# The nine settings, saved by the Start, as strings in the registry.
key='HKCU\Software\Kestrin Software\Wendle2\Options'
values=$("$wine" reg query "$key" 2>/dev/null | tr -d '\r')
missing=
for name in BaseDir FileMask Recurse Rounded FileNames FileCount Hidden HiddenDirs ShowWarning; do
  echo "$values" | grep -qE "^ +$name +REG_SZ" || missing+=" $name"
done
echo "$values" | grep -qF "BaseDir    REG_SZ    $base" || missing+=" BaseDir=$base"
[ -z "$missing" ] && step "the nine settings in the registry" ok ||
  step "the nine settings in the registry" "FAIL (not there:$missing)"

# The picker, by its button, and closed by Escape.
click 57 14
if picker=$(window 'Open Directory'); then
  sleep 1
  shot windows-picker
  xdotool key Escape
  gone 'Open Directory' && step "the picker opens and Escape closes it" ok ||
    step "the picker opens and Escape closes it" "FAIL (it stayed)"
else
  step "the picker opens and Escape closes it" "FAIL (it never opened)"
fi
: "${picker:=}"

# The about box, by the "?" button, and closed by Alt+C.
click 112 68
if window 'About Olvo' >/dev/null; then
  sleep 1
  shot windows-about
  xdotool key alt+c
  gone 'About Olvo' && step "the about box opens and Alt+C closes it" ok ||
    step "the about box opens and Alt+C closes it" "FAIL (it stayed)"
else
  step "the about box opens and Alt+C closes it" "FAIL (it never opened)"
fi

# The second row to the Recycle Bin: Delete, then a click on the confirmation's
# "Move to Trash", left of its Cancel at the box's bottom right.
trash_second_row() {
  click 60 110  # the first click after a dialog closed only brings the window back
  click 60 110
  xdotool key Delete
  confirm=$(window Olvo) || return 0
  sleep 1
  local size
  size=$(xdotool getwindowgeometry "$confirm" | sed -n 's/.*Geometry: //p')
  xdotool mousemove --window "$confirm" $((${size%x*} - 139)) $((${size#*x} - 23))
  sleep 0.3
  xdotool click 1
}
# SUB, into Wine's Recycle Bin: the XDG Trash of this run's home.
trash_second_row
for _ in $(seq 1 40); do [ -e "$work/fx/sub" ] || break; sleep 0.5; done  # the shell's first takes seconds
sleep 1
said=$(status_text)
if [ ! -e "$work/fx/sub" ] && [ -f "$XDG_DATA_HOME/Trash/files/sub/b.bin" ] &&
  [ "$said" = "Moved to the Trash: $base\\sub" ]; then
  step "a directory to the Recycle Bin" ok
else
  step "a directory to the Recycle Bin" "FAIL (status \"$said\"; $(ls "$work/fx" | tr '\n' ' '))"
fi
# DEEP, now second, with no Trash to take it (a file stands in its place): nothing is
# deleted for good. The shell either asks first (answered No) or fails; either way the
# window says it was not moved, and the directory stays.
rm -rf "$XDG_DATA_HOME/Trash"
touch "$XDG_DATA_HOME/Trash"
trash_second_row
asked=no
for _ in $(seq 1 40); do
  if nuke=$(xdotool search --name '^.*[Dd]elet.*$' 2>/dev/null | head -1) && [ -n "$nuke" ]; then
    asked=yes
    sleep 0.5
    xdotool windowfocus "$nuke" 2>/dev/null || true
    sleep 0.5
    xdotool key Escape
    break
  fi
  [ -n "$(xdotool search --name '^Olvo$' 2>/dev/null)" ] && break
  sleep 0.5
done
refusal=no
if refused=$(window Olvo); then
  refusal=yes
  sleep 0.5
  xdotool windowfocus "$refused" 2>/dev/null || true
  sleep 0.5
  xdotool key Return
  gone Olvo || true
fi
[ -f "$work/fx/deep/er/c.txt" ] && [ $refusal = yes ] &&
  step "no Recycle Bin (the shell asked: $asked): refused, kept" ok ||
  step "no Recycle Bin (the shell asked: $asked): refused, kept" "FAIL (refusal said: $refusal; $(ls "$work/fx" | tr '\n' ' '))"

# Closed: the first run's notice, then the window goes.
xdotool windowfocus "$main" 2>/dev/null || true
sleep 0.5
xdotool key alt+F4
if notice=$(window Olvo); then
  xdotool windowfocus "$notice" 2>/dev/null || true
  sleep 0.5
  xdotool key Return
fi
gone 'Folderon \[BETA2\]' && step "closed after the first run's notice" ok ||
  step "closed after the first run's notice" "FAIL (it stayed)"
exit $status
