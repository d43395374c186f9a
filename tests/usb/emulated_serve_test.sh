#!/usr/bin/env bash
# glimpy-tool serve on an emulated USB camera through the real libusb: a
# /stream client connected while the camera is unplugged and plugged back
# keeps its connection, /state says the camera is gone and then streams,
# serve says each in one line, and frames resume on the same connection;
# then the page in a headless browser on the same camera.
set -uo pipefail
exe="$1"
browser_test="$2"
tmp=$(mktemp -d)
serve="" client=""
cleanup() {
  [ -n "$client" ] && kill "$client" 2>/dev/null
  [ -n "$serve" ] && kill "$serve" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "emulated camera serve: $*"; [ -f "$tmp/err" ] && sed 's/^/  serve: /' "$tmp/err"; exit 1; }
unset DISPLAY WAYLAND_DISPLAY
cd "$tmp"
mkdir shots
: >control

GLIMPY_CAMERA=usb GLIMPY_EMULATED_CONTROL="$tmp/control" GLIMPY_EMULATED_LOG="$tmp/camera.log" \
  umockdev-wrapper "$exe" --listen 127.0.0.1:0 --dir shots >out 2>err &
serve=$!
port=""
for _ in $(seq 1 100); do
  port=$(sed -n 's|^serving http://127.0.0.1:\([0-9]*\)/.*|\1|p' out)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || fail "serve did not start"
url="http://127.0.0.1:$port"
state_has() {
  for _ in $(seq 1 300); do
    curl -s -m 2 "$url/state" | grep -q "$1" && return 0
    sleep 0.1
  done
  fail "/state never said $1: $(curl -s "$url/state")"
}
frames() { grep -ac 'Content-Type: image/jpeg' stream.bin; }

state_has '"camera": "streaming"'
curl -s -m 60 -o stream.bin "$url/stream" &
client=$!
sleep 2
echo unplug >control
state_has '"camera": "gone"'
curl -s "$url/state" | grep -q '"last_failure": "\[00000015\] Obtain Thread error!"' ||
  fail "the failure is not the unplugged camera's: $(curl -s "$url/state")"
sleep 3  # two reopens on a camera still gone
before=$(frames)
echo replug >control
state_has '"camera": "streaming"'
sleep 2
after=$(frames)
kill -0 "$client" 2>/dev/null || fail "the stream client lost its connection"
[ "$after" -gt $((before + 10)) ] || fail "frames did not resume: $before before the replug, $after after"
grep -q '^glimpy-tool: serve: the camera is gone (\[00000015\] Obtain Thread error!); stopped and closed it; opening it again every 2 s$' err ||
  fail "no line saying the camera went"
grep -Eq '^glimpy-tool: serve: the camera streams again, after [0-9]+ failures?$' err || fail "no line saying the camera is back"
[ "$(grep -c 'no USB camera usable' err)" -le 2 ] || fail "a camera still gone is said at every reopen"
kill -TERM "$serve"
wait "$serve"
rc=$?
serve=""
[ $rc = 0 ] || fail "SIGTERM: exit $rc"
tail -1 camera.log | grep -qx 'connect 0' || fail "the kernel driver was not given back: $(tail -3 camera.log)"
echo "emulated camera serve: unplugged and back, $before frames before and $after after on one connection"

GLIMPY_CAMERA=usb /usr/bin/python3 "$browser_test" 640x360 umockdev-wrapper "$exe" || fail "the browser on the emulated camera"
