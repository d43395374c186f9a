#!/usr/bin/env bash
# The live viewer's own CPU: runs build/glimpy-WxH on the simulated camera
# under a virtual X server with a window manager (openbox) and reads every
# thread's CPU time (/proc/PID/task/*/schedstat, in nanoseconds) over ROUNDS
# windows of SECONDS each. The simulated camera's threads (sim-camera,
# sim-render) stand for the camera and are listed apart. With --full the
# window is maximised through the window manager, so that the picture is
# painted at full size (the screen fits every profile's full-size frame).
#   bench/viewer_cpu.sh [--full] [--rounds N] [BUILD_DIR] [WxH] [SECONDS]
# Prints the machine's load before and after, each round's figures and the
# median of the rounds per thread. Other work on the machine slows the
# viewer's threads less than it stretches wall time: compare these figures,
# CPU time per thread, rather than frame rates.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/tests/support/virtual_x.sh"
. "$here/tests/support/viewer_window.sh"
. "$here/bench/thread_cpu.sh"
full=0 rounds=1
while [ $# -gt 0 ]; do
    case "$1" in
        --full) full=1; shift ;;
        --rounds) rounds=$2; shift 2 ;;
        *) break ;;
    esac
done
build=${1:-build}
profile=${2:-640x360}
seconds=${3:-10}
exe=$(realpath -m "$build/glimpy-$profile")
[ -x "$exe" ] || { echo "no $exe" >&2; exit 2; }
width=${profile%x*}
work=$(mktemp -d)
app="" wm="" xvfb=""
cleanup() {
    [ -n "$app" ] && kill "$app" 2>/dev/null
    [ -n "$wm" ] && kill "$wm" 2>/dev/null
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

start_virtual_x 1920x1200x24 || { echo "no virtual X server" >&2; exit 1; }
unset QT_QPA_PLATFORM
XDG_CONFIG_HOME="$work" openbox >/dev/null 2>&1 &
wm=$!
for _ in $(seq 50); do wmctrl -m >/dev/null 2>&1 && break; sleep 0.1; done
(cd "$work" && exec "$exe" >"$work/out" 2>&1) &
app=$!
find_viewer_window 10
[ -n "$win" ] || { echo "no viewer window" >&2; cat "$work/out" >&2; exit 1; }
size="half"
if [ "$full" = 1 ]; then
    # Maximised, the window fills the maximised area (at least the picture's
    # width) and the frame inside it shows the picture at full size.
    wmctrl -i -r "$win" -b add,maximized_vert,maximized_horz
    for _ in $(seq 50); do
        geometry=$(xdotool getwindowgeometry "$win" | sed -n 's/.*Geometry: //p')
        [ "${geometry%x*}" -ge "$width" ] && break
        sleep 0.1
    done
    [ "${geometry%x*}" -ge "$width" ] || { echo "not maximised: $geometry" >&2; exit 1; }
    size="full"
fi
sleep 3  # negotiation and the first frames

# The worker threads carry the layer's names in the order of their
# creation: the Obtain Thread first, then the Supply Thread.
label() {
    awk -v exe="glimpy-$profile" '{
        n = $1
        if (n == exe) n = "main (paint)"
        else if (n == "thread-2") n = "Obtain Thread"
        else if (n == "thread-3") n = "Supply Thread"
        print n "\t" $2 }'
}

echo "load before: $(uptime | sed 's/.*load average/load average/')"
echo "$profile at $size size, $rounds x ${seconds} s"
: > "$work/rounds"
for r in $(seq "$rounds"); do
    thread_ns "$app" > "$work/a"
    sleep "$seconds"
    thread_ns "$app" > "$work/b"
    join <(sort "$work/a") <(sort "$work/b") | awk -v s="$seconds" -v r="$r" '
        { pct = ($5 - $3) / 1e7 / s; by[$2] += pct
          if ($2 ~ /^sim-/) cam += pct; else own += pct }
        END { for (n in by) printf "%s %s %.2f\n", r, n, by[n]
              printf "%s viewer %.2f\n%s camera %.2f\n", r, own, r, cam }' >> "$work/rounds"
    printf 'round %s: viewer %s %% (camera %s %%)\n' "$r" \
        "$(awk -v r="$r" '$1 == r && $2 == "viewer" {print $3}' "$work/rounds")" \
        "$(awk -v r="$r" '$1 == r && $2 == "camera" {print $3}' "$work/rounds")"
done
echo "load after: $(uptime | sed 's/.*load average/load average/')"
kill -0 "$app" 2>/dev/null || { echo "the viewer ended early" >&2; cat "$work/out" >&2; exit 1; }

# The median of the rounds per thread, in % of one core.
echo "median of $rounds rounds, % of one core:"
awk '{print $2, $3}' "$work/rounds" | sort -k1,1 -k2,2n | awk '
    { v[$1] = v[$1] " " $2; c[$1]++ }
    END { for (n in v) { split(substr(v[n], 2), a, " "); m = c[n]
          med = (m % 2) ? a[(m + 1) / 2] : (a[m / 2] + a[m / 2 + 1]) / 2
          printf "%s %.2f\n", n, med } }' | label | sort | awk -F'\t' -v p="$profile" -v z="$size" '
    $1 == "viewer" { own = $2; next }
    $1 == "camera" { cam = $2; next }
    { printf "  %-18s %6.2f %%\n", $1, $2 }
    END { printf "%s %s size: viewer %.2f %% of one core (camera threads %.2f %% apart)\n", p, z, own, cam }'
