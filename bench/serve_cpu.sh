#!/usr/bin/env bash
# glimpy-tool serve beside ustreamer (Debian's, frames passed through: the
# camera's own JPEG, --encoder HW), side by side in one run, on the same
# emulated V4L2 camera at 1280x720 and 15 frames a second: the camera is the
# project's emulation, preloaded into each program (bench/emulated_v4l2_preload.cpp),
# so that both open /dev/video0 alike. For 0, 1, 4, 8 and 32 /stream clients
# (each a reader that counts what it gets) every thread's CPU time is read
# from /proc/PID/task over SECONDS, best of three rounds, in % of one core;
# the emulation's own threads (the camera: its clock, scene renderer, main
# loop and umockdev's unnamed ones) are left out of both. A run that did not stream prints no figure:
# the camera must deliver 12 frames a second or more to the program, and
# each client must get 12 a second or more of it.
# serve takes 64 clients (--max-clients), as ustreamer has no cap: a stream
# that ended is counted until its next write, so that the 8 of one step
# still count when the 32 of the next connect.
#   bench/serve_cpu.sh [BUILD_DIR] [SECONDS]   (GLIMPY_BENCH_COUNTS, GLIMPY_BENCH_ROUNDS)
set -euo pipefail
build=$(realpath -m "${1:-build}")
seconds=${2:-10}
tool="$build/tools/glimpy-tool"
camera="$build/bench/libglimpy_emulated_v4l2.so"
preload=$(ls /usr/lib/*/libumockdev-preload.so 2>/dev/null | head -1)
for f in "$tool" "$camera" "$preload" /usr/bin/ustreamer; do
    [ -e "$f" ] || { echo "no $f (build the glimpy_emulated_v4l2 target; scripts/deps.sh)" >&2; exit 2; }
done
. "$(dirname "$0")/thread_cpu.sh"
work=$(mktemp -d)
pid="" clients=()
stop_clients() { for c in "${clients[@]}"; do kill "$c" 2>/dev/null || true; done; clients=(); }
cleanup() { stop_clients; [ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
counts=(${GLIMPY_BENCH_COUNTS:-0 1 4 8 32})
rounds=${GLIMPY_BENCH_ROUNDS:-3}
# client FILE: reads the stream, keeping the count of bytes got in FILE.
client() {
    python3 -c '
import os, socket, sys, time
host, port, path, out = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
s = socket.create_connection((host, port))
s.sendall(("GET %s HTTP/1.1\r\nHost: %s:%d\r\n\r\n" % (path, host, port)).encode())
got, last = 0, 0.0
while True:
    chunk = s.recv(1 << 20)
    if not chunk:
        break
    got += len(chunk)
    now = time.monotonic()
    if now - last > 0.2:
        with open(out + ".new", "w") as f:
            f.write(str(got))
        os.replace(out + ".new", out)
        last = now
' 127.0.0.1 "${url##*:}" /stream "$1"
}
bytes_of() { cat "$1" 2>/dev/null || echo 0; }

# start NAME: the program on the emulated camera; sets pid, url, stream.
start() {
    local port
    port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    if [ "$1" = serve ]; then
        GLIMPY_CAMERA=v4l2 LD_PRELOAD="$preload $camera" "$tool" serve --profile 1280x720 \
            --listen "127.0.0.1:$port" --dir "$work" --max-clients 64 >"$work/$1.out" 2>"$work/$1.err" &
    else
        LD_PRELOAD="$preload $camera" ustreamer --device /dev/video0 --resolution 1280x720 \
            --format MJPEG --encoder HW --desired-fps 15 --host 127.0.0.1 --port "$port" \
            >"$work/$1.out" 2>"$work/$1.err" &
    fi
    pid=$!
    url="http://127.0.0.1:$port"
    stream="$url/stream"
    for _ in $(seq 100); do
        [ "$(frames "$1")" -gt 15 ] 2>/dev/null && return 0
        sleep 0.1
    done
    echo "$1 did not stream: $(tail -3 "$work/$1.err")" >&2
    exit 1
}
# frames NAME: the camera's frames the program has taken so far.
frames() {
    if [ "$1" = serve ]; then
        { curl -sf -m 2 "$url/state" || true; } | sed -n 's/.*"received": \([0-9]*\).*/\1/p'
    else
        # ustreamer says its capture rate; counted on over the seconds.
        { curl -sf -m 2 "$url/state" || true; } | sed -n 's/.*"captured_fps": \([0-9]*\).*/\1/p' |
            awk -v t="$SECONDS" '{ print $1 * 1000 + t }'
    fi
}
frame_bytes() {
    local path=/frame.jpg
    [ "$1" = serve ] || path=/snapshot
    for _ in $(seq 20); do
        curl -sf -m 5 -o "$work/frame.jpg" "$url$path" && { stat -c %s "$work/frame.jpg"; return; }
        sleep 0.2
    done
    echo "$1: no frame at $path" >&2
    exit 1
}

for round in $(seq "$rounds"); do
    for name in serve ustreamer; do
        start "$name"
        size=$(frame_bytes "$name")
        for n in "${counts[@]}"; do
            tag="$work/client-$round-$name-$n"
            for i in $(seq 1 "$n"); do
                client "$tag-$i" &
                clients+=($!)
            done
            sleep 2
            declare -A got=()
            for i in $(seq 1 "$n"); do got[$i]=$(bytes_of "$tag-$i"); done
            if [ "$name" = serve ]; then f0=$(frames serve); fi
            thread_ns "$pid" >"$work/a"
            sleep "$seconds"
            thread_ns "$pid" >"$work/b"
            if [ "$name" = serve ]; then rate=$(( ($(frames serve) - f0) / seconds ))
            else rate=$(( $(frames ustreamer) / 1000 )); fi
            slowest=999
            for i in $(seq 1 "$n"); do
                r=$(( ($(bytes_of "$tag-$i") - ${got[$i]}) / size / seconds ))
                [ "$r" -lt "$slowest" ] && slowest=$r
            done
            stop_clients
            exe=$(basename "$(readlink "/proc/$pid/exe")")
            cpu=$(join <(sort "$work/a") <(sort "$work/b") | awk -v s="$seconds" -v pid="$pid" -v exe="$exe" '
                $2 == "emulated-v4l2" || $2 == "gmain" || $2 == "sim-render" { next }
                $2 == exe && $1 != pid { next }
                { own += ($5 - $3) / 1e7 / s }
                END { printf "%.2f", own }')
            ok=yes
            [ "$rate" -ge 12 ] || ok="no: the camera gave $rate frames/s"
            [ "$n" = 0 ] || [ "$slowest" -ge 12 ] || ok="no: a client got $slowest frames/s"
            echo "$round $name $n $cpu $ok" >>"$work/runs"
        done
        kill "$pid"; wait "$pid" 2>/dev/null || true; pid=""
    done
done

printf '| clients |'; for n in "${counts[@]}"; do printf ' %s |' "$n"; done; echo
printf '|---|'; for _ in "${counts[@]}"; do printf -- '---|'; done; echo
for name in serve ustreamer; do
    label=$([ "$name" = serve ] && echo '`glimpy-tool serve`' || echo 'ustreamer, frames passed through')
    printf '| %s |' "$label"
    for n in "${counts[@]}"; do
        # A figure only from runs that streamed; none at all if any did not.
        awk -v t="$name" -v n="$n" '$2 == t && $3 == n' "$work/runs" | awk '
            $5 != "yes" { bad = $0 } { if (best == "" || $4 < best) best = $4 }
            END { if (bad != "") { sub(/^[^:]*: /, "", bad); printf " did not stream (%s) |", bad }
                  else printf " %.2f |", best }'
    done
    echo
done
echo "% of one core, all threads but the emulated camera's, best of $rounds runs of $seconds s; 1280x720 at 15 frames/s"
