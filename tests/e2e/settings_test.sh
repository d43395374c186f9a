#!/usr/bin/env bash
# The viewer with settings it cannot use: each gives one line on standard
# error naming the variable, and the viewer runs on with its default or
# fails cleanly.
set -u
. "$(dirname "$0")/../support/checks.sh"
bindir="$1"
exe="$bindir/glimpy-320x240"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$tmp/xdg" ASAN_OPTIONS=detect_leaks=0
mkdir -m 700 "$tmp/xdg"
cd "$tmp"

# run NAME LINE SIGNAL EXIT ENV...: the viewer with ENV; with SIGNAL it is
# ended by that signal once it has said LINE (SIGNAL@open: once it has
# opened the camera, for a line said at the end) and takes the signal;
# otherwise it ends by itself; either way with exit code EXIT. Exactly one
# line of its own on standard error, which holds LINE.
run() {
  local name="$1" line="$2" sig="$3" want="$4"
  shift 4
  env "$@" "$exe" >/dev/null 2>"$tmp/err" &
  local app=$!
  # A viewer that does not end is killed after 120 s (and fails).
  (sleep 120 & s=$!; trap 'kill $s; exit 0' TERM; wait $s; kill -9 "$app") >/dev/null 2>&1 &
  local watchdog=$!
  if [ -n "$sig" ]; then
    local said="$line"
    [ "${sig%@open}" = "$sig" ] || { sig=${sig%@open}; said="glimpy: camera: "; }
    within 60 grep -qF -- "$said" "$tmp/err" || fail "$name: no '$said' within 60 s: $(cat "$tmp/err")"
    within 60 takes_signal "$app" "$sig" || fail "$name: SIG$sig would still end it at once after 60 s"
    kill -"$sig" "$app"
  fi
  wait "$app"
  local rc=$?
  kill "$watchdog" 2>/dev/null
  wait "$watchdog" 2>/dev/null
  [ $rc -eq "$want" ] || fail "$name: exit code $rc, not $want"
  # The toolkit's own remarks on the offscreen platform and the driver's line
  # on the camera it chose aside.
  grep -v -e '^This plugin does not support' -e '^glimpy: camera: ' "$tmp/err" > "$tmp/ours"
  [ "$(wc -l < "$tmp/ours")" -eq 1 ] || fail "$name: not one line: $(cat "$tmp/err")"
  grep -qF -- "$line" "$tmp/ours" || fail "$name: the line does not say '$line': $(cat "$tmp/err")"
  echo "ok: $name"
}

# An unknown camera, a bad speed, a picture folder that is not there, an
# unwritable statistics file, trace, statistics and box record files that
# are FIFOs (which would hold the program at their open) and unwritable box
# records: the program runs on with the documented default and ends with
# exit code 0, or fails cleanly, as without a camera, with exit code 1 (the
# viewer did not start).

run "unknown camera" "GLIMPY_CAMERA=usb-cam: not auto" "" 1 GLIMPY_CAMERA=usb-cam GLIMPY_BOX_LOG="$tmp/boxes"
grep -q 'device driver open error' "$tmp/boxes" || fail "no open error box for an unknown camera"
run "speed" "GLIMPY_SIM_SPEED=fast: not a speed" TERM 0 GLIMPY_SIM_SPEED=fast
run "source" "GLIMPY_SIM_SOURCE=dir:$tmp/missing: no such directory" TERM 0 GLIMPY_SIM_SOURCE="dir:$tmp/missing"
run "faults" "unknown fault 'often'" TERM 0 GLIMPY_SIM_FAULTS=often
run "trace" "GLIMPY_SIM_TRACE=$tmp/no/trace: cannot be written" TERM 0 GLIMPY_SIM_TRACE="$tmp/no/trace"
run "statistics" "GLIMPY_STATS=$tmp/no/stats: cannot be written" TERM@open 0 GLIMPY_STATS="$tmp/no/stats"
mkfifo "$tmp/fifo"
run "trace FIFO" "GLIMPY_SIM_TRACE=$tmp/fifo: cannot be written (a FIFO, not a regular file)" TERM 0 \
  GLIMPY_SIM_TRACE="$tmp/fifo"
run "statistics FIFO" "GLIMPY_STATS=$tmp/fifo: cannot be written (a FIFO, not a regular file)" TERM@open 0 \
  GLIMPY_STATS="$tmp/fifo"
run "box log" "GLIMPY_BOX_LOG=$tmp/no/log: cannot be written" "" 1 GLIMPY_CAMERA=none GLIMPY_BOX_LOG="$tmp/no/log"
run "box trace" "GLIMPY_BOX_TRACE=$tmp/no/trace: cannot be written" "" 1 GLIMPY_CAMERA=none \
  GLIMPY_BOX_TRACE="$tmp/no/trace" GLIMPY_BOX_LOG="$tmp/log"
grep -q 'device driver open error' "$tmp/log" || fail "the box is still recorded in the other file"
run "box log FIFO" "GLIMPY_BOX_LOG=$tmp/fifo: cannot be written (a FIFO, not a regular file)" "" 1 GLIMPY_CAMERA=none \
  GLIMPY_BOX_LOG="$tmp/fifo"
run "box trace FIFO" "GLIMPY_BOX_TRACE=$tmp/fifo: cannot be written (a FIFO, not a regular file)" "" 1 \
  GLIMPY_CAMERA=none GLIMPY_BOX_TRACE="$tmp/fifo" GLIMPY_BOX_LOG="$tmp/fifolog"
grep -q 'device driver open error' "$tmp/fifolog" || fail "beside a FIFO, the box is not recorded in the other file"
echo "settings: ok"
