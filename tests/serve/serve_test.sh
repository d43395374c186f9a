#!/usr/bin/env bash
# glimpy-tool serve as a whole process on the simulated camera, with curl,
# Debian's slowhttptest and the real nginx and haproxy as its clients.
set -u
tool="$1"
example="$2"
readme="$3"
tmp=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; rm -rf "$tmp"; }
trap cleanup EXIT
. "$(dirname "$0")/../support/serve_client.sh"
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
export GLIMPY_CAMERA=sim
cd "$tmp"

# start_serve NAME ARGS...: serve in the background, its lines in NAME.out
# and NAME.err (shown when the test fails); sets pid, port and url.
serve_env=()  # what start_serve gives serve's environment besides
start_serve() {
  local name="$1"; shift
  env "${serve_env[@]}" "$tool" serve --profile 640x360 --listen 127.0.0.1:0 "$@" >"$name.out" 2>"$name.err" &
  pid=$!
  pids+=("$pid")
  fail_shows="$tmp/$name.err"
  within 60 port_said "$name.out" || fail "$name: serve did not start within 60 s"
}

# await_end SECONDS: rc is serve's exit code once it has ended, within
# SECONDS; empty if it has not.
await_end() {
  rc=""
  within "$1" gone "$pid" || return 0
  wait "$pid"
  rc=$?
}

# end_serve SIGNAL NAME: the signal ends serve with exit 0, and the camera
# is stopped, set back to alternate setting 0 and closed.
end_serve() {
  kill -"$1" "$pid"
  ended "$@"
}

# ended SIGNAL NAME: serve, ended by the signal, ends with exit 0, and the
# camera is stopped, set back to alternate setting 0 and closed.
ended() {
  await_end 60
  [ "$rc" = 0 ] || fail "$2: SIG$1 did not end serve with exit 0 within 60 s (rc '$rc')"
  grep -q "^glimpy-tool: serve: ended by SIG$1$" "$2.err" || fail "$2: no ending line"
  torn_down "$2.trace" || fail "$2: teardown $(tail -3 "$2.trace")"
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

# refused ARGS...: serve with ARGS, which it must refuse at once (exit 2)
# rather than serve; a serve that serves is ended after 20 s. Its lines in
# u.err.
refused() {
  local rc=0
  timeout 20 "$tool" serve --profile 640x360 "$@" >/dev/null 2>u.err || rc=$?
  [ $rc != 124 ] || fail "serve $* serves instead of refusing"
  [ $rc = 2 ]
}

# Listening on every address without a word on the password, and a password
# file others may read: usage errors.
usage_errors() {
  refused --listen 0.0.0.0:0 || fail "listening on every address without --auth or --no-auth is no usage error"
  grep -q -- "--no-auth" u.err || fail "usage line: $(cat u.err)"
  printf 'user:secret\n' >loose
  chmod 644 loose
  refused --listen 0.0.0.0:0 --auth loose || fail "a password file others may read was taken"
  grep -q "chmod 600" u.err || fail "password file line: $(cat u.err)"
}

# The stream's type and boundary, its parts each a frame that the program's
# own decoder takes as clean while the camera's faults are on, frames that
# advance; the still endpoints' types.
stream_with_faults() {
  mkdir -p shots parts
  cp "$example" shots/glimpy.cmd
  GLIMPY_SIM_FAULTS=corrupt=1,lose=0.5,errbit=0.5,seed=5 GLIMPY_SIM_TRACE="$tmp/main.trace" \
    start_serve main --dir shots --max-clients 3
  state_has '"camera": "streaming"'
  # The stream read until 15 parts and 5 distinct pictures have come (the
  # simulated camera sends its last picture again while the next is not
  # drawn, as a busy machine makes it do): serve sends what the camera
  # sends, one part per frame, never the same frame on and on.
  curl -s -m 120 -D - -o - "$url/stream" >stream.bin &
  local reader=$! n=0 distinct=0
  pids+=("$reader")
  enough() {
    rm -f parts/*.jpg
    n=$(split_parts stream.bin parts 2>/dev/null) || return 1  # (the head may still be coming)
    distinct=$( (md5sum parts/*.jpg 2>/dev/null || true) | cut -d' ' -f1 | sort -u | wc -l)
    [ "$n" -ge 15 ] && [ "$distinct" -ge 5 ]
  }
  if ! within 60 enough; then
    split_parts stream.bin parts >/dev/null || fail "the stream is no multipart of whole parts"
    fail "the frames do not advance: $distinct distinct of $n parts in 60 s"
  fi
  kill "$reader" 2>/dev/null
  for f in parts/*.jpg; do
    "$tool" decode --profile 640x360 "$f" part.bmp 2>part.err || fail "$f is no clean frame: $(cat part.err)"
  done
  curl -s "$url/state" | grep -q '"damaged": 0,' && fail "the camera's faults damaged no frame"
  [ "$(curl -s -o /dev/null -w '%{content_type}' "$url/frame.jpg")" = image/jpeg ] || fail "/frame.jpg type"
  [ "$(curl -s -o /dev/null -w '%{content_type}' "$url/?action=snapshot")" = image/jpeg ] || fail "action=snapshot type"
  [ "$(curl -s -o /dev/null -w '%{content_type}' "$url/")" = "text/html; charset=utf-8" ] || fail "page type"
  echo "stream: $n parts, all clean, $distinct distinct"
}

# The snapshot endpoint (only for a page of serve's own origin) against the
# files and the example script's answer.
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
  within 60 says '"streams": 1' || fail "the stalled reader's stream is not counted: $(curl -s "$url/state")"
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
  within 60 says '"clients": 1, "streams": 0,' || fail "clients left over: $(curl -s "$url/state")"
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
  three_held() { [ "$(cat held.txt 2>/dev/null | wc -l)" = 3 ]; }
  within 60 three_held || true
  [ "$(sort -u held.txt)" = "HTTP/1.1 200 OK" ] || fail "three streams were not all served: $(cat held.txt)"
  code=$(curl -s -o cap.txt -w '%{http_code}' "$url/state")
  [ "$code" = 503 ] || fail "a fourth client got $code, not 503: $(cat cap.txt)"
  grep -q "3 clients are served already" cap.txt || fail "503 text: $(cat cap.txt)"
  kill "$holder"
  within 60 says '"clients": 1, "streams": 0,' || fail "the held streams stay counted: $(curl -s "$url/state")"
  code=$(curl -s -o /dev/null -w '%{http_code}' -H "X-Long: $(head -c 30000 /dev/zero | tr '\0' a)" "$url/")
  [ "$code" = 431 ] || fail "a 30 kB header got $code"
}

# Basic authentication: no password or a wrong one is 401; with the right
# one, any Host name is answered.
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
  streams_with_password() { curl -s -u 'watcher:pass word' "$url/state" | grep -q '"camera": "streaming"'; }
  within 60 streams_with_password || fail "auth: the camera does not stream"
  end_serve INT auth
}

second_signal() {
  # A snapshot whose script takes long holds the orderly end; a second
  # signal ends the process at once.
  mkdir -p slow
  printf "/* */\n'sleep 30'\nreturn 'late'\n" >slow/glimpy.cmd
  GLIMPY_SIM_TRACE="$tmp/slow.trace" start_serve slow --dir slow
  state_has '"camera": "streaming"'
  curl -s -m 40 -o /dev/null -X POST -H "Origin: $url" "$url/snapshot" &
  pids+=($!)
  local script=""
  script_started() { script=$(ps -o pid= --ppid "$pid" | tr -d ' '); [ -n "$script" ]; }  # the script's shell
  within 60 script_started || fail "slow: the script did not start within 60 s"
  kill -TERM "$pid"
  sleep 0.5
  kill -0 "$pid" 2>/dev/null || fail "slow: serve ended before the script did"
  kill -TERM "$pid"
  # The limit is what is tested: an end at once, not after the script's 30 s.
  await_end 10
  [ "$rc" = 143 ] || fail "slow: a second SIGTERM did not end serve within 10 s (rc '$rc')"
  [ -n "$script" ] || fail "slow: the script was not running"
  for p in $script; do pkill -P "$p" 2>/dev/null; kill "$p" 2>/dev/null; done
}

foreign_thread() {
  # The preloaded library's thread takes SIGTERM itself: serve still ends
  # in its order, not at the signal's default. The library is serve's
  # alone, not the test's own commands'.
  [ -n "${GLIMPY_FOREIGN_PRELOAD:-}" ] || fail "GLIMPY_FOREIGN_PRELOAD is not set"
  mkdir -p foreign
  serve_env=(LD_PRELOAD="$GLIMPY_FOREIGN_PRELOAD" GLIMPY_FOREIGN_SIGNAL_FILE="$tmp/foreign.go"
             ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
             GLIMPY_SIM_TRACE="$tmp/foreign.trace")
  start_serve foreign --dir foreign
  serve_env=()
  state_has '"camera": "streaming"'
  grep -qx foreign /proc/"$pid"/task/*/comm || fail "foreign: the preloaded thread is not there"
  touch foreign.go
  ended TERM foreign
}

slow_clients() {
  # 200 connections that send a header line every 2 s (slowloris), while a
  # stream is watched: every one is closed once its headers are late,
  # slowhttptest finds the service available all along, and /state and the
  # page are answered meanwhile.
  curl -s -m 30 -o slowstream.bin "$url/stream" &
  local watcher=$!
  pids+=("$watcher")
  slowhttptest -H -c 200 -i 2 -r 100 -l 15 -p 3 -u "$url/state" -g -o slowloris >slowloris.log 2>&1 &
  local attack=$! probes=0 code
  pids+=("$attack")
  while kill -0 "$attack" 2>/dev/null; do
    code=$(curl -s -m 10 -o /dev/null -w '%{http_code}' "$url/state")
    [ "$code" = 200 ] || fail "slow clients: /state got '$code' meanwhile"
    probes=$((probes + 1))
    sleep 0.5
  done
  wait "$attack" || fail "slowhttptest: $(tail -5 slowloris.log)"
  [ -s slowloris.csv ] || fail "slowhttptest wrote no figures: $(tail -5 slowloris.log)"
  awk -F, 'NR > 1 && $5 == 0 { bad = 1 } END { exit bad }' slowloris.csv ||
    fail "slowhttptest found the service unavailable: $(cat slowloris.csv)"
  awk -F, 'NR > 1 { closed = $2; connected = $4 } END { exit !(closed >= 150 && connected < 50) }' slowloris.csv ||
    fail "slow connections were not closed: $(tail -3 slowloris.csv)"
  [ "$(curl -s -m 60 -o /dev/null -w '%{http_code}' "$url/")" = 200 ] || fail "slow clients: the page"
  wait "$watcher"
  [ "$(grep -ac 'Content-Type: image/jpeg' slowstream.bin)" -gt 10 ] || fail "slow clients: the stream stalled"
  echo "slow clients: $(tail -1 slowloris.csv | cut -d, -f2) of 200 closed, /state answered $probes times"
}

# readme_block LANG: the README's fenced block of that language.
readme_block() {
  sed -n "/^\`\`\`$1\$/,/^\`\`\`\$/p" "$readme" | sed '1d;$d'
}

proxies() {
  # The README's configurations, their listening address made a socket of
  # this test's own and serve's port this serve's: the page, the stream and
  # /state through each, and the Snapshot button's request as a browser on
  # the proxy's TLS site sends it.
  mkdir -p proxied nginx
  GLIMPY_SIM_TRACE="$tmp/proxied.trace" start_serve proxied --dir proxied --allow-host octopi.local \
    --allow-host cam.example
  state_has '"camera": "streaming"'
  readme_block nginx | sed "s|listen 80;|listen unix:$tmp/nginx.sock;|; s|127.0.0.1:8080|127.0.0.1:$port|" >nginx/site.conf
  grep -q "127.0.0.1:$port" nginx/site.conf || fail "the README shows no nginx configuration"
  cat >nginx/nginx.conf <<EOF
daemon off;
master_process off;
pid $tmp/nginx/nginx.pid;
error_log $tmp/nginx/error.log;
events {}
http {
    access_log off;
    client_body_temp_path $tmp/nginx/body;
    proxy_temp_path $tmp/nginx/proxy;
    fastcgi_temp_path $tmp/nginx/fastcgi;
    uwsgi_temp_path $tmp/nginx/uwsgi;
    scgi_temp_path $tmp/nginx/scgi;
    include $tmp/nginx/site.conf;
}
EOF
  readme_block haproxy | sed "s|bind :80|bind $tmp/haproxy.sock|; s|127.0.0.1:8080|127.0.0.1:$port|" >haproxy.cfg
  grep -q "127.0.0.1:$port" haproxy.cfg || fail "the README shows no haproxy configuration"
  LD_PRELOAD="$(unfaked_preload)" /usr/sbin/nginx -e "$tmp/nginx/error.log" -c "$tmp/nginx/nginx.conf" >nginx.out 2>&1 &
  pids+=($!)
  LD_PRELOAD="$(unfaked_preload)" /usr/sbin/haproxy -f haproxy.cfg -db >haproxy.out 2>&1 &
  pids+=($!)
  within 60 [ -S nginx.sock ] || fail "nginx did not start within 60 s: $(cat nginx.out nginx/error.log)"
  within 60 [ -S haproxy.sock ] || fail "haproxy did not start within 60 s: $(cat haproxy.out)"
  local proxy name code
  for proxy in nginx haproxy; do
    for name in octopi.local cam.example; do
      through() { curl -s -m 60 --unix-socket "$tmp/$proxy.sock" "$@"; }
      code=$(through -o page.html -w '%{http_code}' "http://$name/webcam/")
      [ "$code" = 200 ] && grep -q '<img' page.html || fail "$proxy, $name: the page got $code"
      through "http://$name/webcam/state" | grep -q '"camera": "streaming"' || fail "$proxy, $name: /state"
      through -m 3 -o proxied.bin "http://$name/webcam/?action=stream"
      [ "$(grep -ac 'Content-Type: image/jpeg' proxied.bin)" -ge 2 ] || fail "$proxy, $name: the stream"
      code=$(through -o snap.json -w '%{http_code}' -X POST -H "Origin: https://$name" "http://$name/webcam/snapshot")
      [ "$code" = 200 ] && grep -q '"name": "glimpy.jpg"' snap.json || fail "$proxy, $name: the snapshot got $code: $(cat snap.json)"
      code=$(through -o /dev/null -w '%{http_code}' -X POST -H "Origin: https://evil.example" "http://$name/webcam/snapshot")
      [ "$code" = 403 ] || fail "$proxy, $name: a snapshot for another site's page got $code"
    done
    # haproxy passes the browser's Host: a name not allowed is refused.
    code=$(curl -s -m 10 --unix-socket "$tmp/$proxy.sock" -o /dev/null -w '%{http_code}' "http://other.example/webcam/state")
    [ "$proxy" = haproxy ] && { [ "$code" = 421 ] || fail "haproxy: a Host not allowed got $code"; }
    [ "$proxy" = nginx ] && { [ "$code" = 200 ] || fail "nginx: /state got $code"; }
  done
  echo "proxies: the README's nginx and haproxy configurations in front of serve"
  end_serve TERM proxied
}

usage_errors
foreign_thread
second_signal
stream_with_faults
snapshot_endpoint
host_check
stalled_reader
client_cap
slow_clients
end_serve TERM main
proxies
authentication
echo "serve: ok"
