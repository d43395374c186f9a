#!/usr/bin/env bash
# glimpy-tool decode and encode: exit codes, outputs and peers.
set -u
. "$(dirname "$0")/../support/checks.sh"
tool="$1"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
pic=/usr/share/backgrounds/gnome/adwaita-l.webp

# For three profiles: a frame libjpeg-turbo made, decoded, with --repeat's
# timing line; the bitmap encoded from both of its forms to the same bytes,
# which libjpeg-turbo reads without a warning.
round_trips() {
  local p w h
  for p in 640x360 320x240 1280x720; do
    convert "$pic" -resize "$p!" ppm:"$tmp/pic.ppm" || fail "convert"
    cjpeg -sample 2x1 -quality 85 "$tmp/pic.ppm" > "$tmp/frame.jpg"
    "$tool" decode --profile "$p" --repeat 3 "$tmp/frame.jpg" "$tmp/out.bmp" 2>"$tmp/err" || fail "$p: decode exit"
    grep -Eq "^glimpy-tool: decode $p: 3 runs, [0-9.]+ ms per run, [0-9.]+ frames/s, [0-9.]+ MP/s$" "$tmp/err" &&
      [ "$(wc -l < "$tmp/err")" -eq 1 ] || fail "$p: decode timing: $(cat "$tmp/err")"
    w=${p%x*}; h=${p#*x}
    [ "$(stat -c %s "$tmp/out.bmp")" = $((w * h * 3 + 26)) ] || fail "$p: bitmap size"
    [ "$(identify -format '%w %h' "$tmp/out.bmp")" = "$w $h" ] || fail "$p: bitmap does not read back"
    # Encode the decoded picture (OS/2 form) and a Windows form of it: the same JPEG bytes.
    "$tool" encode --profile "$p" "$tmp/out.bmp" "$tmp/a.jpg" 2>"$tmp/err" || fail "$p: encode OS/2 bitmap"
    [ -s "$tmp/err" ] && fail "$p: a successful encode prints: $(cat "$tmp/err")"
    convert "$tmp/out.bmp" -type TrueColor BMP3:"$tmp/win.bmp"
    "$tool" encode --profile "$p" --repeat 2 "$tmp/win.bmp" "$tmp/b.jpg" 2>"$tmp/err" || fail "$p: encode Windows bitmap"
    grep -Eq "^glimpy-tool: encode $p: 2 runs, [0-9.]+ ms per run, [0-9.]+ frames/s, [0-9.]+ MP/s$" "$tmp/err" ||
      fail "$p: encode timing: $(cat "$tmp/err")"
    cmp -s "$tmp/a.jpg" "$tmp/b.jpg" || fail "$p: the two bitmap forms encode differently"
    djpeg "$tmp/a.jpg" > /dev/null 2>"$tmp/warn" || fail "$p: libjpeg-turbo cannot read glimpy's JPEG"
    [ -s "$tmp/warn" ] && fail "$p: libjpeg-turbo warns: $(cat "$tmp/warn")"
  done
}

# The program's verdict on frames whose headers say other things than the
# program assumes: it reads no frame header and steps over every segment by
# its length, so a header that only declares something else decodes as the
# camera frame it carries (the same picture), with a note on what the file
# declares; a scan of another layout is damaged for it (exit 3); the frame
# check turns away what does not begin FF D8 FF E0 and end FF D9. Frames from
# libjpeg-turbo, headers edited by hand.
declared_headers() {
  local reads check damaged cut_end file code note verdict same rc tables
  convert "$pic" -resize '640x360!' ppm:"$tmp/pic.ppm"
  cjpeg -sample 2x1 "$tmp/pic.ppm" > "$tmp/f422.jpg"
  "$tool" decode --profile 640x360 "$tmp/f422.jpg" "$tmp/ref.bmp" 2>"$tmp/err" || fail "640x360 frame"
  [ -s "$tmp/err" ] && fail "a successful decode prints: $(cat "$tmp/err")"
  edit() { perl -0777 -pe "$1" "$tmp/f422.jpg" > "$tmp/$2"; }
  # In cjpeg's frame: SOI, APP0 at 2, DQT at 20 and 89, SOF0 at 158 (length
  # 17: precision, height, width, then Y with its sampling byte at 169), four
  # DHT from 177, SOS at 609.
  edit 's/^(.{158})\xff\xc0/${1}\xff\xc1/s' sof1.jpg
  edit 's/^(.{158})\xff\xc0(..)\x08/${1}\xff\xc1${2}\x0c/s' p12.jpg
  edit 's/^(.{158})\xff\xc0(...)\x01\x68\x02\x80/${1}\xff\xc0${2}\x00\xf0\x01\x40/s' size.jpg
  edit 's/^(.{169})\x21/${1}\x11/s' sampling.jpg
  edit 's/^(.{158}).{19}/$1/s' nosof.jpg
  edit 's/^(.{177})\xff\xc4/${1}\x00\xc4/s' odd.jpg
  printf '\xff\xd8\xff\xdb\x00\x00\xff\xd9' > "$tmp/nojfif.jpg"
  head -c -2 "$tmp/f422.jpg" > "$tmp/cut.jpg"
  cut_end=$(tail -c 2 "$tmp/cut.jpg" | od -An -tx1 | tr 'a-f' 'A-F' | sed 's/^ //')
  cjpeg -sample 2x2 "$tmp/pic.ppm" > "$tmp/f420.jpg"
  cjpeg -sample 2x1 -progressive "$tmp/pic.ppm" > "$tmp/prog.jpg"
  cjpeg -sample 2x1 -optimize "$tmp/pic.ppm" > "$tmp/own.jpg"
  edit 's/^(..).{18}/$1/s' noapp0.jpg
  convert "$pic" -resize '320x240!' ppm:- | cjpeg -sample 2x1 > "$tmp/small.jpg"
  "$tool" encode --profile 640x360 "$tmp/ref.bmp" "$tmp/glimpy.jpg" || fail "encode for the snapshot case"
  reads='the program reads it as a 640x360 4:2:2 frame'
  check='rejected by the frame check (a camera frame begins FF D8 FF E0 and ends FF D9)'
  damaged='damaged scan or missing segments; the picture written is what could be decoded'
  # FILE|EXIT|NOTE: what the file declares (- none)|VERDICT (- none)|same: the picture of f422.jpg
  while IFS='|' read -r file code note verdict same; do
    "$tool" decode --profile 640x360 "$tmp/$file" "$tmp/x.bmp" 2>"$tmp/err"; rc=$?
    [ $rc -eq "$code" ] || fail "$file: exit $rc, not $code: $(cat "$tmp/err")"
    tables=""
    case "$note" in *"own Huffman tables"*) tables=" with the standard Huffman tables" ;; esac
    { [ "$note" = - ] || echo "glimpy-tool: $tmp/$file: note: the frame declares $note; $reads$tables"
      [ "$verdict" = - ] || echo "glimpy-tool: $tmp/$file: $verdict"; } > "$tmp/want"
    cmp -s "$tmp/want" "$tmp/err" || fail "$file: said $(cat "$tmp/err")"
    if [ "$same" = same ]; then cmp -s "$tmp/x.bmp" "$tmp/ref.bmp" || fail "$file: not the picture the frame carries"; fi
  done <<EOF
sof1.jpg|0|extended sequential 640x360 4:2:2|-|same
p12.jpg|0|extended sequential 12-bit 640x360 4:2:2|-|same
size.jpg|0|320x240 4:2:2|-|same
sampling.jpg|0|640x360 4:4:4|-|same
nosof.jpg|0|no size or sampling (no frame header before its scan)|-|same
odd.jpg|0|640x360 4:2:2; its segment at byte 177 begins 00 C4, not a marker FF xx, and is stepped over by its length|-|same
small.jpg|3|320x240 4:2:2|$damaged|
f420.jpg|3|640x360 4:2:0|$damaged|
prog.jpg|3|progressive 640x360 4:2:2 with its own Huffman tables|$damaged|
own.jpg|3|640x360 4:2:2 with its own Huffman tables|$damaged|
glimpy.jpg|3|640x360 4:4:4 (a snapshot's glimpy.jpg, not a camera frame)|$damaged|
nojfif.jpg|3|-|$check: a JPEG file that begins FF D8 FF DB|
noapp0.jpg|3|-|$check: a JPEG file that begins FF D8 FF DB, with no APP0|
cut.jpg|3|-|$check: it ends $cut_end|
ref.bmp|3|-|$check: not a JPEG file but a bitmap|
EOF
}

# A frame larger than the profile's decodes (its first part, for this size).
larger_frame() {
  "$tool" decode --profile 320x240 "$tmp/f422.jpg" "$tmp/x.bmp" 2>"$tmp/err" || fail "a larger frame: exit $?"
  [ "$(cat "$tmp/err")" = "glimpy-tool: $tmp/f422.jpg: note: the frame declares 640x360 4:2:2; the program reads it as a 320x240 4:2:2 frame" ] ||
    fail "a larger frame: $(cat "$tmp/err")"
}

# Usage and I/O errors: exit 2, nothing written.
usage_errors() {
  "$tool" decode --profile 640x360 "$tmp/missing.jpg" "$tmp/y.bmp" 2>/dev/null; [ $? -eq 2 ] || fail "missing input exit 2"
  [ -e "$tmp/y.bmp" ] && fail "output written for a missing input"
  "$tool" decode --profile 640x360 --repeat 0 "$tmp/frame.jpg" "$tmp/y.bmp" 2>/dev/null; [ $? -eq 2 ] || fail "bad repeat"
  "$tool" encode --profile 640x360 "$tmp/out.bmp" "$tmp/y.jpg" 2>"$tmp/err"; [ $? -eq 2 ] || fail "wrong bitmap size exit 2"
  [ -e "$tmp/y.jpg" ] && fail "output written for a wrong size"
  "$tool" encode --profile 640x360 "$tmp/frame.jpg" "$tmp/y.jpg" 2>/dev/null; [ $? -eq 2 ] || fail "not a bitmap exit 2"
}

round_trips
declared_headers
larger_frame
usage_errors
echo "codec tools: ok"
