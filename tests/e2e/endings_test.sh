#!/usr/bin/env bash
# However the viewer is ended (a signal at each moment of its work, the X
# server going away), the camera is left clean and the exit code is 0.
set -u
. "$(dirname "$0")/../support/checks.sh"
. "$(dirname "$0")/../support/viewer_window.sh"
. "$(dirname "$0")/../support/virtual_x.sh"
bindir="$1"
exe="$bindir/glimpy-320x240"
tmp=$(mktemp -d)
app="" xvfb=""
cleanup() {
  [ -n "$app" ] && kill -9 "$app" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
fail_shows="$tmp/out"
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
streaming() { viewer_window && grep -q '^start' "$tmp/trace" 2>/dev/null; }

snapshot() {
  xdotool key --window "$win" alt+s 2>/dev/null
  within 60 [ -s "$tmp/run/glimpy.jpg" ] || fail "no snapshot within 60 s"
}

# ended NAME [EXIT [CLOSE]]: the viewer ends with EXIT (0), no sanitizer
# speaks, and with exit 0 the camera is left clean: the stop request,
# SET_INTERFACE to alternate setting 0 and the close (returning CLOSE, 0).
ended() {
  local name="$1" want="${2:-0}"
  within 60 gone "$app" || fail "$name: still running after 60 s"
  wait "$app"
  local rc=$?
  app=""
  [ "$rc" -eq "$want" ] || fail "$name: exit code $rc, not $want"
  no_sanitizer_report "$tmp/out" || fail "$name: sanitizer report"
  [ "$want" -ne 0 ] && { echo "ok: $name"; return 0; }
  torn_down "$tmp/trace" "${3:-0}" ||
    fail "$name: the camera was not left clean: $(grep -v '^release' "$tmp/trace" | tail -3 | tr '\n' ';')"
  echo "ok: $name"
}

# SIGNAL while the viewer streams.
while_streaming() {
  start_viewer
  kill -"$1" "$app"
  ended "SIG$1 while streaming"
}

# SIGNAL after a snapshot whose script has run and whose box was answered
# at once.
after_a_snapshot() {
  start_viewer GLIMPY_BOX_LOG="$tmp/boxes"
  snapshot
  within 60 grep -q 'Snapshot taken' "$tmp/boxes" 2>/dev/null || fail "no box for the script's answer within 60 s"
  sleep 0.3
  kill -"$1" "$app"
  ended "SIG$1 after a snapshot"
}

# SIGNAL while the script's box is still on the screen.
with_the_box_open() {
  start_viewer GLIMPY_BOX_TRACE="$tmp/boxes"
  snapshot
  within 60 [ -s "$tmp/boxes" ] || fail "no box for the script's answer within 60 s"
  sleep 0.3
  kill -"$1" "$app"
  ended "SIG$1 with the snapshot's box open"
}

# SIGTERM while the script still runs, computing and then waiting for a
# command that would take a minute (it says so with a file first).
while_the_script_runs() {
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
}

# A FIFO named glimpy.bmp: the snapshot goes on to glimpy.jpg at once, and
# the live picture with it; neither holds the snapshot nor the picture.
beside_a_fifo() {
  printf "/* */\nreturn ''\n" > "$tmp/run/glimpy.cmd"
  rm -f "$tmp/run/glimpy.bmp"; mkfifo "$tmp/run/glimpy.bmp"
  start_viewer
  snapshot
  [ -p "$tmp/run/glimpy.bmp" ] || fail "the FIFO was replaced"
  grep -q 'glimpy.bmp: cannot be opened: a FIFO, not a regular file' "$tmp/out" || fail "no line about the FIFO"
  kill -TERM "$app"
  ended "SIGTERM after a snapshot beside a FIFO"
  rm -f "$tmp/run/glimpy.bmp"
}

# The X server goes away; once it is lost, no box is shown on it: the box of
# a close that then fails is a line on standard error, and the program ends.
display_lost() {
  start_viewer
  kill "$xvfb"
  wait "$xvfb" 2>/dev/null
  xvfb=""
  ended "the display lost"
  grep -q 'display connection is lost' "$tmp/out" || fail "no line about the lost display"
  start_x
  start_viewer GLIMPY_SIM_FAULTS=fail=close:5
  kill "$xvfb"
  wait "$xvfb" 2>/dev/null
  xvfb=""
  ended "the display lost, then the close failing" 0 5
  grep -qx 'Chicony Integrated Camera: Chicony Integrated Camera' "$tmp/out" || fail "no line for the close's box"
}

# A second signal ends at once: the start-up error box (no camera) holds the
# main thread, so the first signal's WM_QUIT waits behind it.
second_signal() {
  start_x
  (cd "$tmp/run" && exec env GLIMPY_CAMERA=none "$exe" >"$tmp/out" 2>&1) &
  app=$!
  within 60 viewer_window || fail "no start-up box within 60 s"
  kill -TERM "$app"
  sleep 0.5
  kill -0 "$app" 2>/dev/null || fail "the first signal did not wait for the box"
  kill -TERM "$app"
  ended "a second SIGTERM" 143
}

mkdir -p "$tmp/run"
printf "/* */\nreturn 'Snapshot taken'\n" > "$tmp/run/glimpy.cmd"
start_x
for sig in INT TERM HUP; do
  while_streaming $sig
  after_a_snapshot $sig
  with_the_box_open $sig
done
while_the_script_runs
beside_a_fifo
display_lost
second_signal
echo "endings: ok"
