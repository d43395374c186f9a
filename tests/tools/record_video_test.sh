#!/usr/bin/env bash
# glimpy-tool record --video against the peer, ffprobe and ffmpeg, on the
# simulated camera playing two pictures, and its endings.
set -uo pipefail
. "$(dirname "$0")/../support/checks.sh"
tool="$1"
tmp=$(mktemp -d)
pid=""
trap '[ -n "$pid" ] && kill -9 "$pid" 2>/dev/null; rm -rf "$tmp"' EXIT
cd "$tmp"
export GLIMPY_CAMERA=sim GLIMPY_SIM_SPEED=2 GLIMPY_SIM_SOURCE="dir:$tmp/pictures"
profile=320x240

packets() { ffprobe -v error -select_streams v -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$1" 2>/dev/null; }
# every_frame_the_cameras FILE: each packet's bytes are one of the camera's
# frames, and both pictures are there; prints the packets' sums in order.
every_frame_the_cameras() {
  ffmpeg -v error -i "$1" -map 0:v -c copy -f mjpeg all.mjpeg -y || return 1
  local offset=0 size
  for size in $(ffprobe -v error -show_entries packet=size -of csv=p=0 "$1"); do
    tail -c +$((offset + 1)) all.mjpeg | head -c "$size" | md5sum | cut -d' ' -f1
    offset=$((offset + size))
  done >file.sums
  [ "$offset" = "$(stat -c %s all.mjpeg)" ] || return 1
  [ -z "$(sort -u file.sums | comm -23 - camera.sums)" ]
}
# lasts FILE: the duration ffprobe gives, within 5% of the time its frames'
# own timestamps span (the last frame lasting as long as the one before).
lasts() {
  local duration
  duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$1")
  ffprobe -v error -show_entries packet=pts_time -of csv=p=0 "$1" |
    awk -v d="$duration" '{ p[NR] = $1 } END {
      if (NR < 2 || d == "N/A") exit 1
      span = p[NR] - p[1] + (p[NR] - p[NR - 1])
      exit !(d > span * 0.95 && d < span * 1.05) }'
}
# started FILE: waits (60 s at most) until the file plays 5 frames; false
# at once if the recording ends first.
started() { within 60 plays_or_ended "$1" && plays_5 "$1"; }
plays_5() { [ "$(packets "$1")" -ge 5 ] 2>/dev/null; }
plays_or_ended() { plays_5 "$1" || gone "$pid"; }

# The camera's frames, through the program's own capture loop: the two
# pictures' sums, which every frame of a recording must be one of.
camera_frames() {
  mkdir pictures
  convert -size 320x240 gradient:navy-yellow pictures/a.png || fail "picture a"
  convert -size 320x240 plasma:fractal -seed 3 pictures/b.png 2>/dev/null ||
    convert -size 320x240 gradient:red-green pictures/b.png || fail "picture b"
  "$tool" record --profile $profile --seconds 1.5 raw.bin >/dev/null 2>&1 || fail "raw record"
  "$tool" replay --profile $profile raw.bin camera >/dev/null 2>&1 || fail "replay"
  md5sum camera/*.jpg | cut -d' ' -f1 | sort -u >camera.sums
  [ "$(wc -l <camera.sums)" = 2 ] || fail "the camera sent $(wc -l <camera.sums) different frames, not 2"
}

# A recording of 2 seconds: Motion-JPEG of the profile's size, as many
# frames as the tool says, lasting as long as its frames' own times say
# (within 5%), every frame byte for byte one the camera sent. Sets frames
# and seconds to what the tool said.
recording() {
  local rc said
  "$tool" record --profile $profile --video rec.mkv --seconds 2 >out 2>err
  rc=$?
  [ $rc = 0 ] || fail "record: exit $rc: $(cat err)"
  said=$(sed -n 's/^\([0-9]*\) frames (\([0-9.]*\) s) recorded to rec.mkv$/\1 \2/p' out)
  [ -n "$said" ] || fail "record said $(cat out)"
  read -r frames seconds <<<"$said"
  [ "$(ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 rec.mkv)" = "mjpeg,320,240" ] ||
    fail "not Motion-JPEG of 320x240: $(ffprobe -v error -show_entries stream=codec_name,width,height rec.mkv)"
  [ "$(packets rec.mkv)" = "$frames" ] || fail "$(packets rec.mkv) frames in the file, the tool says $frames"
  lasts rec.mkv || fail "the duration is not the frames' time: $(ffprobe -v error -show_entries format=duration rec.mkv)"
  every_frame_the_cameras rec.mkv || fail "a frame is not one the camera sent"
  [ "$(uniq file.sums | wc -l)" -ge 2 ] || fail "one picture only in the recording"
  [ "$(ffmpeg -v error -i rec.mkv -f null - 2>&1)" = "" ] || fail "ffmpeg does not decode it cleanly"
}

# A name that exists is refused and left as it was.
existing_name() {
  local rc
  cp rec.mkv kept.mkv
  "$tool" record --profile $profile --video rec.mkv --seconds 1 >out 2>err
  rc=$?
  [ $rc = 2 ] || fail "an existing name: exit $rc"
  grep -qx 'glimpy-tool: record: rec.mkv exists: a recording is never written over a file; give a new name' err ||
    fail "an existing name: $(cat err)"
  cmp -s rec.mkv kept.mkv || fail "the existing file was changed"
}

# SIGTERM: the frame being written completes and the file is closed whole,
# with its duration.
ended_by_sigterm() {
  local rc
  "$tool" record --profile $profile --video term.mkv >out 2>err &
  pid=$!
  started term.mkv || fail "SIGTERM: the recording did not start: $(cat err)"
  kill -TERM $pid
  wait $pid
  rc=$?
  pid=""
  [ $rc = 143 ] || fail "SIGTERM: exit $rc"
  grep -qx 'glimpy-tool: record: ended by SIGTERM' err || fail "SIGTERM: $(cat err)"
  lasts term.mkv || fail "SIGTERM: no whole file: $(ffprobe -v error -show_entries format=duration term.mkv)"
  every_frame_the_cameras term.mkv || fail "SIGTERM: a frame is not one the camera sent"
}

# SIGKILL: what was written plays, every frame of it. Sets killed to the
# frames that play.
ended_by_sigkill() {
  "$tool" record --profile $profile --video kill.mkv >out 2>err &
  pid=$!
  started kill.mkv || fail "SIGKILL: the recording did not start: $(cat err)"
  kill -KILL $pid
  wait $pid 2>/dev/null
  pid=""
  killed=$(packets kill.mkv)
  [ "$killed" -ge 5 ] || fail "SIGKILL: $killed frames play"
  every_frame_the_cameras kill.mkv || fail "SIGKILL: a frame is not one the camera sent"
  [ "$(ffmpeg -v error -i kill.mkv -map 0:v -f null - 2>&1 | grep -vc 'EBML\|End of file\|Read error')" = 0 ] ||
    fail "SIGKILL: ffmpeg does not decode it: $(ffmpeg -v error -i kill.mkv -f null - 2>&1 | head -3)"
}

# A full disk: the recording ends with its last whole frame, which plays.
# Sets full to the frames that play.
full_disk() {
  local rc
  mkdir full
  full_file_system full 200 "$tool" record --profile $profile --video full/rec.mkv --seconds 30 >out 2>err
  rc=$?
  [ $rc = 1 ] || fail "full disk: exit $rc"
  grep -q '^glimpy-tool: record: cannot write full/rec.mkv: No space left on device; the file ends with its last whole frame$' err ||
    fail "full disk: $(cat err)"
  full=$(packets full/rec.mkv)
  [ "$full" -ge 1 ] || fail "full disk: nothing plays"
  every_frame_the_cameras full/rec.mkv || fail "full disk: a frame is not one the camera sent"
}

camera_frames
recording
existing_name
ended_by_sigterm
ended_by_sigkill
full_disk
echo "record --video: ok ($frames frames in $seconds s; SIGKILL left $killed frames, a full disk $full)"
