#!/usr/bin/env bash
# glimpy-tool serve's own CPU per /stream client: serve runs on the
# simulated camera, and for 0, 1, 4 and 8 clients (curl, reading every
# frame) every thread's CPU time is read from /proc/PID/task over SECONDS.
# The simulated camera's threads (sim-camera, sim-render) stand for the
# camera and are listed apart. Then the memory with a stalled client: one
# client that asks for the stream and never reads, beside one that reads,
# serve's resident size at the start and after SECONDS.
#   bench/serve_cpu.sh [BUILD_DIR] [WxH] [SECONDS]
set -euo pipefail
build=${1:-build}
profile=${2:-1280x720}
seconds=${3:-10}
tool=$(realpath -m "$build/tools/glimpy-tool")
[ -x "$tool" ] || { echo "no $tool" >&2; exit 2; }
work=$(mktemp -d)
clients=()
cleanup() { for c in "${clients[@]}"; do kill "$c" 2>/dev/null || true; done; kill "$pid" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
tick=$(getconf CLK_TCK)

GLIMPY_CAMERA=sim "$tool" serve --profile "$profile" --listen 127.0.0.1:0 --dir "$work" >"$work/out" 2>"$work/err" &
pid=$!
for _ in $(seq 50); do grep -q '^serving' "$work/out" && break; sleep 0.1; done
url=$(sed -n 's|^serving \(http://[^ ]*\)/ .*|\1|p' "$work/out")
sleep 3  # negotiation and the first frames

. "$(dirname "$0")/thread_cpu.sh"
shown() { curl -s "$url/state" | sed 's/.*"shown": \([0-9]*\).*/\1/'; }

for n in 0 1 4 8; do
    clients=()
    for _ in $(seq 1 "$n"); do
        curl -s -o /dev/null "$url/stream" &
        clients+=($!)
    done
    sleep 1
    s0=$(shown)
    thread_cpu "$pid" >"$work/a"
    sleep "$seconds"
    thread_cpu "$pid" >"$work/b"
    s1=$(shown)
    for c in "${clients[@]}"; do kill "$c" 2>/dev/null || true; done
    for c in "${clients[@]}"; do wait "$c" 2>/dev/null || true; done
    join <(sort "$work/a") <(sort "$work/b") | awk -v tick="$tick" -v s="$seconds" -v n="$n" -v f=$((s1 - s0)) '
        { pct = ($5 - $3) * 100 / tick / s
          if ($2 ~ /^sim-/) cam += pct; else { own += pct; if ($2 == "glimpy-http") http += pct } }
        END { printf "%d clients: serve %.1f %% of one core (HTTP thread %.1f %%), camera threads %.1f %% apart, %.1f frames/s shown\n",
                     n, own, http, cam, f / s }' | tee -a "$work/cpu"
done
# The HTTP thread does all of a client's work; the rest of serve does the
# same for any number of clients.
awk 'NR == 1 { base = $4; hbase = $10 } NR > 1 { n = $1; printf "  per client with %d: %.2f %% of one core (HTTP thread), %.2f %% (serve)\n", n, ($10 - hbase) / n, ($4 - base) / n }' "$work/cpu"

python3 -c "
import socket, time
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
s.connect(('127.0.0.1', int('${url##*:}')))
s.sendall(b'GET /stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n')
time.sleep($seconds + 5)
" &
clients=($!)
curl -s -o /dev/null "$url/stream" &
clients+=($!)
sleep 2
before=$(awk '/^VmRSS/ { print $2 }' /proc/$pid/status)
sleep "$seconds"
after=$(awk '/^VmRSS/ { print $2 }' /proc/$pid/status)
echo "a stalled client beside a reading one: serve's resident size $before kB, $seconds s later $after kB"
