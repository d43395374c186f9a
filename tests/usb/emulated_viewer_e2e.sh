#!/usr/bin/env bash
# The whole viewer on an emulated camera under a virtual X server: KIND usb
# (through libusb) or v4l2 (a node of the kernel's video driver), its frames
# sent as a webcam of SHAPE sends them (v4l2 only: zero-padded, 4:2:0, ...).
set -uo pipefail
. "$(dirname "$0")/../support/checks.sh"
. "$(dirname "$0")/../support/viewer_window.sh"
. "$(dirname "$0")/../support/virtual_x.sh"
. "$(dirname "$0")/../support/emulated_camera.sh"
exe="$1"
kind="${2:-usb}"
export GLIMPY_EMULATED_SHAPE="${3:-camera}"
emulated_camera "$kind" || exit 1
tmp=$(mktemp -d)
app="" xvfb=""
cleanup() {
  # A viewer that does not end on the signal is not left behind.
  if [ -n "$app" ] && kill "$app" 2>/dev/null; then
    within 60 gone "$app" || kill -9 "$app" 2>/dev/null
  fi
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
fail_shows="$tmp/out"

start_virtual_x 1280x1024x24 || fail "no virtual X server"
unset QT_QPA_PLATFORM
# No session bus: the toolkit would start one for its menu bar, forking in a
# process where the emulation's threads hold umockdev's preload locks, and
# the child would wait on a lock for ever before it execs, with the viewer
# waiting for it.
export DBUS_SESSION_BUS_ADDRESS=disabled:
cd "$tmp"

# ended_with_exit_0 HOW: the viewer ends within 60 s of HOW with exit code 0.
ended_with_exit_0() {
  within 60 gone "$app" || fail "still running 60 s after $1"
  wait "$app"
  local rc=$?
  app=""
  [ $rc -eq 0 ] || fail "exit code $rc after $1"
}

# The driver chosen with GLIMPY_CAMERA, a snapshot taken from the menu, the
# snapshot compared with the picture the camera sends, what the driver does
# with a webcam's frames said once, the camera left as found after Alt+F4.
snapshot_and_close() {
  mkdir pictures
  convert -size 640x360 gradient:yellow-navy -fill red -draw 'rectangle 40,40 200,160' pictures/a.png || fail "picture"
  printf "/* */\nreturn 'Snapshot saved'\n" > glimpy.cmd
  GLIMPY_CAMERA=$request GLIMPY_SIM_SOURCE="dir:$tmp/pictures" GLIMPY_BOX_TRACE="$tmp/boxes" \
    GLIMPY_EMULATED_LOG="$tmp/camera.log" umockdev-wrapper "$exe" >"$tmp/out" 2>&1 &
  app=$!
  find_viewer_window 60
  [ -n "$win" ] || fail "no window"
  grep -qxF "$camera_line" "$tmp/out" || fail "no line naming the camera"
  within 60 taken camera.log || fail "the camera was not taken: $(cat camera.log)"
  xdotool windowfocus --sync "$win" 2>/dev/null
  xdotool key --window "$win" alt+s 2>/dev/null
  within 60 grep -q '|Snapshot saved' "$tmp/boxes" 2>/dev/null ||
    fail "no snapshot box within 60 s: $(cat "$tmp/boxes" 2>/dev/null)"
  [ "$(stat -c %s glimpy.bmp)" = 691226 ] || fail "glimpy.bmp"
  # Frames have come since: what the driver does with them is said, once.
  if [ "$GLIMPY_EMULATED_SHAPE" != camera ]; then
    [ "$(grep -c '^glimpy: camera: frames ' "$tmp/out")" = 1 ] ||
      fail "the driver did not say once what it does with the frames"
  fi
  close_to_picture glimpy.jpg pictures/a.png || fail "the snapshot differs from the camera's picture (RMSE $rmse)"
  box_window && { xdotool windowfocus --sync "$box" 2>/dev/null; xdotool key --window "$box" Return 2>/dev/null; }
  sleep 0.3
  xdotool windowfocus --sync "$win" 2>/dev/null
  xdotool key --window "$win" alt+F4 2>/dev/null
  ended_with_exit_0 Alt+F4
  handed_over camera.log || fail "the camera was not left as found: $(cat camera.log)"
}

# Ctrl+C while streaming: the program ends through its own shutdown (exit
# code 0), and the camera is left as found before the end.
# (With job control on, a background job keeps SIGINT as a terminal's
# foreground program has it, rather than ignoring it.)
interrupted() {
  rm -f camera.log
  set -m
  GLIMPY_CAMERA=$request GLIMPY_EMULATED_LOG="$tmp/camera.log" umockdev-wrapper "$exe" >"$tmp/out" 2>&1 &
  app=$!
  set +m
  within 60 taken camera.log || fail "the camera was not taken: $(cat camera.log)"
  kill -INT "$app"
  ended_with_exit_0 SIGINT
  taken camera.log || fail "the camera was not used: $(cat camera.log)"
  handed_over camera.log || fail "the camera was not left as found after SIGINT: $(cat camera.log)"
}

snapshot_and_close
interrupted
echo "emulated $kind camera viewer ($GLIMPY_EMULATED_SHAPE frames): ok (snapshot RMSE $rmse; the camera left as found at the end and after SIGINT)"
