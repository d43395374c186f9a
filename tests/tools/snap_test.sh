#!/usr/bin/env bash
# glimpy-tool snap as a whole process on the simulated camera: the files and
# the script's answer (the real Regina interpreter and the example script),
# the driver requests from negotiation to teardown, the camera's faults, and
# the exit codes. No display is needed. The waits for a clean frame are
# generous, for the sanitizer builds on a loaded machine.
set -u
tool="$1"
example="$2"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
export GLIMPY_CAMERA=sim GLIMPY_SIM_SPEED=4
cd "$tmp"

snap() {  # snap NAME ARGS...: output in NAME.out, the tool's own error lines in NAME.err, exit code in NAME.rc
  local name="$1"; shift
  mkdir -p "$name"
  timeout 120 "$tool" snap "$@" >"$name.out" 2>"$name.stderr"
  echo $? >"$name.rc"
  grep '^glimpy-tool:' "$name.stderr" >"$name.err"
}
rc() { cat "$1.rc"; }
lines() { wc -l <"$1" | tr -d ' '; }

# Every profile: both files, their sizes, the example's answer, readable by
# the standard decoders, and the driver requests in the program's order.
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
  [ "$(tail -3 "$t" | tr '\n' ';')" = 'stop -> 0;control 01 0B 00 00 01 00 00 00 -> 0;close -> 0;' ] ||
    fail "$p: teardown: $(tail -3 "$t")"
done

# A second snapshot replaces both files; --no-script leaves the script alone.
d=run-640x360
printf '/* */\ncall lineout "ran", "yes"\nreturn "ran"\n' >"$d/glimpy.cmd"
head -c 5000000 /dev/zero >"$d/glimpy.jpg"
snap again --profile 640x360 --dir "$d" --no-script --timeout 60
[ "$(rc again)" = 0 ] || fail "second run: exit $(rc again)"
[ -e "$d/ran" ] && fail "--no-script ran the script"
[ "$(lines again.out)" = 2 ] || fail "--no-script: $(cat again.out)"
[ "$(stat -c %s "$d/glimpy.jpg")" -lt 5000000 ] || fail "glimpy.jpg not replaced"
djpeg "$d/glimpy.jpg" >/dev/null 2>&1 || fail "replaced glimpy.jpg does not read"

# The default folder is the current one; a bogus display makes no difference.
mkdir -p here
(cd here && DISPLAY=:987 timeout 120 "$tool" snap --profile 320x240 --skip 0 --timeout 60 >../here.out 2>../here.stderr)
[ $? = 0 ] || fail "current folder: $(cat here.stderr)"
[ "$(sed -n 1p here.out)" = "wrote glimpy.bmp (230426 bytes)" ] || fail "current folder: $(cat here.out)"
[ -f here/glimpy.jpg ] || fail "current folder: no glimpy.jpg"

# Lost and damaged packets: damaged frames are passed over, the snapshot is
# still whole.
mkdir -p lossy
GLIMPY_SIM_FAULTS=lose=2,corrupt=2,errbit=2,seed=7 snap lossy --profile 640x360 --dir lossy --timeout 60
[ "$(rc lossy)" = 0 ] || fail "lossy stream: exit $(rc lossy): $(cat lossy.err)"
djpeg lossy/glimpy.jpg >/dev/null 2>&1 || fail "lossy stream: glimpy.jpg"
# The first start request failing is overcome by the second.
mkdir -p firststart
GLIMPY_SIM_FAULTS=failfirststart snap firststart --profile 640x360 --dir firststart --timeout 60
[ "$(rc firststart)" = 0 ] || fail "failing first start: exit $(rc firststart): $(cat firststart.err)"

# Failures: exit 1, one line on standard error, nothing written.
nofiles() { [ -e "$1/glimpy.bmp" ] || [ -e "$1/glimpy.jpg" ] && fail "$1: files written"; [ -s "$1.out" ] && fail "$1: output $(cat "$1.out")"; true; }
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
[ "$(tail -3 probe.trace | tr '\n' ';')" = 'stop -> 0;control 01 0B 00 00 01 00 00 00 -> 0;close -> 0;' ] ||
  fail "failed probe: teardown $(tail -3 probe.trace)"
nofiles probe

GLIMPY_SIM_FAULTS=corrupt=100 snap broken --profile 640x360 --dir broken --timeout 0.5
[ "$(rc broken)" = 1 ] || fail "no clean frame: exit $(rc broken)"
grep -q '^glimpy-tool: snap: no cleanly decoded frame within 0.5 s' broken.err && [ "$(lines broken.err)" = 1 ] ||
  fail "no clean frame: $(cat broken.err)"
nofiles broken

# A snapshot file that cannot be written is reported; the other one and the
# script still follow.
mkdir -p locked/glimpy.bmp
cp "$example" locked/glimpy.cmd
snap locked --profile 640x360 --dir locked --timeout 60
[ "$(rc locked)" = 1 ] || fail "unwritable bitmap: exit $(rc locked)"
[ "$(cat locked.err)" = 'glimpy-tool: snap: could not write locked/glimpy.bmp' ] || fail "unwritable bitmap: $(cat locked.err)"
[ "$(sed -n 1p locked.out)" = "wrote locked/glimpy.jpg ($(stat -c %s locked/glimpy.jpg) bytes)" ] ||
  fail "unwritable bitmap: $(cat locked.out)"
grep -q '^Snapshot at ' locked.out || fail "unwritable bitmap: the script did not answer"

# Usage: exit 2, one line, nothing written.
mkdir -p usage; touch afile
for args in "--dir usage" "--profile 640x361 --dir usage" "--profile 640x360 --skip -1 --dir usage" \
            "--profile 640x360 --skip x --dir usage" "--profile 640x360 --timeout 0 --dir usage" \
            "--profile 640x360 --timeout --dir usage" "--profile 640x360 --frames 3 --dir usage" \
            "--profile 640x360 --dir missing" "--profile 640x360 --dir afile"; do
  # shellcheck disable=SC2086
  snap usage $args
  [ "$(rc usage)" = 2 ] || fail "'$args': exit $(rc usage)"
  [ "$(lines usage.err)" = 1 ] || fail "'$args': $(cat usage.err)"
  nofiles usage
done
echo "snap tool: ok"
