#!/usr/bin/env bash
# The 640x360 viewer for real, under a virtual X server with a window
# manager (openbox), from its first picture to Alt+F4. Keeps screenshots in
# build/artefacts/.
set -u
. "$(dirname "$0")/../support/checks.sh"
. "$(dirname "$0")/../support/viewer_window.sh"
. "$(dirname "$0")/../support/virtual_x.sh"
bindir="$1"
artefacts="$bindir/artefacts"
mkdir -p "$artefacts"
tmp=$(mktemp -d)
cleanup() {
  [ -n "${app:-}" ] && kill "$app" 2>/dev/null
  [ -n "${wm:-}" ] && kill "$wm" 2>/dev/null
  [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
fail_shows="$tmp/out"

start_virtual_x 1280x1024x24 || fail "no virtual X server"
unset QT_QPA_PLATFORM
XDG_CONFIG_HOME="$tmp" openbox >/dev/null 2>&1 &
wm=$!
within 60 wmctrl -m >/dev/null 2>&1 || fail "no window manager within 60 s"

# The frame window's size, and the green of a pel of its screenshot.
size() { xdotool getwindowgeometry "$win" | sed -n 's/.*Geometry: //p'; }
sized() { [ "$(size)" = "$1" ]; }
wait_size() { within 60 sized "$1" || fail "$2: window is $(size), not $1, after 60 s"; }
green() { convert "$1" -format "%[fx:int(255*p{$2,$3}.g+0.5)]" info:; }

# The window and its live picture: a screenshot differs from the first one
# taken once the stream has started, and then from frame to frame.
live_picture() {
  find_viewer_window 60
  [ -n "$win" ] || fail "no window titled Chicony Integrated Camera"
  timeout 20 import -window "$win" "$tmp/start.png" || fail "screenshot"
  within 60 changed "$tmp/start.png" || fail "the picture does not change within 60 s"
  cp "$tmp/b.png" "$tmp/a.png"
  within 60 changed "$tmp/a.png" || fail "the picture does not change within 60 s"
  cp "$tmp/b.png" "$artefacts/viewer-640x360.png"
}
changed() {
  timeout 20 import -window "$win" "$tmp/b.png" && [ "$(compare -metric AE "$1" "$tmp/b.png" null: 2>&1)" != "0" ]
}

# A snapshot by Alt+S with the script's answer in a real information box,
# which stays above the main window, also after a click on the picture, and
# is in the task list.
snapshot_box() {
  xdotool windowfocus --sync "$win" 2>/dev/null
  xdotool key --window "$win" alt+s 2>/dev/null
  within 60 grep -q '^4030|Chicony Integrated Camera|Snapshot saved at ' "$tmp/boxes" 2>/dev/null ||
    fail "no information box within 60 s: $(cat "$tmp/boxes" 2>/dev/null)"
  [ "$(stat -c %s glimpy.bmp)" = 691226 ] || fail "glimpy.bmp"
  [ "$(head -c 4 glimpy.jpg | od -An -tx1 | tr -d ' \n')" = ffd8ffe0 ] || fail "glimpy.jpg"
  identify glimpy.jpg | grep -q '640x360' || fail "glimpy.jpg does not read back"
  box=""
  within 60 box_window || fail "the information box is not on the screen within 60 s"
  sleep 0.3
  timeout 20 import -window root "$artefacts/viewer-640x360-snapshot.png"
  xprop -id "$box" _NET_WM_STATE | grep -q _NET_WM_STATE_ABOVE || fail "the box is not kept above"
  xprop -id "$box" _NET_WM_STATE | grep -q _NET_WM_STATE_SKIP_TASKBAR && fail "the box is not in the task list"
  xdotool mousemove --window "$win" 100 100 click 1 2>/dev/null
  xdotool windowactivate --sync "$win" 2>/dev/null
  sleep 0.3
  local stacking hexwin hexbox order w
  stacking=$(xprop -root _NET_CLIENT_LIST_STACKING | sed 's/.*# //; s/,//g')
  hexwin=$(printf '0x%x' "$win"); hexbox=$(printf '0x%x' "$box")
  order=$(for w in $stacking; do [ "$w" = "$hexwin" ] && echo win; [ "$w" = "$hexbox" ] && echo box; done | tr '\n' ' ')
  [ "$order" = "win box " ] || fail "stacking after a click on the picture: $order ($stacking)"
  xdotool windowfocus --sync "$box" 2>/dev/null
  xdotool key --window "$box" Return 2>/dev/null
  sleep 0.5
}

# Maximise through the window manager: the window fills the maximised area
# and the full-size frame (menu bar and a client of 640 x 361) sits centred
# in it as the zoom computes it, bottom-up, so an odd remainder goes to the
# top; around it the window is black. The picture is unscaled; restore:
# half size again. The pel is in the gradient band at 90 % of the width,
# whose green is 114.
maximise_and_restore() {
  half=$(size)
  menu=$(( ${half#*x} - 181 ))
  [ "${half%x*}" = 320 ] && [ "$menu" -gt 0 ] || fail "initial window size $half"
  wmctrl -i -r "$win" -b add,maximized_vert,maximized_horz || fail "wmctrl"
  fh=$((361 + menu))
  placed="" area=""
  within 60 maximised || fail "maximised: the frame is at $placed in a window of $area, not at $want, after 60 s"
  [ "$(convert "$tmp/max.png" -format '%[fx:int(255*p{0,0}.g)]' info:)" = 0 ] || fail "maximised: not black around the frame"
  cp "$tmp/max.png" "$artefacts/viewer-640x360-maximised.png"
  local x0 y0 g
  x0=$(( (aw - 640) / 2 )); y0=$(( ah - fh - (ah - fh) / 2 ))
  g=$(green "$tmp/max.png" $((x0 + 576)) $((y0 + menu + 1 + 216)))
  [ "$g" -ge 96 ] && [ "$g" -le 132 ] || fail "maximised: pel (576, 217) of the client has green $g"
  wmctrl -i -r "$win" -b remove,maximized_vert,maximized_horz
  wait_size "$half" "restored"
  g=""
  within 60 restored_painted || fail "restored: pel (288, 109) of the client has green $g after 60 s"
}
maximised() {
  area=$(size); aw=${area%x*}; ah=${area#*x}
  want="640x$fh+$(( (aw - 640) / 2 ))+$(( ah - fh - (ah - fh) / 2 ))"
  timeout 20 import -window "$win" "$tmp/max.png" || return 1
  placed=$(convert "$tmp/max.png" +repage -trim -format '%wx%h%X%Y' info:)
  [ "$placed" = "$want" ] && [ "$aw" -gt 640 ]
}
restored_painted() {
  timeout 20 import -window "$win" "$tmp/half.png" || return 1
  g=$(green "$tmp/half.png" 288 $((menu + 1 + 108)))
  [ "$g" -ge 96 ] && [ "$g" -le 132 ]
}

# A resize from outside goes back to the frame's size.
resized_from_outside() {
  xdotool windowsize "$win" 200 120
  sleep 0.3
  wait_size "$half" "resized"
}

# The whole shutdown on Alt+F4: exit code 0, the camera torn down.
closed_by_alt_f4() {
  xdotool windowfocus --sync "$win" 2>/dev/null
  xdotool key --window "$win" alt+F4 2>/dev/null
  within 60 gone "$app" || fail "still running 60 s after Alt+F4"
  wait "$app"
  local rc=$?
  app=""
  [ $rc -eq 0 ] || fail "exit code $rc"
  torn_down "$tmp/trace" || fail "shutdown trace: $(tail -3 "$tmp/trace")"
}

cd "$tmp"
printf "/* */\nreturn 'Snapshot saved at' time()\n" > glimpy.cmd
GLIMPY_SIM_TRACE="$tmp/trace" GLIMPY_BOX_TRACE="$tmp/boxes" "$bindir/glimpy-640x360" >"$tmp/out" 2>&1 &
app=$!
live_picture
snapshot_box
maximise_and_restore
resized_from_outside
closed_by_alt_f4
echo "viewer end to end: ok (screenshots in $artefacts)"
