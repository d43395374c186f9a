#!/usr/bin/env bash
# Endings at random moments, as a measurement (not part of the test
# command): glimpy-tool snap and the viewer ended by a signal, and counts.
#   tests/e2e/random_endings.sh build [RUNS] [snap|viewer|both]
# RUNS runs (default 100) of glimpy-tool snap and of the viewer (under a
# virtual X server, a snapshot asked for at once), each ended by SIGINT,
# SIGTERM or SIGHUP at a random moment from 0 to 3 s, half of them with a
# glimpy.cmd that waits for a command of 3 s. For each run: the exit status,
# whether the camera was torn down (torn_down), whether each snapshot file
# is missing, whole or torn, and how long the end took after the signal.
set -u
. "$(dirname "$0")/../support/checks.sh"
. "$(dirname "$0")/../support/virtual_x.sh"
bindir="$(cd "$1" && pwd)"
runs="${2:-100}"
which="${3:-both}"
tmp=$(mktemp -d)
xvfb=""
trap '[ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null; rm -rf "$tmp"' EXIT
export GLIMPY_CAMERA=sim ASAN_OPTIONS=detect_leaks=0
signals=(INT TERM HUP)

# whole FILE: missing, whole or torn.
whole() {
  [ -e "$1" ] || { echo missing; return; }
  case "$1" in
    *.bmp) [ "$(stat -c %s "$1")" = 230426 ] && identify "$1" >/dev/null 2>&1 && echo whole || echo torn ;;
    *.jpg) djpeg "$1" 2>&1 >/dev/null | grep -q . && echo torn || echo whole ;;
  esac
}

# window_or_gone PID: the viewer PID's window is there (its id in w), or
# the viewer has ended.
window_or_gone() {
  w=$(xdotool search --pid "$1" --name '^Chicony Integrated Camera$' 2>/dev/null | head -1)
  [ -n "$w" ] || gone "$1"
}

measure() {  # measure snap|viewer
  local kind="$1" i
  declare -A count=()
  local slowest=0
  for i in $(seq "$runs"); do
    local d="$tmp/$kind-$i" sig=${signals[RANDOM % 3]} delay ms
    mkdir -p "$d"
    ms=$((RANDOM % 3001))
    delay=$(printf '%d.%03d' $((ms / 1000)) $((ms % 1000)))
    if [ $((i % 2)) -eq 0 ]; then
      printf "/* */\n'sleep 3'\nreturn 'slept'\n" > "$d/glimpy.cmd"
    else
      printf "/* */\nreturn 'quick'\n" > "$d/glimpy.cmd"
    fi
    local pid
    if [ "$kind" = snap ]; then
      GLIMPY_SIM_TRACE="$d/trace" "$bindir/tools/glimpy-tool" snap --profile 320x240 --dir "$d" >"$d/out" 2>"$d/err" &
      pid=$!
    else
      (cd "$d" && exec env GLIMPY_SIM_TRACE="$d/trace" GLIMPY_BOX_LOG="$d/boxes" "$bindir/glimpy-320x240" \
         >"$d/out" 2>"$d/err") &
      pid=$!
      # The snapshot as soon as the window is there (none once the viewer
      # has ended).
      (within 60 window_or_gone "$pid" && [ -n "$w" ] && xdotool key --window "$w" alt+s 2>/dev/null) &
    fi
    sleep "$delay"
    local sent=$(date +%s%N)
    kill -"$sig" $pid 2>/dev/null
    wait $pid
    local rc=$? took=$((($(date +%s%N) - sent) / 1000000))
    [ $took -gt $slowest ] && slowest=$took
    local outcome
    if [ "$kind" = snap ] && [ $rc -eq 0 ]; then outcome="finished before the signal (exit 0)"
    elif [ "$kind" = viewer ] && [ $rc -eq 0 ]; then outcome="ended (exit 0)"
    elif [ $rc -gt 128 ] && [ "$kind" = snap ] && grep -q "ended by SIG$sig" "$d/err"; then outcome="ended (exit 128+N)"
    else outcome="exit $rc"; fi
    count["$outcome"]=$((${count["$outcome"]:-0} + 1))
    if [ -s "$d/trace" ]; then
      torn_down "$d/trace" && count[teardown]=$((${count[teardown]:-0} + 1)) ||
        count["no teardown"]=$((${count["no teardown"]:-0} + 1))
    else
      count["no camera yet"]=$((${count["no camera yet"]:-0} + 1))
    fi
    no_sanitizer_report "$d/err" || count["sanitizer report"]=$((${count["sanitizer report"]:-0} + 1))
    for f in glimpy.bmp glimpy.jpg; do
      local w
      w=$(whole "$d/$f")
      count["$f $w"]=$((${count["$f $w"]:-0} + 1))
    done
    [ -n "$(ls -A "$d" | grep '^\.glimpy')" ] && count["temporary file left"]=$((${count["temporary file left"]:-0} + 1))
  done
  echo "$kind: $runs runs, a random ending signal at 0-3 s, half with a script that waits 3 s"
  local k
  for k in "${!count[@]}"; do printf '  %-40s %d\n' "$k" "${count[$k]}"; done | sort
  echo "  slowest end after the signal: $slowest ms"
}

if [ "$which" != viewer ]; then
  (unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM; measure snap)
fi
if [ "$which" != snap ]; then
  unset QT_QPA_PLATFORM
  start_virtual_x 1280x1024x24 || fail "no virtual X server"
  measure viewer
fi
