#!/usr/bin/env bash
# The 640x360 viewer for real, under a virtual X server with a window
# manager (openbox): the window and its live picture, a snapshot by Alt+S
# with the script's answer in a real information box, maximise and restore
# through the window manager, a resize that does not stick, and the whole
# shutdown on Alt+F4. Keeps screenshots in build/artefacts/.
set -u
. "$(dirname "$0")/../support/viewer_window.sh"
. "$(dirname "$0")/../support/virtual_x.sh"
bindir="$1"
artefacts="$bindir/artefacts"
mkdir -p "$artefacts"
tmp=$(mktemp -d)
fail() { echo "FAIL: $*"; [ -f "$tmp/out" ] && cat "$tmp/out"; exit 1; }
cleanup() {
  [ -n "${app:-}" ] && kill "$app" 2>/dev/null
  [ -n "${wm:-}" ] && kill "$wm" 2>/dev/null
  [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

start_virtual_x 1280x1024x24 || fail "no virtual X server"
unset QT_QPA_PLATFORM
XDG_CONFIG_HOME="$tmp" openbox >/dev/null 2>&1 &
wm=$!
for i in $(seq 50); do wmctrl -m >/dev/null 2>&1 && break; sleep 0.1; done
wmctrl -m >/dev/null 2>&1 || fail "no window manager"

# The frame window's size, and the green of a pel of its screenshot.
size() { xdotool getwindowgeometry "$win" | sed -n 's/.*Geometry: //p'; }
wait_size() {
  for i in $(seq 50); do [ "$(size)" = "$1" ] && return 0; sleep 0.1; done
  fail "$2: window is $(size), not $1"
}
green() { convert "$1" -format "%[fx:int(255*p{$2,$3}.g+0.5)]" info:; }

cd "$tmp"
printf "/* */\nreturn 'Snapshot saved at' time()\n" > glimpy.cmd
GLIMPY_SIM_TRACE="$tmp/trace" GLIMPY_BOX_TRACE="$tmp/boxes" "$bindir/glimpy-640x360" >"$tmp/out" 2>&1 &
app=$!

find_viewer_window 100
[ -n "$win" ] || fail "no window titled Chicony Integrated Camera"
sleep 1.5
timeout 20 import -window "$win" "$tmp/a.png" || fail "screenshot"
sleep 0.7
timeout 20 import -window "$win" "$tmp/b.png"
cp "$tmp/b.png" "$artefacts/viewer-640x360.png"
[ "$(compare -metric AE "$tmp/a.png" "$tmp/b.png" null: 2>&1)" != "0" ] || fail "the picture does not change"

xdotool windowfocus --sync "$win" 2>/dev/null
xdotool key --window "$win" alt+s 2>/dev/null
for i in $(seq 100); do [ -s "$tmp/boxes" ] && break; sleep 0.1; done
grep -q '^4030|Chicony Integrated Camera|Snapshot saved at ' "$tmp/boxes" || fail "no information box: $(cat "$tmp/boxes" 2>/dev/null)"
[ "$(stat -c %s glimpy.bmp)" = 691226 ] || fail "glimpy.bmp"
[ "$(head -c 4 glimpy.jpg | od -An -tx1 | tr -d ' \n')" = ffd8ffe0 ] || fail "glimpy.jpg"
identify glimpy.jpg | grep -q '640x360' || fail "glimpy.jpg does not read back"
box=""
for i in $(seq 100); do
  box=$(xdotool search --name '^Chicony Integrated Camera$' | grep -v "^$win$" | head -1)
  [ -n "$box" ] && break
  sleep 0.1
done
[ -n "$box" ] || fail "the information box is not on the screen"
sleep 0.3
timeout 20 import -window root "$artefacts/viewer-640x360-snapshot.png"
# The box stays above the main window, also after a click on the picture,
# and is in the task list.
xprop -id "$box" _NET_WM_STATE | grep -q _NET_WM_STATE_ABOVE || fail "the box is not kept above"
xprop -id "$box" _NET_WM_STATE | grep -q _NET_WM_STATE_SKIP_TASKBAR && fail "the box is not in the task list"
xdotool mousemove --window "$win" 100 100 click 1 2>/dev/null
xdotool windowactivate --sync "$win" 2>/dev/null
sleep 0.3
stacking=$(xprop -root _NET_CLIENT_LIST_STACKING | sed 's/.*# //; s/,//g')
hexwin=$(printf '0x%x' "$win"); hexbox=$(printf '0x%x' "$box")
order=$(for w in $stacking; do [ "$w" = "$hexwin" ] && echo win; [ "$w" = "$hexbox" ] && echo box; done | tr '\n' ' ')
[ "$order" = "win box " ] || fail "stacking after a click on the picture: $order ($stacking)"
xdotool windowfocus --sync "$box" 2>/dev/null
xdotool key --window "$box" Return 2>/dev/null
sleep 0.5

# Maximise through the window manager: the window fills the maximised area
# and the full-size frame (menu bar and a client of 640 x 361) sits centred
# in it as the zoom computes it, bottom-up, so an odd remainder goes to the
# top; around it the window is black. The picture is unscaled; restore:
# half size again. The pel is in the gradient band at 90 % of the width,
# whose green is 114.
half=$(size)
menu=$(( ${half#*x} - 181 ))
[ "${half%x*}" = 320 ] && [ "$menu" -gt 0 ] || fail "initial window size $half"
wmctrl -i -r "$win" -b add,maximized_vert,maximized_horz || fail "wmctrl"
fh=$((361 + menu))
for i in $(seq 50); do
  sleep 0.2
  area=$(size); aw=${area%x*}; ah=${area#*x}
  want="640x$fh+$(( (aw - 640) / 2 ))+$(( ah - fh - (ah - fh) / 2 ))"
  timeout 20 import -window "$win" "$tmp/max.png" || continue
  placed=$(convert "$tmp/max.png" +repage -trim -format '%wx%h%X%Y' info:)
  [ "$placed" = "$want" ] && [ "$aw" -gt 640 ] && break
done
[ "$placed" = "$want" ] && [ "$aw" -gt 640 ] || fail "maximised: the frame is at $placed in a window of $area, not at $want"
[ "$(convert "$tmp/max.png" -format '%[fx:int(255*p{0,0}.g)]' info:)" = 0 ] || fail "maximised: not black around the frame"
cp "$tmp/max.png" "$artefacts/viewer-640x360-maximised.png"
x0=$(( (aw - 640) / 2 )); y0=$(( ah - fh - (ah - fh) / 2 ))
g=$(green "$tmp/max.png" $((x0 + 576)) $((y0 + menu + 1 + 216)))
[ "$g" -ge 96 ] && [ "$g" -le 132 ] || fail "maximised: pel (576, 217) of the client has green $g"
wmctrl -i -r "$win" -b remove,maximized_vert,maximized_horz
wait_size "$half" "restored"
sleep 0.5
timeout 20 import -window "$win" "$tmp/half.png"
g=$(green "$tmp/half.png" 288 $((menu + 1 + 108)))
[ "$g" -ge 96 ] && [ "$g" -le 132 ] || fail "restored: pel (288, 109) of the client has green $g"
# A resize from outside goes back to the frame's size.
xdotool windowsize "$win" 200 120
sleep 0.3
wait_size "$half" "resized"

xdotool windowfocus --sync "$win" 2>/dev/null
xdotool key --window "$win" alt+F4 2>/dev/null
for i in $(seq 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app" 2>/dev/null && fail "still running after Alt+F4"
wait "$app"
rc=$?
app=""
[ $rc -eq 0 ] || fail "exit code $rc"
[ "$(grep -v '^release' "$tmp/trace" | tail -3 | tr '\n' ';')" = 'stop -> 0;control 01 0B 00 00 01 00 00 00 -> 0;close -> 0;' ] ||
  fail "shutdown trace: $(tail -3 "$tmp/trace")"
echo "viewer end to end: ok (screenshots in $artefacts)"
