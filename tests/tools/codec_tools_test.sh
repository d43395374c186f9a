#!/usr/bin/env bash
# glimpy-tool decode and encode: exit codes, outputs and peers.
set -u
tool="$1"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
pic=/usr/share/backgrounds/gnome/adwaita-l.webp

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

# A frame the check rejects, a damaged scan, a wrong size: exit 3.
printf '\xff\xd8\xff\xdb\x00\x00\xff\xd9' > "$tmp/nojfif.jpg"
"$tool" decode --profile 640x360 "$tmp/nojfif.jpg" "$tmp/x.bmp" 2>"$tmp/err"; [ $? -eq 3 ] || fail "frame check exit 3"
[ $(wc -l < "$tmp/err") -eq 1 ] || fail "one-line reason"
convert "$pic" -resize '320x240!' ppm:- | cjpeg -sample 2x1 > "$tmp/small.jpg"
"$tool" decode --profile 640x360 "$tmp/small.jpg" "$tmp/x.bmp" 2>/dev/null; [ $? -eq 3 ] || fail "other size exit 3"
# Files that are not camera frames: exit 3 and one line that says what the
# file is and what the decoder reads.
convert "$pic" -resize '640x360!' ppm:"$tmp/pic.ppm"
cjpeg -sample 2x1 "$tmp/pic.ppm" > "$tmp/f422.jpg"
"$tool" decode --profile 640x360 "$tmp/f422.jpg" "$tmp/x.bmp" 2>"$tmp/err" || fail "640x360 frame"
[ -s "$tmp/err" ] && fail "a successful decode prints: $(cat "$tmp/err")"
cjpeg -sample 2x2 "$tmp/pic.ppm" > "$tmp/f420.jpg"
cjpeg -sample 2x1 -progressive "$tmp/pic.ppm" > "$tmp/prog.jpg"
cjpeg -sample 2x1 "$tmp/pic.ppm" | perl -0777 -pe 's/\xff\xc0(..)\x08/\xff\xc1${1}\x0c/s' > "$tmp/p12.jpg"
"$tool" encode --profile 640x360 "$tmp/x.bmp" "$tmp/glimpy.jpg" || fail "encode for the 4:4:4 case"
accepts='the decoder reads baseline 8-bit 4:2:2 (2x1,1x1,1x1) frames of 640x360'
while IFS='|' read -r file says; do
  "$tool" decode --profile 640x360 "$tmp/$file" "$tmp/x.bmp" 2>"$tmp/err"; rc=$?
  [ $rc -eq 3 ] || fail "$file: exit $rc"
  [ "$(cat "$tmp/err")" = "glimpy-tool: $tmp/$file: $says; $accepts" ] || fail "$file: $(cat "$tmp/err")"
done <<EOF
glimpy.jpg|not a camera frame: components sampled 1x1,1x1,1x1
f420.jpg|not a camera frame: components sampled 2x2,1x1,1x1
prog.jpg|not a camera frame: progressive JPEG
p12.jpg|not a camera frame: extended sequential JPEG, 12-bit samples
small.jpg|not a camera frame: a 320x240 picture
x.bmp|not a JPEG file but a bitmap
EOF

# Usage and I/O errors: exit 2, nothing written.
"$tool" decode --profile 640x360 "$tmp/missing.jpg" "$tmp/y.bmp" 2>/dev/null; [ $? -eq 2 ] || fail "missing input exit 2"
[ -e "$tmp/y.bmp" ] && fail "output written for a missing input"
"$tool" decode --profile 640x360 --repeat 0 "$tmp/frame.jpg" "$tmp/y.bmp" 2>/dev/null; [ $? -eq 2 ] || fail "bad repeat"
"$tool" encode --profile 640x360 "$tmp/out.bmp" "$tmp/y.jpg" 2>"$tmp/err"; [ $? -eq 2 ] || fail "wrong bitmap size exit 2"
[ -e "$tmp/y.jpg" ] && fail "output written for a wrong size"
"$tool" encode --profile 640x360 "$tmp/frame.jpg" "$tmp/y.jpg" 2>/dev/null; [ $? -eq 2 ] || fail "not a bitmap exit 2"
echo "codec tools: ok"
