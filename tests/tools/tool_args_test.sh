#!/usr/bin/env bash
# glimpy-tool's command line as GNU tools have it (--help, help [COMMAND],
# --version, --option=value, wrong usage in one line), and its forms at work.
set -u
. "$(dirname "$0")/../support/checks.sh"
tool="$1"
readme="$2"
tmp=$(mktemp -d)
trap 'chmod -R u+w "$tmp"; rm -rf "$tmp"' EXIT
unset DISPLAY WAYLAND_DISPLAY
export GLIMPY_CAMERA=sim GLIMPY_SIM_SPEED=4
cd "$tmp"
profiles='profiles: 640x360 640x480 1280x720 960x544 352x288 800x448 320x240'

# --version, help COMMAND, help alone and --help, which names README
# sections the README has.
help_and_version() {
  local licence cmd section
  "$tool" --version >out 2>err || fail "--version: exit $?"
  [ "$(sed -n 1p out)" = "glimpy-tool (GLIMPY) 00.20131007" ] || fail "--version: $(cat out)"
  [ "$(sed -n 2p out)" = "Velmora: ThinkPad W250 - Webcam Test Program" ] || fail "--version: $(cat out)"
  grep -q '^MIT licence' out && [ ! -s err ] || fail "--version: $(cat out err)"
  # The licence file --version names is there (the source tree's, from a
  # build tree).
  licence=$(sed -n 's/^MIT licence: see \(.*\)\.$/\1/p' out)
  [ -f "$licence" ] || fail "--version names $licence, which is not there"
  # help COMMAND: the usage and that command's entry; help alone: --help.
  "$tool" help >help.out 2>err && "$tool" --help >full.out && cmp -s help.out full.out || fail "help: $(cat err)"
  for cmd in snap serve replay decode encode record cameras controls pictures help; do
    "$tool" help "$cmd" >out 2>err || fail "help $cmd: exit $?: $(cat err)"
    [ "$(grep '^  [a-z]' out | grep -vc "^  $cmd\( \|$\)")" = 0 ] && grep -q "^  $cmd\( \|$\)" out &&
      head -1 out | grep -q '^usage: glimpy-tool ' || fail "help $cmd: $(cat out)"
  done
  "$tool" snap --help >out 2>err || fail "--help: exit $?"
  [ "$(head -1 out)" = "usage: glimpy-tool snap|serve|replay|decode|encode|record --profile WxH [OPTION...] [FILE...]" ] &&
    grep -qx '       glimpy-tool cameras' out || fail "--help: usage lines: $(head -3 out)"
  # Every README section the help names is one of the README's headings.
  grep -o '"[A-Z][^"]*"' out | tr -d '"' | tr '\n' ' ' | grep -q 'A real camera' || fail "--help names no README section"
  while read -r section; do
    grep -qx "## $section" "$readme" || fail "--help names a README section \"$section\" that it lacks"
  done < <(grep -o '"[A-Z][^"]*"' out | tr -d '"')
}

# Wrong usage, --option=value beside --option value: exit 2 and one line
# that says what is wrong, nothing written.
usage_lines() {
  local args text rc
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
help frob|help: unknown command 'frob'; see glimpy-tool --help
help snap serve|help: one command at most; see glimpy-tool --help
pictures x|pictures: unexpected argument 'x'; usage: glimpy-tool pictures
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
}

# The = forms at work: a recording from the simulated camera, replayed with
# the profile it was recorded for and refused by every other.
replayed_with_its_profile() {
  local halves halves480 capture profile count rc
  "$tool" record --profile=320x240 --seconds=0.6 cap >out 2>err || fail "record: exit $?: $(cat err)"
  grep -Eqx '[0-9]+ halves recorded to cap' out || fail "record: $(cat out)"
  "$tool" replay --profile=320x240 cap frames >out 2>err || fail "replay: exit $?: $(cat err)"
  grep -Eqx '[1-9][0-9]* frames from [0-9]+ halves written to frames' out || fail "replay: $(cat out)"
  djpeg frames/frame-0000.jpg >/dev/null 2>&1 || fail "replay: the first frame does not read"
  halves=$(( $(stat -c %s cap) / 32767 ))
  "$tool" record --profile=640x480 --seconds=0.6 cap480 >out 2>err || fail "record 640x480: exit $?: $(cat err)"
  halves480=$(( $(stat -c %s cap480) / 32767 ))
  # CAPTURE|PROFILE|HALVES: refused, with the line every other profile gets,
  # and nothing written; the first profiles share 320x240's packet layout or
  # 640x480's, so that their frames come out whole and declare their size.
  while IFS='|' read -r capture profile count; do
    rm -rf other; mkdir other
    "$tool" replay --profile "$profile" "$capture" other >out 2>err; rc=$?
    [ $rc -eq 2 ] || fail "replay $capture with $profile: exit $rc"
    [ "$(cat err)" = "glimpy-tool: $capture: no frame of the $profile profile in its $count halves (recorded with another --profile?); nothing written" ] ||
      fail "replay $capture with $profile: $(cat err)"
    [ -z "$(ls -A other)" ] && [ ! -s out ] || fail "replay $capture with $profile: wrote $(ls other) $(cat out)"
  done <<EOF
cap|352x288|$halves
cap480|640x360|$halves480
cap480|800x448|$halves480
cap480|960x544|$halves480
cap|640x360|$halves
cap480|1280x720|$halves480
EOF
  "$tool" replay --profile 640x360 cap other2 >out 2>err
  [ -e other2 ] && fail "replay with another profile: left a folder"
  "$tool" replay --profile 640x480 cap480 frames480 >out 2>err || fail "replay 640x480: $(cat err)"
  [ "$(ls frames480 | wc -l)" -gt 0 ] || fail "replay 640x480: no frames"
}

# snap without --profile: the largest picture the camera serves, said; no
# camera serving any is wrong usage.
snap_without_profile() {
  local rc
  mkdir largest
  "$tool" snap --dir largest --skip 0 --no-script >out 2>err || fail "snap without --profile: $(cat err)"
  [ "$(grep '^glimpy-tool:' err)" = "glimpy-tool: snap: the 1280x720 profile, the largest picture the camera serves (--profile WxH for another)" ] &&
    grep -qx 'wrote largest/glimpy.bmp (2764826 bytes)' out || fail "snap without --profile: $(cat out err)"
  GLIMPY_CAMERA=none "$tool" snap --dir largest >out 2>err; rc=$?
  [ $rc -eq 2 ] && [ "$(cat err)" = "glimpy-tool: snap: --profile is missing, and the camera GLIMPY_CAMERA chooses serves none; $profiles" ] ||
    fail "snap without --profile nor camera: exit $rc: $(cat err)"
}

# --dir: a folder that is missing, no folder or takes no new file fails the
# same way in snap and serve, before the camera is opened: one line, exit 1.
dir_refused() {
  local cmd dir reason rc
  # COMMAND|DIR|REASON
  touch afile; mkdir -p readonly; chmod 555 readonly
  while IFS='|' read -r cmd dir reason; do
    rm -f trace
    GLIMPY_SIM_TRACE="$tmp/trace" timeout 60 "$tool" "$cmd" --profile 320x240 --dir "$dir" >out 2>err; rc=$?
    [ $rc -eq 1 ] && [ "$(cat err)" = "glimpy-tool: $cmd: cannot write into $dir: $reason" ] && [ ! -s out ] ||
      fail "$cmd --dir $dir: exit $rc: $(cat err)"
    [ -s trace ] && fail "$cmd --dir $dir: the camera was opened"
  done <<EOF
snap|missing|No such file or directory
snap|afile|Not a directory
snap|readonly|Permission denied
serve|missing|No such file or directory
serve|afile|Not a directory
serve|readonly|Permission denied
EOF
  chmod 755 readonly
}

# The = forms of snap, decode and encode at work.
equals_forms_at_work() {
  mkdir snaps
  "$tool" snap --profile=320x240 --dir=snaps --skip=0 --timeout=60 --no-script >out 2>err || fail "snap: $(cat err)"
  [ "$(cat out)" = "$(printf 'wrote snaps/glimpy.bmp (230426 bytes)\nwrote snaps/glimpy.jpg (%s bytes)' "$(stat -c %s snaps/glimpy.jpg)")" ] ||
    fail "snap: $(cat out)"
  "$tool" decode --profile=320x240 --repeat=2 frames/frame-0000.jpg x.bmp 2>err || fail "decode: $(cat err)"
  grep -q '^glimpy-tool: decode 320x240: 2 runs' err || fail "decode --repeat=2: $(cat err)"
  "$tool" encode --profile=320x240 --repeat=2 x.bmp x.jpg 2>err || fail "encode: $(cat err)"
}

help_and_version
usage_lines
replayed_with_its_profile
snap_without_profile
dir_refused
equals_forms_at_work
echo "tool arguments: ok"
