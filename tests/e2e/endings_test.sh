#!/usr/bin/env bash
# However the viewer is ended, the camera is left clean: SIGINT, SIGTERM and
# SIGHUP while it streams, after a snapshot (with the script's box answered,
# and with the box still open), while the script still runs (computing, or
# waiting for a command that would take a minute); after a snapshot beside a
# FIFO named glimpy.bmp (which neither holds the snapshot nor the picture);
# and the X server going away, also when the camera's close then fails (its
# box, with no display left, goes to standard error). Each ends with exit code 0, the camera's trace closing
# with the stop request, SET_INTERFACE to alternate setting 0 and the close,
# and no sanitizer report. A second signal while the first one's shutdown
# cannot go on (a start-up box on the screen) ends the process at once.
set -u
. "$(dirname "$0")/../support/checks.sh"
. "$(dirname "$0")/../support/virtual_x.sh"
bindir="$1"
exe="$bindir/glimpy-320x240"
tmp=$(mktemp -d)
app="" xvfb=""
fail() { echo "FAIL: $*"; [ -f "$tmp/out" ] && tail -5 "$tmp/out"; exit 1; }
cleanup() {
  [ -n "$app" ] && kill -9 "$app" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
unset QT_QPA_PLATFORM
export ASAN_OPTIONS=detect_leaks=0

start_x() { start_virtual_x 1280x1024x24 || fail "no virtual X server"; }

# start_viewer [ENV...]: the viewer in $tmp/run, streaming, its window in $win.
start_viewer() {
  rm -f "$tmp/trace" "$tmp/out" "$tmp/boxes" "$tmp/run/glimpy.jpg"
  (cd "$tmp/run" && exec env GLIMPY_SIM_TRACE="$tmp/trace" "$@" "$exe" >"$tmp/out" 2>&1) &
  app=$!
  win=""
  within 60 streaming || fail "the viewer did not start streaming within 60 s"
}
streaming() {
  win=$(xdotool search --name '^Chicony Integrated Camera$' 2>/dev/null | head -1)
  [ -n "$win" ] && grep -q '^start' "$tmp/trace" 2>/dev/null
}

snapshot() {
  xdotool key --window "$win" alt+s 2>/dev/null
  within 60 [ -s "$tmp/run/glimpy.jpg" ] || fail "no snapshot within 60 s"
}
gone() { ! kill -0 "$app" 2>/dev/null; }

# ended NAME [EXIT [close-fails]]: the viewer ends with EXIT (0) and leaves
# the camera clean (its close failing with code 5 where said).
ended() {
  local name="$1" want="${2:-0}"
  within 60 gone || fail "$name: still running after 60 s"
  wait "$app"
  local rc=$?
  app=""
  [ "$rc" -eq "$want" ] || fail "$name: exit code $rc, not $want"
  if grep -qE 'ERROR: AddressSanitizer|runtime error:|ThreadSanitizer' "$tmp/out"; then
    fail "$name: sanitizer report"
  fi
  [ "$want" -ne 0 ] && { echo "ok: $name"; return 0; }
  local tail close='close -> 0'
  [ "${3:-}" = close-fails ] && close='close -> 5'
  tail=$(grep -v '^release' "$tmp/trace" | tail -3 | tr '\n' ';')
  [ "$tail" = "stop -> 0;control 01 0B 00 00 01 00 00 00 -> 0;$close;" ] ||
    fail "$name: the camera was not left clean: $tail"
  echo "ok: $name"
}

mkdir -p "$tmp/run"
printf "/* */\nreturn 'Snapshot taken'\n" > "$tmp/run/glimpy.cmd"
start_x
for sig in INT TERM HUP; do
  start_viewer
  kill -$sig "$app"
  ended "SIG$sig while streaming"

  # The script has run and its box was answered at once.
  start_viewer GLIMPY_BOX_LOG="$tmp/boxes"
  snapshot
  within 60 grep -q 'Snapshot taken' "$tmp/boxes" 2>/dev/null || fail "no box for the script's answer within 60 s"
  sleep 0.3
  kill -$sig "$app"
  ended "SIG$sig after a snapshot"

  # The script's box is still on the screen.
  start_viewer GLIMPY_BOX_TRACE="$tmp/boxes"
  snapshot
  within 60 [ -s "$tmp/boxes" ] || fail "no box for the script's answer within 60 s"
  sleep 0.3
  kill -$sig "$app"
  ended "SIG$sig with the snapshot's box open"
done

# The script still runs when the signal comes (it says so with a file first).
rm -f "$tmp/run/running"
printf "/* */\n'touch running'\ndo i = 1 to 200000000; end\nreturn 'late'\n" > "$tmp/run/glimpy.cmd"
start_viewer
xdotool key --window "$win" alt+s 2>/dev/null
within 60 [ -e "$tmp/run/running" ] || fail "the script did not start within 60 s"
kill -TERM "$app"
ended "SIGTERM while the script runs"
rm -f "$tmp/run/running"
printf "/* */\n'touch running; sleep 60'\nreturn 'late'\n" > "$tmp/run/glimpy.cmd"
start_viewer
snapshot
within 60 [ -e "$tmp/run/running" ] || fail "the script's command did not start within 60 s"
kill -TERM "$app"
ended "SIGTERM while the script waits for a command"
printf "/* */\nreturn ''\n" > "$tmp/run/glimpy.cmd"

# A FIFO named glimpy.bmp: the snapshot goes on to glimpy.jpg at once, and
# the live picture with it.
rm -f "$tmp/run/glimpy.bmp"; mkfifo "$tmp/run/glimpy.bmp"
start_viewer
snapshot
[ -p "$tmp/run/glimpy.bmp" ] || fail "the FIFO was replaced"
grep -q 'glimpy.bmp: cannot be opened: a FIFO, not a regular file' "$tmp/out" || fail "no line about the FIFO"
kill -TERM "$app"
ended "SIGTERM after a snapshot beside a FIFO"
rm -f "$tmp/run/glimpy.bmp"

# The X server goes away.
start_viewer
kill "$xvfb"
wait "$xvfb" 2>/dev/null
xvfb=""
ended "the display lost"
grep -q 'display connection is lost' "$tmp/out" || fail "no line about the lost display"
# Once the display is lost, no box is shown on it: the failing close's box
# is a line on standard error, and the program ends.
start_x
start_viewer GLIMPY_SIM_FAULTS=fail=close:5
kill "$xvfb"
wait "$xvfb" 2>/dev/null
xvfb=""
ended "the display lost, then the close failing" 0 close-fails
grep -qx 'Chicony Integrated Camera: Chicony Integrated Camera' "$tmp/out" || fail "no line for the close's box"

# A second signal ends at once: the start-up error box (no camera) holds the
# main thread, so the first signal's WM_QUIT waits behind it.
start_x
(cd "$tmp/run" && exec env GLIMPY_CAMERA=none "$exe" >"$tmp/out" 2>&1) &
app=$!
within 60 xdotool search --name '^Chicony Integrated Camera$' >/dev/null 2>&1 || fail "no start-up box within 60 s"
kill -TERM "$app"
sleep 0.5
kill -0 "$app" 2>/dev/null || fail "the first signal did not wait for the box"
kill -TERM "$app"
ended "a second SIGTERM" 143
echo "endings: ok"
