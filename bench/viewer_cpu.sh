#!/usr/bin/env bash
# The live viewer's own CPU: runs build/glimpy-WxH on the simulated camera
# under a virtual X server and reads every thread's CPU time from
# /proc/PID/task over a window of SECONDS. The simulated camera's threads
# (sim-camera, sim-render) stand for the camera and are listed apart.
#   bench/viewer_cpu.sh [BUILD_DIR] [WxH] [SECONDS]
set -euo pipefail
build=${1:-build}
profile=${2:-640x360}
seconds=${3:-10}
exe=$(realpath -m "$build/glimpy-$profile")
[ -x "$exe" ] || { echo "no $exe" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tick=$(getconf CLK_TCK)

xvfb-run -a -s '-screen 0 1920x1080x24' sh -c "cd '$work' && '$exe' & echo \$! > '$work/pid'; wait" &
runner=$!
for _ in $(seq 50); do [ -s "$work/pid" ] && break; sleep 0.1; done
pid=$(cat "$work/pid")
sleep 3  # negotiation and the first frames

. "$(dirname "$0")/thread_cpu.sh"
thread_cpu "$pid" > "$work/a"
sleep "$seconds"
thread_cpu "$pid" > "$work/b"
kill "$pid" 2>/dev/null || true
wait "$runner" 2>/dev/null || true

join <(sort "$work/a") <(sort "$work/b") | awk -v tick="$tick" -v s="$seconds" -v p="$profile" '
    { pct = ($5 - $3) * 100 / tick / s; by[$2] += pct
      if ($2 ~ /^sim-/) cam += pct; else own += pct }
    END { for (n in by) printf "  %-16s %6.1f %%\n", n, by[n]
          printf "%s: viewer %.1f %% of one core (camera threads %.1f %% apart)\n", p, own, cam }'
