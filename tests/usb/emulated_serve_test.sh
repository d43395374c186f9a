#!/usr/bin/env bash
# glimpy-tool serve on an emulated USB camera through the real libusb: the
# camera unplugged and plugged back under a watching client, then the page
# in a headless browser.
set -uo pipefail
. "$(dirname "$0")/../support/serve_client.sh"
. "$(dirname "$0")/../support/emulated_camera.sh"
exe="$1"
browser_test="$2"
emulated_camera usb || exit 1
tmp=$(mktemp -d)
serve="" client=""
cleanup() {
  [ -n "$client" ] && kill "$client" 2>/dev/null
  [ -n "$serve" ] && kill "$serve" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
fail_shows="$tmp/err"
unset DISPLAY WAYLAND_DISPLAY
cd "$tmp"
mkdir shots
: >control

frames() { cat stream.bin 2>/dev/null | grep -ac 'Content-Type: image/jpeg'; }
frames_over() { [ "$(frames)" -gt "$1" ]; }
sets() { [ "$(grep -c '^glimpy-tool: serve: set brightness=-10 (was ' err)" = "$1" ]; }

# A /stream client connected while the camera is unplugged and plugged back
# keeps its connection, /state says the camera is gone and then streams,
# serve says each in one line, frames resume on the same connection, and
# --set is made on each stream; SIGTERM gives the kernel driver back.
unplugged_and_back() {
  GLIMPY_CAMERA=$request GLIMPY_EMULATED_CONTROL="$tmp/control" GLIMPY_EMULATED_LOG="$tmp/camera.log" \
    umockdev-wrapper "$exe" --listen 127.0.0.1:0 --dir shots --set brightness=-10 >out 2>err &
  serve=$!
  within 60 port_said out || fail "serve did not start within 60 s"
  state_has '"camera": "streaming"'
  curl -s -o stream.bin "$url/stream" &
  client=$!
  within 60 frames_over 0 || fail "no frame on the stream within 60 s"
  within 60 sets 1 || fail "--set was not made on the stream: $(grep 'serve: ' err)"
  echo unplug >control
  state_has '"camera": "gone"'
  curl -s "$url/state" | grep -q '"last_failure": "\[00000015\] Obtain Thread error!"' ||
    fail "the failure is not the unplugged camera's: $(curl -s "$url/state")"
  # Time for two reopens every 2 s on a camera still gone: the line below
  # then shows that a camera still gone is not said at each of them.
  sleep 4
  local before after rc
  before=$(frames)
  echo replug >control
  state_has '"camera": "streaming"'
  within 60 frames_over $((before + 10)) || fail "frames did not resume: $before before the replug, $(frames) after"
  after=$(frames)
  kill -0 "$client" 2>/dev/null || fail "the stream client lost its connection"
  grep -q '^glimpy-tool: serve: the camera is gone (\[00000015\] Obtain Thread error!); stopped and closed it; opening it again every 2 s$' err ||
    fail "no line saying the camera went"
  within 60 grep -Eq '^glimpy-tool: serve: the camera streams again, after [0-9]+ failures?$' err ||
    fail "no line saying the camera is back"
  [ "$(grep -c 'no USB camera usable' err)" -le 2 ] || fail "a camera still gone is said at every reopen"
  # --set is made again on the camera back, which has lost it.
  within 60 sets 2 || fail "--set was not made once per stream: $(grep 'serve: set' err)"
  kill -TERM "$serve"
  wait "$serve"
  rc=$?
  serve=""
  [ $rc = 0 ] || fail "SIGTERM: exit $rc"
  handed_over camera.log || fail "the kernel driver was not given back: $(tail -3 camera.log)"
  echo "emulated camera serve: unplugged and back, $before frames before and $after after on one connection"
}

# The page in a headless browser on the same camera.
page_in_a_browser() {
  GLIMPY_CAMERA=$request /usr/bin/python3 "$browser_test" 640x360 umockdev-wrapper "$exe" ||
    fail "the browser on the emulated camera"
}

unplugged_and_back
page_in_a_browser
