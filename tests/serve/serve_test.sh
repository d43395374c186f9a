#!/usr/bin/env bash
# glimpy-tool serve as a whole process on the simulated camera, with curl as
# the client: the stream's type and boundary, its parts each a frame that
# the program's own decoder takes as clean while the camera's faults are on,
# frames that advance, the snapshot endpoint against the files and the
# example script's answer, a stalled reader beside a reading one with the
# server's memory flat, the client cap, an oversized request, the Host
# check on loopback against DNS rebinding, Basic authentication, the usage
# errors, and the ending signals with the camera stopped, set back to
# alternate setting 0 and closed.
set -u
tool="$1"
example="$2"
tmp=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; rm -rf "$tmp"; }
trap cleanup EXIT
fail() { echo "FAIL: $*"; [ -f "$tmp/serve.err" ] && sed 's/^/  serve: /' "$tmp/serve.err"; exit 1; }
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
export GLIMPY_CAMERA=sim
cd "$tmp"

# start_serve NAME ARGS...: serve in the background; sets pid and port.
start_serve() {
  local name="$1"; shift
  "$tool" serve --profile 640x360 --listen 127.0.0.1:0 "$@" >"$name.out" 2>"$name.err" &
  pid=$!
  pids+=("$pid")
  port=""
  for _ in $(seq 1 100); do
    port=$(sed -n 's|^serving http://127.0.0.1:\([0-9]*\)/.*|\1|p' "$name.out")
    [ -n "$port" ] && break
    sleep 0.1
  done
  [ -n "$port" ] || fail "$name: serve did not start: $(cat "$name.err")"
  url="http://127.0.0.1:$port"
}

# state_has TEXT: waits up to 20 s for /state to hold TEXT.
state_has() {
  for _ in $(seq 1 200); do
    curl -s -m 2 "$url/state" | grep -q "$1" && return 0
    sleep 0.1
  done
  return 1
}

# await_end TENTHS: rc is serve's exit code once it has ended, within
# TENTHS of a second; empty if it has not.
await_end() {
  rc=""
  for _ in $(seq 1 "$1"); do
    kill -0 "$pid" 2>/dev/null || { wait "$pid"; rc=$?; return; }
    sleep 0.1
  done
}

# end_serve SIGNAL NAME: the signal ends serve at once with exit 0 and the
# camera's teardown in the program's order.
end_serve() {
  kill -"$1" "$pid"
  await_end 100
  [ "$rc" = 0 ] || fail "$2: SIG$1 did not end serve with exit 0 (rc '$rc')"
  grep -q "^glimpy-tool: serve: ended by SIG$1$" "$2.err" || fail "$2: no ending line"
  [ "$(tail -3 "$2.trace" | tr '\n' ';')" = 'stop -> 0;control 01 0B 00 00 01 00 00 00 -> 0;close -> 0;' ] ||
    fail "$2: teardown $(tail -3 "$2.trace")"
}

# split_parts FILE DIR: the parts of a multipart body, each checked to sit
# between two boundaries with its length; prints their number.
split_parts() {
  python3 - "$1" "$2" <<'EOF'
import sys
data = open(sys.argv[1], 'rb').read()
head, _, body = data.partition(b'\r\n\r\n')
assert b'Content-Type: multipart/x-mixed-replace;boundary=glimpyframe' in head, head
assert body.startswith(b'--glimpyframe\r\n'), body[:40]
at, n = len(b'--glimpyframe\r\n'), 0
while True:
    end = body.find(b'\r\n\r\n', at)
    if end < 0:
        break
    headers = body[at:end].split(b'\r\n')
    assert headers[0] == b'Content-Type: image/jpeg', headers
    length = int(headers[1].split(b':')[1])
    start = end + 4
    if start + length + 17 > len(body):
        break  # the part the time limit cut
    assert body[start + length:start + length + 17] == b'\r\n--glimpyframe\r\n', 'no boundary after a part'
    open('%s/%04d.jpg' % (sys.argv[2], n), 'wb').write(body[start:start + length])
    n += 1
    at = start + length + 17
print(n)
EOF
}

rss_kb() { awk '/^VmRSS/ { print $2 }' "/proc/$1/status"; }

usage_errors() {
  "$tool" serve --profile 640x360 --listen 0.0.0.0:0 >/dev/null 2>u.err
  [ $? = 2 ] || fail "listening on every address without --auth or --no-auth is no usage error"
  grep -q -- "--no-auth" u.err || fail "usage line: $(cat u.err)"
  printf 'user:secret\n' >loose
  chmod 644 loose
  "$tool" serve --profile 640x360 --listen 0.0.0.0:0 --auth loose >/dev/null 2>u.err
  [ $? = 2 ] || fail "a password file others may read was taken"
  grep -q "chmod 600" u.err || fail "password file line: $(cat u.err)"
}

stream_with_faults() {
  mkdir -p shots parts
  cp "$example" shots/glimpy.cmd
  GLIMPY_SIM_FAULTS=corrupt=1,lose=0.5,errbit=0.5,seed=5 GLIMPY_SIM_TRACE="$tmp/main.trace" \
    start_serve main --dir shots --max-clients 3
  state_has '"camera": "streaming"' || fail "the camera does not stream: $(curl -s "$url/state")"
  curl -s -m 4 -D - -o - "$url/stream" >stream.bin
  local n
  n=$(split_parts stream.bin parts) || fail "the stream is no multipart of whole parts"
  [ "$n" -ge 15 ] || fail "only $n frames in 4 s"
  local distinct
  distinct=$(md5sum parts/*.jpg | cut -d' ' -f1 | sort -u | wc -l)
  [ "$distinct" -ge $((n / 2)) ] || fail "the frames do not advance ($distinct distinct of $n)"
  for f in parts/*.jpg; do
    "$tool" decode --profile 640x360 "$f" part.bmp 2>part.err || fail "$f is no clean frame: $(cat part.err)"
  done
  curl -s "$url/state" | grep -q '"damaged": 0,' && fail "the camera's faults damaged no frame"
  [ "$(curl -s -o /dev/null -w '%{content_type}' "$url/frame.jpg")" = image/jpeg ] || fail "/frame.jpg type"
  [ "$(curl -s -o /dev/null -w '%{content_type}' "$url/?action=snapshot")" = image/jpeg ] || fail "action=snapshot type"
  [ "$(curl -s -o /dev/null -w '%{content_type}' "$url/")" = "text/html; charset=utf-8" ] || fail "page type"
  echo "stream: $n parts, all clean, $distinct distinct"
}

snapshot_endpoint() {
  local answer code
  code=$(curl -s -o snap.json -w '%{http_code}' -X POST "$url/snapshot") || true
  [ "$code" = 403 ] || fail "a snapshot without Origin was taken ($code)"
  code=$(curl -s -o snap.json -w '%{http_code}' -X POST -H "Origin: $url" "$url/snapshot")
  [ "$code" = 200 ] || fail "snapshot: $code $(cat snap.json)"
  local bmp jpg
  bmp=$(stat -c %s shots/glimpy.bmp); jpg=$(stat -c %s shots/glimpy.jpg)
  [ "$bmp" = 691226 ] || fail "bitmap size $bmp"
  grep -q "{\"files\": \[{\"name\": \"glimpy.bmp\", \"bytes\": $bmp}, {\"name\": \"glimpy.jpg\", \"bytes\": $jpg}\], \"answer\": \"Snapshot at [0-9:]* on [^\"]*: glimpy.bmp $bmp bytes, glimpy.jpg $jpg bytes\"}" snap.json ||
    fail "snapshot answer: $(cat snap.json)"
  curl -s -o last.jpg "$url/glimpy.jpg"
  cmp -s last.jpg shots/glimpy.jpg || fail "/glimpy.jpg is not the snapshot's file"
}

host_check() {
  # DNS rebinding: a page whose own name resolves to 127.0.0.1 asks with
  # that name as Host and its origin as Origin. On loopback without a
  # password serve answers loopback names only.
  local code
  code=$(curl -s -m 5 -o host.txt -w '%{http_code}' -H "Host: evil.example:$port" "$url/stream")
  [ "$code" = 421 ] || fail "a stream for Host evil.example got $code"
  [ "$(cat host.txt)" = "serve on a loopback address without --auth answers requests to localhost, 127.0.0.1 or [::1] only" ] ||
    fail "421 text: $(cat host.txt)"
  code=$(curl -s -m 5 -o host.txt -w '%{http_code}' -X POST -H "Host: evil.example:$port" \
    -H "Origin: http://evil.example:$port" "$url/snapshot")
  [ "$code" = 421 ] || fail "a snapshot for Host evil.example got $code: $(cat host.txt)"
  curl -s "$url/state" | grep -Eq '"snapshots": 1[,}]' || fail "a snapshot was taken for evil.example: $(curl -s "$url/state")"
  code=$(curl -s -o /dev/null -w '%{http_code}' "http://localhost:$port/state")
  [ "$code" = 200 ] || fail "localhost got $code"
}

stalled_reader() {
  # A client that asks for the stream and never reads, while curl reads
  # another: curl keeps the camera's rate, serve's memory stays flat.
  python3 -c "
import socket, time
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
s.connect(('127.0.0.1', $port))
s.sendall(b'GET /stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n')
time.sleep(8)
" &
  local stalled=$!
  pids+=("$stalled")
  sleep 1
  local before after n shown0 shown1
  before=$(rss_kb "$pid")
  shown0=$(curl -s "$url/state" | sed 's/.*"shown": \([0-9]*\).*/\1/')
  curl -s -m 5 -o slow.bin "$url/stream"
  shown1=$(curl -s "$url/state" | sed 's/.*"shown": \([0-9]*\).*/\1/')
  n=$(grep -ac 'Content-Type: image/jpeg' slow.bin)
  after=$(rss_kb "$pid")
  [ "$n" -ge $(((shown1 - shown0) * 8 / 10)) ] ||
    fail "a stalled client held the others back: $n frames of $((shown1 - shown0)) in 5 s"
  # A sanitizer's own memory (AddressSanitizer's quarantine of what the
  # simulated camera frees per frame, ThreadSanitizer's shadow) grows
  # whatever serve does: its process size says nothing there.
  if ! ldd "$tool" | grep -Eq 'lib[at]san'; then
    [ $((after - before)) -lt 4096 ] || fail "memory grew from $before kB to $after kB with a stalled client"
  fi
  kill "$stalled" 2>/dev/null
  echo "stalled reader: the other got $n of $((shown1 - shown0)) clean frames in 5 s; serve's memory $before kB, then $after kB"
}

client_cap() {
  # serve notices a closed stream only at its next write, so the streams of
  # the tests before may still count: first only the asking request must.
  # Then three streams, each answered before the next asks, are held open,
  # and a fourth request, one, is refused.
  state_has '"clients": 1, "streams": 0,' || fail "clients left over: $(curl -s "$url/state")"
  python3 -c "
import socket, time
held = []
for _ in range(3):
    s = socket.create_connection(('127.0.0.1', $port))
    s.sendall(b'GET /stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n')
    head = b''
    while b'\r\n\r\n' not in head:
        chunk = s.recv(4096)
        if not chunk:
            break
        head += chunk
    print(head.split(b'\r\n')[0].decode(), flush=True)
    held.append(s)
time.sleep(30)
" >held.txt &
  local holder=$! code
  pids+=("$holder")
  for _ in $(seq 1 100); do
    [ "$(wc -l <held.txt)" = 3 ] && break
    sleep 0.1
  done
  [ "$(sort -u held.txt)" = "HTTP/1.1 200 OK" ] || fail "three streams were not all served: $(cat held.txt)"
  code=$(curl -s -o cap.txt -w '%{http_code}' "$url/state")
  [ "$code" = 503 ] || fail "a fourth client got $code, not 503: $(cat cap.txt)"
  grep -q "3 clients are served already" cap.txt || fail "503 text: $(cat cap.txt)"
  kill "$holder"
  state_has '"clients": 1, "streams": 0,' || fail "the held streams stay counted: $(curl -s "$url/state")"
  code=$(curl -s -o /dev/null -w '%{http_code}' -H "X-Long: $(head -c 30000 /dev/zero | tr '\0' a)" "$url/")
  [ "$code" = 431 ] || fail "a 30 kB header got $code"
}

authentication() {
  printf 'watcher:pass word\n' >auth
  chmod 600 auth
  mkdir -p authshots
  GLIMPY_SIM_TRACE="$tmp/auth.trace" start_serve auth --auth "$tmp/auth" --dir authshots
  [ "$(curl -s -o /dev/null -w '%{http_code}' "$url/state")" = 401 ] || fail "no password, no 401"
  [ "$(curl -s -o /dev/null -w '%{http_code}' -u watcher:wrong "$url/state")" = 401 ] || fail "wrong password let in"
  [ "$(curl -s -o /dev/null -w '%{http_code}' -u 'watcher:pass word' "$url/state")" = 200 ] || fail "the password was refused"
  [ "$(curl -s -o /dev/null -w '%{http_code}' -u 'watcher:pass word' -H "Host: camera.example:$port" "$url/state")" = 200 ] ||
    fail "with a password, a request for another name was refused"
  for _ in $(seq 1 100); do
    curl -s -u 'watcher:pass word' "$url/state" | grep -q '"camera": "streaming"' && break
    sleep 0.1
  done
  end_serve INT auth
}

second_signal() {
  # A snapshot whose script takes long holds the orderly end; a second
  # signal ends the process at once.
  mkdir -p slow
  printf "/* */\n'sleep 30'\nreturn 'late'\n" >slow/glimpy.cmd
  GLIMPY_SIM_TRACE="$tmp/slow.trace" start_serve slow --dir slow
  state_has '"camera": "streaming"' || fail "slow: the camera does not stream"
  curl -s -m 40 -o /dev/null -X POST -H "Origin: $url" "$url/snapshot" &
  pids+=($!)
  sleep 1
  local script
  script=$(ps -o pid= --ppid "$pid" | tr -d ' ')  # the script's shell
  kill -TERM "$pid"
  sleep 0.5
  kill -0 "$pid" 2>/dev/null || fail "slow: serve ended before the script did"
  kill -TERM "$pid"
  await_end 30
  [ "$rc" = 143 ] || fail "slow: a second SIGTERM did not end serve at once (rc '$rc')"
  [ -n "$script" ] || fail "slow: the script was not running"
  for p in $script; do pkill -P "$p" 2>/dev/null; kill "$p" 2>/dev/null; done
}

usage_errors
second_signal
stream_with_faults
snapshot_endpoint
host_check
stalled_reader
client_cap
end_serve TERM main
authentication
echo "serve: ok"
