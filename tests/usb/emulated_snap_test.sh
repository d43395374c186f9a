#!/usr/bin/env bash
# glimpy-tool snap on an emulated camera, the USB camera through the real
# libusb or a node of the kernel's video driver (KIND usb or v4l2).
set -uo pipefail
. "$(dirname "$0")/../support/checks.sh"
. "$(dirname "$0")/../support/emulated_camera.sh"
exe="$1"
kind="${2:-usb}"
emulated_camera "$kind" || exit 1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail_shows="$tmp/err"
unset DISPLAY WAYLAND_DISPLAY
cd "$tmp"
mkdir pictures shots
convert -size 640x360 gradient:navy-yellow -fill green -draw 'circle 320,180 320,80' pictures/a.png || fail "picture"

# The driver chosen with GLIMPY_CAMERA, the snapshot compared with the
# picture the camera sends, the camera left as found afterwards.
snapshot() {
  printf "/* */\nreturn 'seen' stream('glimpy.jpg', 'c', 'query size')\n" > shots/glimpy.cmd
  GLIMPY_CAMERA=$request GLIMPY_SIM_SOURCE="dir:$tmp/pictures" GLIMPY_EMULATED_LOG="$tmp/camera.log" \
    timeout 120 umockdev-wrapper "$exe" --dir shots --timeout 60 >out 2>err
  local rc=$? jpg
  [ $rc -eq 0 ] || fail "exit code $rc"
  grep -qxF "$camera_line" err || fail "no line naming the camera"
  grep -q '^glimpy-tool:' err && fail "a failure reported"
  jpg=$(stat -c %s shots/glimpy.jpg)
  [ "$(cat out)" = "$(printf 'wrote shots/glimpy.bmp (691226 bytes)\nwrote shots/glimpy.jpg (%s bytes)\nseen %s' "$jpg" "$jpg")" ] ||
    fail "output: $(cat out)"
  close_to_picture shots/glimpy.jpg pictures/a.png || fail "the snapshot differs from the camera's picture (RMSE $rmse)"
  taken camera.log || fail "the camera was not used: $(cat camera.log)"
  handed_over camera.log || fail "the camera was not left as found: $(cat camera.log)"
}

# The camera's controls: GLIMPY_CONTROLS and --set, each set once the stream
# runs and said in one line; a value out of range fails before the stream
# starts, with the range, and nothing is written.
controls() {
  GLIMPY_CAMERA=$request GLIMPY_CONTROLS="brightness=-20,power_line_frequency=60 Hz" \
    GLIMPY_SIM_SOURCE="dir:$tmp/pictures" timeout 120 umockdev-wrapper "$exe" --dir shots --timeout 60 \
    --no-script --skip 1 --set contrast=40 --set 'auto_exposure=Manual Mode' >out 2>err
  local rc=$?
  [ $rc -eq 0 ] || fail "controls: exit code $rc"
  grep -qxF 'glimpy: GLIMPY_CONTROLS=brightness=-20,power_line_frequency=60 Hz: set brightness=-20 (was 0), power_line_frequency=60 Hz (was 50 Hz)' err ||
    fail "controls: no line for GLIMPY_CONTROLS"
  grep -qxF 'glimpy-tool: snap: set contrast=40 (was 32), auto_exposure=Manual Mode (was Aperture Priority Mode)' err ||
    fail "controls: no line for --set"
  rm -f shots/glimpy.bmp shots/glimpy.jpg
  GLIMPY_CAMERA=$request timeout 60 umockdev-wrapper "$exe" --dir shots --set brightness=99 >out 2>err
  rc=$?
  [ $rc -eq 2 ] || fail "controls out of range: exit code $rc"
  [ "$(grep '^glimpy-tool:' err)" = 'glimpy-tool: snap: brightness=99 is outside -64..64; nothing set' ] ||
    fail "controls out of range"
  [ -e shots/glimpy.bmp ] && fail "controls out of range: files written"
}

# A camera that is not attached: the open fails, nothing is written.
missing_camera() {
  rm -f shots/glimpy.bmp shots/glimpy.jpg
  local missing=usb:1234:5678 rc
  [ "$kind" = v4l2 ] && missing=v4l2:/dev/video9
  GLIMPY_CAMERA=$missing timeout 60 umockdev-wrapper "$exe" --dir shots >out 2>err
  rc=$?
  [ $rc -eq 1 ] || fail "missing camera: exit code $rc"
  [ "$(grep '^glimpy-tool:' err)" = 'glimpy-tool: snap: [00000002] $CHICON$ device driver open error!' ] ||
    fail "missing camera"
  [ -s out ] && fail "missing camera: output $(cat out)"
  [ -e shots/glimpy.bmp ] && fail "missing camera: files written"
}

snapshot
controls
missing_camera
echo "emulated $kind camera snap: ok (snapshot RMSE $rmse; the camera left as found; controls set)"
