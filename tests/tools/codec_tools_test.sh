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
  "$tool" decode --profile "$p" --repeat 3 "$tmp/frame.jpg" "$tmp/out.bmp" || fail "$p: decode exit"
  w=${p%x*}; h=${p#*x}
  [ "$(stat -c %s "$tmp/out.bmp")" = $((w * h * 3 + 26)) ] || fail "$p: bitmap size"
  [ "$(identify -format '%w %h' "$tmp/out.bmp")" = "$w $h" ] || fail "$p: bitmap does not read back"
  # Encode the decoded picture (OS/2 form) and a Windows form of it: the same JPEG bytes.
  "$tool" encode --profile "$p" "$tmp/out.bmp" "$tmp/a.jpg" || fail "$p: encode OS/2 bitmap"
  convert "$tmp/out.bmp" -type TrueColor BMP3:"$tmp/win.bmp"
  "$tool" encode --profile "$p" --repeat 2 "$tmp/win.bmp" "$tmp/b.jpg" || fail "$p: encode Windows bitmap"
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
# Usage and I/O errors: exit 2, nothing written.
"$tool" decode --profile 640x360 "$tmp/missing.jpg" "$tmp/y.bmp" 2>/dev/null; [ $? -eq 2 ] || fail "missing input exit 2"
[ -e "$tmp/y.bmp" ] && fail "output written for a missing input"
"$tool" decode --profile 640x360 --repeat 0 "$tmp/frame.jpg" "$tmp/y.bmp" 2>/dev/null; [ $? -eq 2 ] || fail "bad repeat"
"$tool" encode --profile 640x360 "$tmp/out.bmp" "$tmp/y.jpg" 2>"$tmp/err"; [ $? -eq 2 ] || fail "wrong bitmap size exit 2"
[ -e "$tmp/y.jpg" ] && fail "output written for a wrong size"
"$tool" encode --profile 640x360 "$tmp/frame.jpg" "$tmp/y.jpg" 2>/dev/null; [ $? -eq 2 ] || fail "not a bitmap exit 2"
echo "codec tools: ok"
