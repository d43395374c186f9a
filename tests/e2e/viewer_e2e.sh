#!/usr/bin/env bash
# The 640x360 viewer for real, under a virtual X server: the window and its
# live picture, a snapshot by Alt+S with the script's answer in a real
# information box, and the whole shutdown on Alt+F4. Keeps a screenshot in
# build/artefacts/.
set -u
bindir="$1"
artefacts="$bindir/artefacts"
mkdir -p "$artefacts"
tmp=$(mktemp -d)
fail() { echo "FAIL: $*"; [ -f "$tmp/out" ] && cat "$tmp/out"; exit 1; }
cleanup() {
  [ -n "${app:-}" ] && kill "$app" 2>/dev/null
  [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

display=":$((90 + RANDOM % 100))"
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
export DISPLAY="$display"
for i in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
xdpyinfo >/dev/null 2>&1 || fail "no virtual X server"
unset QT_QPA_PLATFORM

cd "$tmp"
printf "/* */\nreturn 'Snapshot saved at' time()\n" > glimpy.cmd
GLIMPY_SIM_TRACE="$tmp/trace" GLIMPY_BOX_TRACE="$tmp/boxes" "$bindir/glimpy-640x360" >"$tmp/out" 2>&1 &
app=$!

win=""
for i in $(seq 100); do
  win=$(xdotool search --name '^Chicony Integrated Camera$' 2>/dev/null | head -1)
  [ -n "$win" ] && break
  sleep 0.1
done
[ -n "$win" ] || fail "no window titled Chicony Integrated Camera"
sleep 1.5
import -window "$win" "$tmp/a.png" || fail "screenshot"
sleep 0.7
import -window "$win" "$tmp/b.png"
cp "$tmp/b.png" "$artefacts/viewer-640x360.png"
[ "$(compare -metric AE "$tmp/a.png" "$tmp/b.png" null: 2>&1)" != "0" ] || fail "the picture does not change"

xdotool windowfocus --sync "$win" 2>/dev/null
xdotool key --window "$win" alt+s 2>/dev/null
for i in $(seq 100); do [ -s "$tmp/boxes" ] && break; sleep 0.1; done
grep -q '^4030|Chicony Integrated Camera|Snapshot saved at ' "$tmp/boxes" || fail "no information box: $(cat "$tmp/boxes" 2>/dev/null)"
[ "$(stat -c %s glimpy.bmp)" = 691226 ] || fail "glimpy.bmp"
[ "$(head -c 4 glimpy.jpg | od -An -tx1 | tr -d ' \n')" = ffd8ffe0 ] || fail "glimpy.jpg"
identify glimpy.jpg | grep -q '640x360' || fail "glimpy.jpg does not read back"
box=$(xdotool search --name '^Chicony Integrated Camera$' | grep -v "^$win$" | head -1)
[ -n "$box" ] || fail "the information box is not on the screen"
import -window root "$artefacts/viewer-640x360-snapshot.png"
xdotool windowfocus --sync "$box" 2>/dev/null
xdotool key --window "$box" Return 2>/dev/null
sleep 0.5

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
