#!/usr/bin/env bash
# The whole viewer on an emulated USB camera under a virtual X server: the
# driver chosen with GLIMPY_CAMERA=usb, a snapshot taken from the menu, and
# the snapshot compared with the picture the camera sends.
set -uo pipefail
. "$(dirname "$0")/../support/viewer_window.sh"
. "$(dirname "$0")/../support/virtual_x.sh"
exe="$1"
tmp=$(mktemp -d)
app="" xvfb=""
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "emulated camera viewer: $*"; [ -f "$tmp/out" ] && cat "$tmp/out"; exit 1; }

start_virtual_x 1280x1024x24 || fail "no virtual X server"
unset QT_QPA_PLATFORM

cd "$tmp"
mkdir pictures
convert -size 640x360 gradient:yellow-navy -fill red -draw 'rectangle 40,40 200,160' pictures/a.png || fail "picture"
printf "/* */\nreturn 'Snapshot saved'\n" > glimpy.cmd
GLIMPY_CAMERA=usb GLIMPY_SIM_SOURCE="dir:$tmp/pictures" GLIMPY_BOX_TRACE="$tmp/boxes" GLIMPY_EMULATED_LOG="$tmp/camera.log" \
  umockdev-wrapper "$exe" >"$tmp/out" 2>&1 &
app=$!

find_viewer_window 150
[ -n "$win" ] || fail "no window"
grep -q '^glimpy: camera: Chicony Electronics Co., Ltd. Integrated Camera (04f2:b083 on bus 1 address 7), as GLIMPY_CAMERA asks$' "$tmp/out" ||
  fail "no line naming the camera"
sleep 1.5
xdotool windowfocus --sync "$win" 2>/dev/null
xdotool key --window "$win" alt+s 2>/dev/null
for i in $(seq 150); do [ -s "$tmp/boxes" ] && break; sleep 0.1; done
grep -q '|Snapshot saved' "$tmp/boxes" || fail "no snapshot box: $(cat "$tmp/boxes" 2>/dev/null)"
[ "$(stat -c %s glimpy.bmp)" = 691226 ] || fail "glimpy.bmp"
# The snapshot is the camera's picture, decoded: close to the picture sent.
rmse=$(compare -metric RMSE glimpy.jpg pictures/a.png null: 2>&1 | sed 's/.*(\(.*\))/\1/')
awk -v e="$rmse" 'BEGIN { exit !(e < 0.03) }' || fail "the snapshot differs from the camera's picture (RMSE $rmse)"
box=$(xdotool search --name '^Chicony Integrated Camera$' | grep -v "^$win$" | head -1)
[ -n "$box" ] && { xdotool windowfocus --sync "$box" 2>/dev/null; xdotool key --window "$box" Return 2>/dev/null; }
sleep 0.3
xdotool windowfocus --sync "$win" 2>/dev/null
xdotool key --window "$win" alt+F4 2>/dev/null
for i in $(seq 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app" 2>/dev/null && fail "still running after Alt+F4"
wait "$app"
rc=$?
app=""
[ $rc -eq 0 ] || fail "exit code $rc"
given_back() { grep -qx 'connect 0' camera.log && ! grep -q 'probe failed' camera.log; }
given_back || fail "the kernel driver was not given back: $(cat camera.log)"

# Ctrl+C while streaming: the program ends through its own shutdown (exit
# code 0), and the kernel driver is given back before the end.
# (With job control on, a background job keeps SIGINT as a terminal's
# foreground program has it, rather than ignoring it.)
rm -f camera.log
set -m
GLIMPY_CAMERA=usb GLIMPY_EMULATED_LOG="$tmp/camera.log" umockdev-wrapper "$exe" >"$tmp/out" 2>&1 &
app=$!
set +m
for i in $(seq 150); do
  xdotool search --name '^Chicony Integrated Camera$' >/dev/null 2>&1 && break
  sleep 0.1
done
sleep 1
kill -INT "$app"
for i in $(seq 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app" 2>/dev/null && fail "still running after SIGINT"
wait "$app"
rc=$?
app=""
[ $rc -eq 0 ] || fail "exit code $rc after SIGINT"
grep -qx 'disconnect 0' camera.log || fail "the kernel driver was not detached: $(cat camera.log)"
given_back || fail "the kernel driver was not given back after SIGINT: $(cat camera.log)"
echo "emulated camera viewer: ok (snapshot RMSE $rmse; the kernel driver given back at the end and after SIGINT)"
