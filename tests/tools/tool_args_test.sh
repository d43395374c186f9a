#!/usr/bin/env bash
# glimpy-tool's command line as GNU tools have it: --help and --version,
# --option=value beside --option value for every option, and wrong usage as
# one line that says what is wrong (exit 2). Then the forms at work: a
# recording from the simulated camera in the = form, replayed with its own
# profile and with another one.
set -u
tool="$1"
readme="$2"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
unset DISPLAY WAYLAND_DISPLAY
export GLIMPY_CAMERA=sim GLIMPY_SIM_SPEED=4
cd "$tmp"
profiles='profiles: 640x360 640x480 1280x720 960x544 352x288 800x448 320x240'

"$tool" --version >out 2>err || fail "--version: exit $?"
[ "$(sed -n 1p out)" = "glimpy-tool (GLIMPY) 00.20131007" ] || fail "--version: $(cat out)"
[ "$(sed -n 2p out)" = "Velmora: ThinkPad W250 - Webcam Test Program" ] || fail "--version: $(cat out)"
grep -q '^MIT licence' out && [ ! -s err ] || fail "--version: $(cat out err)"
"$tool" snap --help >out 2>err || fail "--help: exit $?"
[ "$(head -1 out)" = "usage: glimpy-tool snap|serve|replay|decode|encode|record --profile WxH [OPTION...] [FILE...]" ] &&
  grep -qx '       glimpy-tool cameras' out || fail "--help: usage lines: $(head -3 out)"
# Every README section the help names is one of the README's headings.
grep -o '"[A-Z][^"]*"' out | tr -d '"' | tr '\n' ' ' | grep -q 'A real camera' || fail "--help names no README section"
grep -o '"[A-Z][^"]*"' out | tr -d '"' | while read -r section; do
  grep -qx "## $section" "$readme" || fail "--help names a README section \"$section\" that it lacks"
done || exit 1

# ARGS|TEXT: exit 2 and exactly one line on standard error, "glimpy-tool: " TEXT.
while IFS='|' read -r args text; do
  # shellcheck disable=SC2086
  "$tool" $args >out 2>err; rc=$?
  [ $rc -eq 2 ] || fail "'$args': exit $rc: $(cat err)"
  [ "$(cat err)" = "glimpy-tool: $text" ] || fail "'$args': $(cat err)"
  [ -s out ] && fail "'$args': printed $(cat out)"
  [ -e x ] || [ -e cap ] && fail "'$args': wrote a file"
done <<EOF
frob|unknown command 'frob'; see glimpy-tool --help
snap|snap: --profile is missing; $profiles
decode in.jpg x|decode: --profile is missing; $profiles
snap --profile|snap: --profile needs a value; $profiles
snap --profile 123x45|snap: unknown profile '123x45'; $profiles
snap --profile=123x45|snap: unknown profile '123x45'; $profiles
snap --profile=|snap: unknown profile ''; $profiles
cameras --profile 640x360|cameras: unexpected argument '--profile'; usage: glimpy-tool cameras
cameras --profile=640x360|cameras: unexpected argument '--profile'; usage: glimpy-tool cameras
snap --profile 640x360 --no-script=yes|--no-script takes no value; see glimpy-tool --help
snap --profile=640x360 --skip=x|--skip needs a frame count from 0 to 100000; usage: glimpy-tool snap --profile WxH [--skip N] [--timeout S] [--dir DIR] [--no-script] [--every S [--count N]] [--set NAME=VALUE]...
snap --profile 640x360 --set x|--set 'x' is not NAME=VALUE (brightness=140, say); usage: glimpy-tool snap --profile WxH [--skip N] [--timeout S] [--dir DIR] [--no-script] [--every S [--count N]] [--set NAME=VALUE]...
decode --profile 640x360 --repeat=0 in.jpg x|--repeat needs a positive count; usage: glimpy-tool decode --profile WxH [--repeat N] IN.jpg OUT.bmp
record --profile 640x360 --seconds 0 cap|record: --seconds needs a number of seconds above 0 and at most 3600; usage: glimpy-tool record --profile WxH --seconds S OUT
record --profile=640x360 --seconds=-1 cap|record: --seconds needs a number of seconds above 0 and at most 3600; usage: glimpy-tool record --profile WxH --seconds S OUT
record --profile 640x360 --seconds 4000 cap|record: --seconds needs a number of seconds above 0 and at most 3600; usage: glimpy-tool record --profile WxH --seconds S OUT
record --profile 640x360 --seconds five cap|record: --seconds needs a number of seconds above 0 and at most 3600; usage: glimpy-tool record --profile WxH --seconds S OUT
record --profile 640x360 cap|record: --seconds is missing; usage: glimpy-tool record --profile WxH --seconds S OUT
record --profile 640x360 --seconds 1|record: the output file is missing; usage: glimpy-tool record --profile WxH --seconds S OUT
record --profile 640x360 --seconds 1 cap x|record: unexpected argument 'x'; usage: glimpy-tool record --profile WxH --seconds S OUT
record --profile 640x360 --frames 3 cap|record: unexpected argument '--frames'; usage: glimpy-tool record --profile WxH --seconds S OUT
record --profile 640x360 --video x cap|record: --video FILE takes no OUT; usage: glimpy-tool record --profile WxH --video FILE.mkv [--seconds S]
record --profile 640x360 --video x --seconds 0|record: --seconds needs a number of seconds above 0 and at most 3600; usage: glimpy-tool record --profile WxH --video FILE.mkv [--seconds S]
controls --frob|controls: unexpected argument '--frob'; usage: glimpy-tool controls [--profile WxH] [--set NAME=VALUE]...
controls --set brightness|controls: --set 'brightness' is not NAME=VALUE (brightness=140, say); usage: glimpy-tool controls [--profile WxH] [--set NAME=VALUE]...
controls --profile 123x45|controls: unknown profile '123x45'; usage: glimpy-tool controls [--profile WxH] [--set NAME=VALUE]...
replay --profile 640x360 cap|replay: expects a capture and an output folder; usage: glimpy-tool replay --profile WxH CAPTURE OUTDIR
EOF
"$tool" >out 2>err; [ $? -eq 2 ] && grep -q '^usage: glimpy-tool ' err && [ ! -s out ] || fail "no arguments: $(cat out err)"

# The = forms at work, and a capture replayed with the profile it was
# recorded for and with another.
"$tool" record --profile=320x240 --seconds=0.6 cap >out 2>err || fail "record: exit $?: $(cat err)"
grep -Eqx '[0-9]+ halves recorded to cap' out || fail "record: $(cat out)"
"$tool" replay --profile=320x240 cap frames >out 2>err || fail "replay: exit $?: $(cat err)"
grep -Eqx '[1-9][0-9]* frames from [0-9]+ halves written to frames' out || fail "replay: $(cat out)"
djpeg frames/frame-0000.jpg >/dev/null 2>&1 || fail "replay: the first frame does not read"
halves=$(( $(stat -c %s cap) / 32767 ))
"$tool" replay --profile 640x360 cap other >out 2>err; rc=$?
[ $rc -eq 2 ] || fail "replay with another profile: exit $rc"
[ "$(cat err)" = "glimpy-tool: cap: no frame of the 640x360 profile in its $halves halves (recorded with another --profile?); nothing written" ] ||
  fail "replay with another profile: $(cat err)"
[ -e other ] && fail "replay with another profile: left a folder"
mkdir snaps
"$tool" snap --profile=320x240 --dir=snaps --skip=0 --timeout=60 --no-script >out 2>err || fail "snap: $(cat err)"
[ "$(cat out)" = "$(printf 'wrote snaps/glimpy.bmp (230426 bytes)\nwrote snaps/glimpy.jpg (%s bytes)' "$(stat -c %s snaps/glimpy.jpg)")" ] ||
  fail "snap: $(cat out)"
"$tool" decode --profile=320x240 --repeat=2 frames/frame-0000.jpg x.bmp 2>err || fail "decode: $(cat err)"
grep -q '^glimpy-tool: decode 320x240: 2 runs' err || fail "decode --repeat=2: $(cat err)"
"$tool" encode --profile=320x240 --repeat=2 x.bmp x.jpg 2>err || fail "encode: $(cat err)"
echo "tool arguments: ok"
