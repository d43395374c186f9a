#!/usr/bin/env bash
# glimpy-tool serve on emulated V4L2 webcams: frames the driver trims or
# converts, frames it refuses, and a camera replugged under GLIMPY_CAMERA=auto.
set -uo pipefail
. "$(dirname "$0")/../support/serve_client.sh"
. "$(dirname "$0")/../support/emulated_camera.sh"
exe="$1"
emulated_camera v4l2 || exit 1
tmp=$(mktemp -d)
serve=""
cleanup() {
  [ -n "$serve" ] && kill "$serve" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
fail_shows="$tmp/err"
unset DISPLAY WAYLAND_DISPLAY
cd "$tmp"
mkdir shots pictures
convert -size 640x360 gradient:navy-yellow -fill green -draw 'circle 320,180 320,80' pictures/a.png ||
  fail "picture"
export GLIMPY_SIM_SOURCE="dir:$tmp/pictures"

# start_serve SHAPE [REQUEST]: serve on a camera of that shape, chosen by
# REQUEST (default the emulated camera's own); sets url.
start_serve() {
  : >err
  GLIMPY_EMULATED_SHAPE="$1" GLIMPY_CAMERA="${2:-$request}" umockdev-wrapper "$exe" --listen 127.0.0.1:0 \
    --dir shots >out 2>err &
  serve=$!
  within 60 port_said out || fail "$1: serve did not start within 60 s"
}

stop_serve() {
  kill -TERM "$serve"
  wait "$serve"
  local rc=$?
  serve=""
  [ $rc = 0 ] || fail "$1: SIGTERM: exit $rc"
}

# frames_served SHAPE LINE: the clients get frames the program reads (FF D8
# FF E0 first, FF D9 last, 4:2:2), a snapshot is taken, and the driver says
# once what it does with the frames (LINE).
frames_served() {
  local shape="$1" said="$2"
  start_serve "$shape"
  state_has '"camera": "streaming"'
  curl -s -m 10 -o frame.jpg "$url/frame.jpg" || fail "$shape: no /frame.jpg"
  [ "$(head -c 4 frame.jpg | od -An -tx1 | tr -d ' \n')" = ffd8ffe0 ] || fail "$shape: the frame served begins otherwise"
  [ "$(tail -c 2 frame.jpg | od -An -tx1 | tr -d ' \n')" = ffd9 ] || fail "$shape: the frame served ends otherwise"
  [ "$(identify -format '%[jpeg:sampling-factor]' frame.jpg)" = 2x1,1x1,1x1 ] || fail "$shape: the frame served is not 4:2:2"
  curl -s -m 30 -X POST -H "Origin: $url" "$url/snapshot" | grep -q '"name": "glimpy.jpg"' ||
    fail "$shape: no snapshot"
  close_to_picture shots/glimpy.jpg pictures/a.png || fail "$shape: the snapshot differs from the picture (RMSE $rmse)"
  stop_serve "$shape"
  [ "$(grep -cF "glimpy: camera: $said" err)" = 1 ] || fail "$shape: not said once: $said"
}

# A webcam whose frames are all of another size: /state and stderr say why
# they are refused, in glimpy-tool decode's words.
other_size_refused() {
  start_serve other-size
  state_has '"refused": "the frames declare 320x180 4:2:2, not the 640x360 of the stream"'
  stop_serve other-size
  [ "$(grep -c '^glimpy: camera: frames declare 320x180 4:2:2 where 640x360 was negotiated: dropped as damaged$' err)" = 1 ] ||
    fail "other-size: the refusal is not said once"
}

# Under GLIMPY_CAMERA=auto a camera unplugged and taken away is waited for,
# never replaced by the simulated one, and taken back when it comes back.
replugged_under_auto() {
  : >control
  GLIMPY_EMULATED_CONTROL="$tmp/control" start_serve camera auto
  state_has '"camera": "streaming"'
  echo unplug >control
  state_has '"camera": "gone"'
  echo remove >control
  state_has '"last_failure": "[00000002] $CHICON$ device driver open error!"'
  grep -q '^glimpy: camera: no camera attached (waiting for one, not the simulated camera)$' err ||
    fail "auto: the camera taken away is not waited for"
  curl -s "$url/state" | grep -q 'simulated' && fail "auto: the simulated camera took its place"
  echo replug >control
  state_has '"device": "/dev/video0, Integrated Camera: Integrated C (usb-0000:00:14.0-7)"'
  state_has '"camera": "streaming"'
  stop_serve auto
  grep -q 'simulated camera (' err && fail "auto: the simulated camera was opened"
}

frames_served zero-padded 'frames carry bytes after their end (FF D9): cut off for the program'
frames_served 4:2:0 'frames are 4:2:0 Motion-JPEG: converted for the program'
other_size_refused
replugged_under_auto
echo "emulated V4L2 webcams under serve: padded and 4:2:0 frames served and snapped, other sizes refused in words, the camera replugged under auto taken back"
