#!/usr/bin/env bash
# glimpy-tool snap on an emulated USB camera through the real libusb: the
# driver chosen with GLIMPY_CAMERA=usb, the snapshot compared with the
# picture the camera sends, the kernel driver given back afterwards; and a
# camera asked for that is not there.
set -uo pipefail
exe="$1"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "emulated camera snap: $*"; [ -f "$tmp/err" ] && cat "$tmp/err"; exit 1; }
unset DISPLAY WAYLAND_DISPLAY
cd "$tmp"
mkdir pictures shots
convert -size 640x360 gradient:navy-yellow -fill green -draw 'circle 320,180 320,80' pictures/a.png || fail "picture"
printf "/* */\nreturn 'seen' stream('glimpy.jpg', 'c', 'query size')\n" > shots/glimpy.cmd

GLIMPY_CAMERA=usb GLIMPY_SIM_SOURCE="dir:$tmp/pictures" GLIMPY_EMULATED_LOG="$tmp/camera.log" \
  timeout 120 umockdev-wrapper "$exe" --dir shots --timeout 60 >out 2>err
rc=$?
[ $rc -eq 0 ] || fail "exit code $rc"
grep -q '^glimpy: camera: Chicony Electronics Co., Ltd. Integrated Camera (04f2:b083 on bus 1 address 7), as GLIMPY_CAMERA asks$' err ||
  fail "no line naming the camera"
grep -q '^glimpy-tool:' err && fail "a failure reported"
jpg=$(stat -c %s shots/glimpy.jpg)
[ "$(cat out)" = "$(printf 'wrote shots/glimpy.bmp (691226 bytes)\nwrote shots/glimpy.jpg (%s bytes)\nseen %s' "$jpg" "$jpg")" ] ||
  fail "output: $(cat out)"
rmse=$(compare -metric RMSE shots/glimpy.jpg pictures/a.png null: 2>&1 | sed 's/.*(\(.*\))/\1/')
awk -v e="$rmse" 'BEGIN { exit !(e < 0.03) }' || fail "the snapshot differs from the camera's picture (RMSE $rmse)"
grep -qx 'disconnect 0' camera.log || fail "the kernel driver was not detached: $(cat camera.log)"
grep -qx 'connect 0' camera.log && ! grep -q 'probe failed' camera.log ||
  fail "the kernel driver was not given back: $(cat camera.log)"

# A camera that is not attached: the open fails, nothing is written.
rm -f shots/glimpy.bmp shots/glimpy.jpg
GLIMPY_CAMERA=usb:1234:5678 timeout 60 umockdev-wrapper "$exe" --dir shots >out 2>err
rc=$?
[ $rc -eq 1 ] || fail "missing camera: exit code $rc"
[ "$(grep '^glimpy-tool:' err)" = 'glimpy-tool: snap: [00000002] $CHICON$ device driver open error!' ] ||
  fail "missing camera: $(cat err)"
[ -s out ] && fail "missing camera: output $(cat out)"
[ -e shots/glimpy.bmp ] && fail "missing camera: files written"
echo "emulated camera snap: ok (snapshot RMSE $rmse; the kernel driver given back)"
