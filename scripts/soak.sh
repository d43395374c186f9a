#!/usr/bin/env bash
# A soak of the 1280x720 viewer under a virtual X server on the simulated
# camera with faults (lost, damaged and error-flagged packets) and a
# snapshot (Alt+S) every few seconds, for the given minutes (default 30).
# Reports frames started, shown and not shown; snapshots taken; peak and
# final resident memory, which must not grow after the first minute; CPU
# time per thread; and any sanitizer report. With --asan it runs the
# AddressSanitizer + UndefinedBehaviorSanitizer build.
#   scripts/soak.sh [minutes] [--asan]
# A failing release request ends the streaming loop by design (an Obtain
# Thread error box, then the normal shutdown), so it is no fault to soak
# under; the endings test covers it.
set -euo pipefail
cd "$(dirname "$0")/.."
. tests/support/viewer_window.sh
. tests/support/virtual_x.sh
minutes="${1:-30}"
mode="${2:-}"
every=5  # seconds between snapshots
if [ "$mode" = "--asan" ]; then
  bin=build/sanitize-address
  cmake -S . -B "$bin" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DGLIMPY_SANITIZE=address -DGLIMPY_BENCH=OFF \
    -DGLIMPY_WERROR=ON >/dev/null
else
  bin=build
  # The options of run.sh and test.sh: their build is reused.
  cmake -S . -B "$bin" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGLIMPY_WERROR=ON >/dev/null
fi
cmake --build "$bin" --target glimpy-1280x720 >/dev/null
exe="$PWD/$bin/glimpy-1280x720"

tmp=$(mktemp -d)
app="" xvfb=""
cleanup() {
  [ -n "$app" ] && kill -9 "$app" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "soak: FAIL: $*"; tail -5 "$tmp/out" 2>/dev/null; exit 1; }

start_virtual_x 1920x1200x24 || fail "no virtual X server"
unset QT_QPA_PLATFORM

cd "$tmp"
printf "/* */\nreturn ''\n" > glimpy.cmd  # runs for every snapshot, shows nothing
GLIMPY_SIM_FAULTS=lose=1,errbit=1,corrupt=1,seed=11 GLIMPY_STATS="$tmp/stats" GLIMPY_BOX_LOG="$tmp/boxes" \
  ASAN_OPTIONS=detect_leaks=0 "$exe" >"$tmp/out" 2>&1 &
app=$!
find_viewer_window 20
[ -n "$win" ] || fail "no window"

rss() { awk '/^VmRSS:/ {print $2}' "/proc/$app/status"; }
# Seconds on the machine's own clock since it started, which no faked date
# (scripts/faked_date.sh) moves: the soak lasts its minutes on any day.
now() { cut -d. -f1 /proc/uptime; }
start=$(now)
end=$((start + minutes * 60))
snapshots=0 peak=0 first_minute="" last_mtime=""
echo "soak: $minutes min of $exe, pid $app, a snapshot every ${every}s"
while [ "$(now)" -lt "$end" ]; do
  kill -0 "$app" 2>/dev/null || fail "the viewer ended after $(( $(now) - start ))s"
  xdotool key --window "$win" alt+s 2>/dev/null || true
  sleep "$every"
  m=$(stat -c %Y.%N glimpy.jpg 2>/dev/null || true)
  [ -n "$m" ] && [ "$m" != "$last_mtime" ] && snapshots=$((snapshots + 1)) && last_mtime="$m"
  r=$(rss)
  [ "$r" -gt "$peak" ] && peak=$r
  if [ -z "$first_minute" ] && [ $(( $(now) - start )) -ge 60 ]; then first_minute=$r; fi
done
final=$(rss)
[ -z "$first_minute" ] && first_minute=$final
echo "soak: CPU per thread (user+system seconds):"
tick=$(getconf CLK_TCK)
for t in /proc/$app/task/*; do
  read -r -a s < "$t/stat"
  comm=$(cat "$t/comm")
  printf '  %-8s %-18s %8.1f\n' "${t##*/}" "$comm" "$(echo "(${s[13]} + ${s[14]}) / $tick" | bc -l)"
done
xdotool key --window "$win" alt+F4 2>/dev/null || true
for i in $(seq 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app" 2>/dev/null && fail "still running after Alt+F4"
wait "$app" || fail "exit code $?"
app=""
started=$(sed -n 's/.*frames_started=\([0-9]*\).*/\1/p' stats)
shown=$(sed -n 's/.*invalidations=\([0-9]*\).*/\1/p' stats)
paints=$(sed -n 's/.*paints=\([0-9]*\).*/\1/p' stats)
lost=$(sed -n 's/.*halves_lost=\([0-9]*\).*/\1/p' stats)
echo "soak: frames started ${started:-?}, shown ${shown:-?} (paints ${paints:-?}), not shown $(( ${started:-0} - ${shown:-0} )), halves lost to lateness ${lost:-?}"
echo "soak: snapshots $snapshots"
echo "soak: RSS peak $((peak / 1024)) MB, after the first minute $((first_minute / 1024)) MB, final $((final / 1024)) MB"
status=0
if grep -qE 'ERROR: AddressSanitizer|runtime error:|ERROR: LeakSanitizer' out; then
  echo "soak: sanitizer report:"; grep -E -A5 'ERROR: AddressSanitizer|runtime error:' out | head -20; status=1
else
  echo "soak: no sanitizer report"
fi
[ -s boxes ] && { echo "soak: message boxes:"; cat boxes; status=1; }
# Growth after the first minute: more than 8 MB or 5 percent is a leak.
growth=$((final - first_minute))
if [ "$growth" -gt 8192 ] && [ "$growth" -gt $((first_minute / 20)) ]; then
  echo "soak: FAIL: RSS grew by $((growth / 1024)) MB after the first minute"; status=1
fi
[ "$snapshots" -gt 0 ] || { echo "soak: FAIL: no snapshot taken"; status=1; }
[ $status -eq 0 ] && echo "soak: ok"
exit $status
