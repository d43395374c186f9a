#!/usr/bin/env bash
# glimpy-tool snap as a whole process on the simulated camera, with the real
# Regina interpreter and no display: its files and answer, the camera's
# requests and faults, the folder's conditions, its endings and intervals.
set -u
. "$(dirname "$0")/../support/checks.sh"
tool="$1"
examples="$2"
example="$examples/glimpy.cmd"
tmp=$(mktemp -d)
trap 'chmod -R u+w "$tmp"; rm -rf "$tmp"' EXIT
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
export GLIMPY_CAMERA=sim GLIMPY_SIM_SPEED=4
cd "$tmp"

# snap NAME ARGS...: output in NAME.out, the tool's own error lines in
# NAME.err, exit code in NAME.rc. The waits for a clean frame (--timeout)
# are generous, for the sanitizer builds on a loaded machine.
snap() {
  local name="$1"; shift
  mkdir -p "$name"
  timeout 120 "$tool" snap "$@" >"$name.out" 2>"$name.stderr"
  echo $? >"$name.rc"
  grep '^glimpy-tool:' "$name.stderr" >"$name.err"
}
rc() { cat "$1.rc"; }
lines() { wc -l <"$1" | tr -d ' '; }
nofiles() { [ -e "$1/glimpy.bmp" ] || [ -e "$1/glimpy.jpg" ] && fail "$1: files written"; [ -s "$1.out" ] && fail "$1: output $(cat "$1.out")"; true; }
new_bmp() { [ -f "$1" ] && [ ! -L "$1" ] && [ "$(stat -c %s "$1")" = 230426 ] && ! cmp -s "$1" old.bmp &&
            identify "$1" >/dev/null 2>&1; }
new_jpg() { [ -f "$1" ] && [ ! -L "$1" ] && ! cmp -s "$1" old.jpg && djpeg "$1" >/dev/null 2>&1; }

# Every profile: both files, their sizes, the example's answer, readable by
# the standard decoders, and the driver requests in the program's order.
every_profile() {
  local p w h d bmp jpg t
  for p in 640x360 640x480 1280x720 960x544 352x288 800x448 320x240; do
    w=${p%x*}; h=${p#*x}; d="run-$p"
    mkdir -p "$d"; cp "$example" "$d/glimpy.cmd"
    GLIMPY_SIM_TRACE="$tmp/$d.trace" snap "$d" --profile "$p" --dir "$d" --timeout 60
    [ "$(rc "$d")" = 0 ] || fail "$p: exit $(rc "$d"): $(cat "$d.err")"
    [ -s "$d.err" ] && fail "$p: stderr: $(cat "$d.err")"
    bmp=$(stat -c %s "$d/glimpy.bmp"); jpg=$(stat -c %s "$d/glimpy.jpg")
    [ "$bmp" = $((26 + 3 * w * h)) ] || fail "$p: bitmap size $bmp"
    [ "$(sed -n 1p "$d.out")" = "wrote $d/glimpy.bmp ($bmp bytes)" ] || fail "$p: line 1: $(sed -n 1p "$d.out")"
    [ "$(sed -n 2p "$d.out")" = "wrote $d/glimpy.jpg ($jpg bytes)" ] || fail "$p: line 2: $(sed -n 2p "$d.out")"
    sed -n 3p "$d.out" | grep -Eq "^Snapshot at [0-9]{2}:[0-9]{2}:[0-9]{2} on .*: glimpy.bmp $bmp bytes, glimpy.jpg $jpg bytes$" ||
      fail "$p: answer: $(sed -n 3p "$d.out")"
    [ "$(lines "$d.out")" = 3 ] || fail "$p: $(lines "$d.out") lines of output"
    [ "$(identify -format '%w %h' "$d/glimpy.bmp")" = "$w $h" ] || fail "$p: bitmap does not read back"
    djpeg "$d/glimpy.jpg" >/dev/null 2>"$d.warn" || fail "$p: libjpeg-turbo cannot read glimpy.jpg"
    [ -s "$d.warn" ] && fail "$p: libjpeg-turbo warns: $(cat "$d.warn")"
    t="$d.trace"
    [ "$(sed -n 2p "$t" | cut -c1-32)" = "control 00 09 01 00 00 00 00 00 " ] || fail "$p: first request: $(sed -n 2p "$t")"
    grep -c '^start ' "$t" | grep -qx 2 || fail "$p: start requests: $(grep -c '^start ' "$t")"
    torn_down "$t" || fail "$p: teardown: $(tail -3 "$t")"
  done
}

# A second snapshot replaces both files; --no-script leaves the script alone.
second_snapshot() {
  local d=run-640x360
  printf '/* */\ncall lineout "ran", "yes"\nreturn "ran"\n' >"$d/glimpy.cmd"
  head -c 5000000 /dev/zero >"$d/glimpy.jpg"
  snap again --profile 640x360 --dir "$d" --no-script --timeout 60
  [ "$(rc again)" = 0 ] || fail "second run: exit $(rc again)"
  [ -e "$d/ran" ] && fail "--no-script ran the script"
  [ "$(lines again.out)" = 2 ] || fail "--no-script: $(cat again.out)"
  [ "$(stat -c %s "$d/glimpy.jpg")" -lt 5000000 ] || fail "glimpy.jpg not replaced"
  djpeg "$d/glimpy.jpg" >/dev/null 2>&1 || fail "replaced glimpy.jpg does not read"
}

# The default folder is the current one; a bogus display makes no difference.
default_folder() {
  mkdir -p here
  (cd here && DISPLAY=:987 timeout 120 "$tool" snap --profile 320x240 --skip 0 --timeout 60 >../here.out 2>../here.stderr)
  [ $? = 0 ] || fail "current folder: $(cat here.stderr)"
  [ "$(sed -n 1p here.out)" = "wrote glimpy.bmp (230426 bytes)" ] || fail "current folder: $(cat here.out)"
  [ -f here/glimpy.jpg ] || fail "current folder: no glimpy.jpg"
}

# Lost and damaged packets: damaged frames are passed over, the snapshot is
# still whole. The first start request failing is overcome by the second.
faults_overcome() {
  mkdir -p lossy
  GLIMPY_SIM_FAULTS=lose=2,corrupt=2,errbit=2,seed=7 snap lossy --profile 640x360 --dir lossy --timeout 60
  [ "$(rc lossy)" = 0 ] || fail "lossy stream: exit $(rc lossy): $(cat lossy.err)"
  djpeg lossy/glimpy.jpg >/dev/null 2>&1 || fail "lossy stream: glimpy.jpg"
  mkdir -p firststart
  GLIMPY_SIM_FAULTS=failfirststart snap firststart --profile 640x360 --dir firststart --timeout 60
  [ "$(rc firststart)" = 0 ] || fail "failing first start: exit $(rc firststart): $(cat firststart.err)"
}

# Failures: exit 1, one line on standard error, nothing written.
failures() {
  mkdir -p nocam probe broken
  GLIMPY_CAMERA=none snap nocam --profile 640x360 --dir nocam
  [ "$(rc nocam)" = 1 ] || fail "no camera: exit $(rc nocam)"
  grep -Eqx 'glimpy-tool: snap: \[[0-9A-F]{8}\] \$CHICON\$ device driver open error!' nocam.err &&
    [ "$(lines nocam.err)" = 1 ] || fail "no camera: $(cat nocam.err)"
  grep -qx 'glimpy: camera: no camera is opened (GLIMPY_CAMERA=none)' nocam.stderr ||
    fail "no camera: no line says why: $(cat nocam.stderr)"
  nofiles nocam

  GLIMPY_SIM_FAULTS=fail=probe:9 GLIMPY_SIM_TRACE="$tmp/probe.trace" snap probe --profile 640x360 --dir probe
  [ "$(rc probe)" = 1 ] || fail "failed probe: exit $(rc probe)"
  [ "$(cat probe.err)" = 'glimpy-tool: snap: [00000009] Obtain Thread error!' ] || fail "failed probe: $(cat probe.err)"
  torn_down probe.trace || fail "failed probe: teardown $(tail -3 probe.trace)"
  nofiles probe

  GLIMPY_SIM_FAULTS=corrupt=100 snap broken --profile 640x360 --dir broken --timeout 0.5
  [ "$(rc broken)" = 1 ] || fail "no clean frame: exit $(rc broken)"
  grep -q '^glimpy-tool: snap: no cleanly decoded frame within 0.5 s' broken.err && [ "$(lines broken.err)" = 1 ] ||
    fail "no clean frame: $(cat broken.err)"
  nofiles broken
}

# flip FILE OFFSET: the byte at OFFSET inverted. The old files differ from
# any new snapshot in one byte, so that a camera showing the same picture
# twice still tells new from old.
flip() {
  local b; b=$(od -An -tu1 -j "$2" -N 1 "$1" | tr -d ' ')
  printf "\\$(printf %o $((255 - b)))" | dd of="$1" bs=1 seek="$2" conv=notrunc 2>/dev/null
}
wrote() { grep -qx "wrote $1/$2 ($(stat -c %s "$1/$2") bytes)" "$1.out"; }
# condition NAME EXIT LINE SETUP CHECK: SETUP and CHECK run in the row's
# folder $d; LINE is the whole of what snap says on standard error beside
# the camera's line ("" for nothing).
condition() {
  local name="$1" want="$2" line="$3" setup="$4" check="$5"
  d="cond-$name"
  mkdir -p "$d"; cp old.bmp "$d/glimpy.bmp"; cp old.jpg "$d/glimpy.jpg"
  printf "/* */\nreturn 'ran'\n" > "$d/glimpy.cmd"
  echo precious > precious; rm -f nowhere
  (cd "$d" && eval "$setup") || fail "$name: setup"
  if [ "$name" = full-disk ]; then
    full_file_system "$d" 240 "$tool" snap --profile 320x240 --skip 0 --dir "$d" --timeout 60 \
      >"$d.out" 2>"$d.stderr"
    echo $? >"$d.rc"
  else
    snap "$d" --profile 320x240 --skip 0 --dir "$d" --timeout 60
  fi
  [ "$(rc "$d")" = "$want" ] || fail "$name: exit $(rc "$d"): $(cat "$d.stderr")"
  grep -v '^glimpy: camera: ' "$d.stderr" > "$d.ours"
  [ "$(cat "$d.ours")" = "$line" ] || fail "$name: says '$(cat "$d.ours")', not '$line'"
  (eval "$check") || fail "$name: $(ls -la "$d"; cat "$d.out")"
  [ -z "$(ls -A "$d" | grep '^\.glimpy')" ] || fail "$name: temporary files left: $(ls -A "$d")"
  echo "ok: file condition $name"
}
# Another process holds glimpy.bmp while the snapshot is taken and, once
# the snapshot has found it held, puts a file of the same size there while
# the script runs (which waits for it): this run wrote no bitmap, and says so
# by what it did, not by the file it finds. Each wait has a limit of 60 s;
# the two in the script's command and the holder are loops of their own, as
# they run in sh, which has no within.
hold_bitmap_elsewhere() {
  cat >glimpy.cmd <<'REXX'
/* */
'for i in $(seq 600); do [ -e moved ] && break; sleep 0.1; done'
return 'ran'
REXX
  (flock -x glimpy.bmp sh -c 'touch held
    for i in $(seq 600); do grep -q "in use by another program" ../cond-held-elsewhere.stderr && break; sleep 0.1; done
    cp ../other.bmp other; mv other glimpy.bmp; touch moved' 2>/dev/null &)
  within 60 [ -e held ]
}

# The snapshot files and the script under each condition a name or its
# folder can be in. Each row starts from the complete files of an earlier
# snapshot and a script that answers; afterwards each name holds the old
# file or a new complete one (and a line says which was written), nothing
# behind a link or in a special file is touched, no temporary file is left,
# and the one line that says why is the row's.
file_conditions() {
  cp run-320x240/glimpy.bmp old.bmp; cp run-320x240/glimpy.jpg old.jpg
  flip old.bmp 1000; flip old.jpg 1000
  cp old.bmp other.bmp; flip other.bmp 2000
  convert -size 32x32 xc:gray small.jpg
  condition link 0 "" 'ln -sf ../precious glimpy.bmp' \
    'new_bmp $d/glimpy.bmp && wrote $d glimpy.bmp && [ "$(cat precious)" = precious ] && grep -qx ran $d.out'
  condition dangling-link 0 "" 'ln -sf ../nowhere glimpy.jpg' \
    'new_jpg $d/glimpy.jpg && wrote $d glimpy.jpg && [ ! -e nowhere ] && [ ! -L nowhere ]'
  condition fifo 1 "glimpy: glimpy.bmp: cannot be opened: a FIFO, not a regular file" 'rm glimpy.bmp; mkfifo glimpy.bmp' \
    '[ -p $d/glimpy.bmp ] && ! grep -q glimpy.bmp $d.out && new_jpg $d/glimpy.jpg && wrote $d glimpy.jpg && grep -qx ran $d.out'
  condition fifo-script 0 "glimpy: glimpy.cmd: cannot be read: a FIFO, not a regular file" 'rm glimpy.cmd; mkfifo glimpy.cmd' \
    'new_bmp $d/glimpy.bmp && new_jpg $d/glimpy.jpg && [ "$(lines $d.out)" = 2 ]'
  condition directory 1 "glimpy: glimpy.jpg: cannot be opened: Is a directory" 'rm glimpy.jpg; mkdir glimpy.jpg' \
    '[ -d $d/glimpy.jpg ] && new_bmp $d/glimpy.bmp && wrote $d glimpy.bmp && ! grep -q glimpy.jpg $d.out'
  condition directory-script 0 "glimpy: glimpy.cmd: cannot be read: Is a directory" 'rm glimpy.cmd; mkdir glimpy.cmd' \
    'new_bmp $d/glimpy.bmp && new_jpg $d/glimpy.jpg && [ "$(lines $d.out)" = 2 ]'
  if [ "$(id -u)" -eq 0 ]; then
    condition device 1 "glimpy: glimpy.jpg: cannot be opened: a character device, not a regular file" \
      'rm glimpy.jpg; mknod glimpy.jpg c 1 3' '[ -c $d/glimpy.jpg ] && new_bmp $d/glimpy.bmp && wrote $d glimpy.bmp'
  fi
  condition read-only-folder 1 "glimpy-tool: snap: cannot write into cond-read-only-folder: Permission denied" \
    'chmod 555 .' 'cmp -s $d/glimpy.bmp old.bmp && cmp -s $d/glimpy.jpg old.jpg && [ ! -s $d.out ]'
  chmod 755 cond-read-only-folder
  # 240 KB hold the old bitmap, a small old JPEG and the script, with 4 KB
  # left: neither new file fits, and both old ones stay whole.
  condition full-disk 1 "glimpy: glimpy.bmp: cannot be written: No space left on device
glimpy: glimpy.jpg: cannot be written: No space left on device" 'cp ../small.jpg glimpy.jpg' \
    'cmp -s $d/glimpy.bmp old.bmp && cmp -s $d/glimpy.jpg small.jpg && grep -qx ran $d.out && [ "$(lines $d.out)" = 1 ]'
  condition no-script 0 "glimpy: glimpy.cmd: not found in $tmp/cond-no-script; a snapshot runs no script" \
    'rm glimpy.cmd' 'new_bmp $d/glimpy.bmp && new_jpg $d/glimpy.jpg'
  condition held-elsewhere 1 "glimpy: glimpy.bmp: cannot be opened: in use by another program" hold_bitmap_elsewhere \
    '! grep -q glimpy.bmp $d.out && cmp -s $d/glimpy.bmp other.bmp && wrote $d glimpy.jpg'
}

# signal_ended SIGNAL NUMBER PHASE: ended by SIGNAL while it streams or while
# glimpy.cmd runs (a command that would take a minute): the camera is left
# as the program leaves it, the exit status is 128 + N with one line, the
# files are complete (or not begun), no sanitizer speaks, and it is over
# within the grace of a halted script.
signal_ended() {
  local sig="$1" num="$2" phase="$3" d="sig-$1-$3"
  mkdir -p "$d"
  printf "/* */\n'touch running; sleep 60'\nreturn 'late'\n" > "$d/glimpy.cmd"
  local skip=0; [ "$phase" = streaming ] && skip=100000
  GLIMPY_SIM_TRACE="$tmp/$d.trace" "$tool" snap --profile 320x240 --skip $skip --dir "$d" --timeout 60 \
    >"$d.out" 2>"$d.stderr" &
  local pid=$!
  if [ "$phase" = streaming ]; then
    within 60 grep -q '^start' "$d.trace" 2>/dev/null || fail "$d: the camera did not start within 60 s"
  else
    within 60 [ -e "$d/running" ] || fail "$d: the script did not start within 60 s"
  fi
  local began=$SECONDS
  kill -"$sig" $pid
  wait $pid; local rc=$?
  # Not the minute the script's command would take: it was ended.
  [ $((SECONDS - began)) -lt 30 ] || fail "$d: took $((SECONDS - began)) s to end"
  [ $rc -eq $((128 + num)) ] || fail "$d: exit $rc: $(cat "$d.stderr")"
  torn_down "$d.trace" || fail "$d: teardown: $(tail -3 "$d.trace")"
  no_sanitizer_report "$d.stderr" || fail "$d: sanitizer report: $(cat "$d.stderr")"
  local why="glimpy-tool: snap: ended by SIG$sig"
  if [ "$phase" = script ]; then
    why="$why while glimpy.cmd ran, which was halted"
    new_bmp "$d/glimpy.bmp" && new_jpg "$d/glimpy.jpg" && [ "$(lines "$d.out")" = 2 ] ||
      fail "$d: files: $(cat "$d.out")"
  else
    [ ! -e "$d/glimpy.bmp" ] && [ ! -s "$d.out" ] || fail "$d: a snapshot while streaming"
  fi
  [ "$(grep '^glimpy-tool:' "$d.stderr")" = "$why" ] || fail "$d: $(cat "$d.stderr")"
  echo "ok: SIG$sig while $phase"
}
# Ended by SIGINT, SIGTERM or SIGHUP while it streams and while glimpy.cmd
# runs.
ended_by_signals() {
  local phase
  for phase in streaming script; do
    signal_ended INT 2 $phase; signal_ended TERM 15 $phase; signal_ended HUP 1 $phase
  done
}

# A script that does not end within --timeout is halted, its answer
# dropped, and snap ends with exit 1 and one line: a loop without end and a
# command that blocks. The interpreter's own lines about the halt are not
# shown. (The loop calls a function: ThreadSanitizer holds a signal for a
# thread that runs only uninstrumented code until it calls into the C
# library, so an empty loop would never see the halt in that build.)
halted_after_timeout() {
  local script d began
  for script in "do forever; x = time(); end" "'sleep 60'"; do
    d=endless; rm -rf "$d" "$d.trace"; mkdir -p "$d"
    printf "/* */\n%s\nreturn 'never'\n" "$script" > "$d/glimpy.cmd"
    began=$SECONDS
    GLIMPY_SIM_TRACE="$tmp/$d.trace" snap "$d" --profile 320x240 --skip 0 --dir "$d" --timeout 1.5
    [ $((SECONDS - began)) -lt 30 ] || fail "$script: took $((SECONDS - began)) s, not halted"
    [ "$(rc "$d")" = 1 ] || fail "$script: exit $(rc "$d")"
    [ "$(grep -v '^glimpy: camera: ' "$d.stderr")" = \
      "glimpy-tool: snap: glimpy.cmd did not end within 1.5 s: halted, its answer dropped" ] ||
      fail "$script: $(cat "$d.stderr")"
    [ "$(lines "$d.out")" = 2 ] && ! grep -q never "$d.out" || fail "$script: $(cat "$d.out")"
    torn_down "$d.trace" || fail "$script: teardown: $(tail -3 "$d.trace")"
    echo "ok: halted after --timeout: $script"
  done
}

# Nothing a script started outlives snap: each command runs in a process
# group of its own, which the halt at --timeout ends with SIGTERM and, after
# the grace, SIGKILL: here a command left in the background and one that
# ignores SIGTERM, both holding snap's standard output, which $(...) reads
# to its end. Their sleeps name this shell, so that only this run's are
# looked for among the machine's processes, and last a minute and a bit,
# so that commands left alive hold the output past the minute's limit.
script_commands_ended() {
  local d=groups began out left tag="61.$$"
  rm -rf "$d"; mkdir -p "$d"
  cat > "$d/glimpy.cmd" <<REXX
/* */
'sleep $tag &'
'trap "" TERM; sleep $tag'
return 'never'
REXX
  began=$SECONDS
  out=$(timeout 60 "$tool" snap --profile 320x240 --skip 0 --dir "$d" --timeout 1.5 2>"$d.stderr")
  [ $((SECONDS - began)) -lt 60 ] || fail "script's commands: snap's output was held $((SECONDS - began)) s"
  left=$(ps -eo pid=,args= | awk -v tag="$tag" '$2 == "sleep" && $3 == tag { print $1 }')
  [ -z "$left" ] || { kill -9 $left; fail "script's commands outlived snap: $left"; }
  echo "ok: a halted script's commands, in the background or deaf to SIGTERM, ended with it"
}

# --every: a snapshot every S seconds, each followed by the script; here the
# example that keeps every snapshot under its time in the pictures folder,
# beside a file of the same name that was there first and stays as it was.
# The script's clock is stopped (a `date` of its own on PATH), so that all
# three snapshots are taken "at" the time of that file, however long the run
# takes, and each must find the next free name. --count ends the run, as a
# signal does one without it.
every_interval() {
  local home="$tmp/home" stamp kept f pid rc
  mkdir -p "$home/.config" "$home/Bilder/GLIMPY" every "$tmp/stopped-clock"
  echo 'XDG_PICTURES_DIR="$HOME/Bilder"' > "$home/.config/user-dirs.dirs"
  cp "$examples/keep-snapshots.cmd" every/glimpy.cmd
  printf '#!/bin/sh\necho 2031-07-04_09-05-07\n' > "$tmp/stopped-clock/date"; chmod +x "$tmp/stopped-clock/date"
  stamp="$home/Bilder/GLIMPY/2031-07-04_09-05-07"
  echo precious > "$stamp.jpg"
  HOME="$home" PATH="$tmp/stopped-clock:$(dirname "$tool"):$PATH" snap every --profile 320x240 --skip 0 --dir every --every 0.3 \
    --count 3 --timeout 60
  [ "$(rc every)" = 0 ] || fail "--every: exit $(rc every): $(cat every.stderr)"
  [ "$(grep -c '^wrote every/glimpy.bmp' every.out)" = 3 ] || fail "--every: $(cat every.out)"
  kept=$(sed -n 's/^Kept //p' every.out)
  [ "$kept" = "$(printf '%s\n' "$stamp-2.jpg" "$stamp-3.jpg" "$stamp-4.jpg")" ] || fail "--every: kept $(cat every.out)"
  for f in $kept; do djpeg "$f" >/dev/null 2>&1 || fail "--every: $f is no JPEG"; done
  [ "$(cat "$stamp.jpg")" = precious ] || fail "--every: a file was written over"
  GLIMPY_SIM_TRACE="$tmp/every.trace" "$tool" snap --profile 320x240 --skip 0 --dir every --no-script --every 0.2 \
    >every2.out 2>every2.stderr &
  pid=$!
  within 60 two_written || fail "--every: no second snapshot within 60 s: $(cat every2.out)"
  kill -INT $pid; wait $pid; rc=$?
  [ $rc -eq 130 ] && torn_down every.trace || fail "--every ended by SIGINT: exit $rc, $(tail -3 every.trace)"
  [ "$(grep -c '^wrote every/glimpy.jpg' every2.out)" -ge 2 ] || fail "--every: $(cat every2.out)"
}
two_written() { [ "$(grep -c '^wrote every/glimpy.jpg' every2.out 2>/dev/null)" -ge 2 ]; }

# S seconds from the start of one snapshot to the start of the next, the
# script's time inside them: three snapshots with a script of 2 s, every
# 3 s, start within 6 s (counted from their ends, 10 s).
every_counted_from_the_start() {
  local span
  mkdir -p paced
  printf "/* */\n'date +%%s.%%N >>starts'\n'sleep 2'\n" >paced/glimpy.cmd
  snap paced --profile 320x240 --skip 0 --dir paced --every 3 --count 3 --timeout 60
  [ "$(rc paced)" = 0 ] && [ "$(wc -l <paced/starts)" = 3 ] || fail "--every 3: $(cat paced.stderr)"
  span=$(awk 'NR == 1 { first = $1 } END { printf "%d", ($1 - first) * 10 }' paced/starts)
  [ "$span" -lt 85 ] || fail "--every 3 counted from the end of each snapshot: the third began $span tenths after the first"
  echo "ok: --every"
}

# Usage: exit 2, one line, nothing written.
usage() {
  local args
  mkdir -p usage; touch afile
  for args in "--profile 640x361 --dir usage" "--profile 640x360 --skip -1 --dir usage" \
              "--profile 640x360 --skip x --dir usage" "--profile 640x360 --timeout 0 --dir usage" \
              "--profile 640x360 --timeout --dir usage" "--profile 640x360 --frames 3 --dir usage" \
              "--profile 640x360 --count 3 --dir usage" "--profile 640x360 --every 0 --dir usage" \
              "--profile 640x360 --every 1 --count 0 --dir usage"; do
    # shellcheck disable=SC2086
    snap usage $args
    [ "$(rc usage)" = 2 ] || fail "'$args': exit $(rc usage)"
    [ "$(lines usage.err)" = 1 ] || fail "'$args': $(cat usage.err)"
    nofiles usage
  done
}

every_profile
second_snapshot
default_folder
faults_overcome
failures
file_conditions
ended_by_signals
halted_after_timeout
script_commands_ended
every_interval
every_counted_from_the_start
usage
echo "snap tool: ok"
