#!/usr/bin/env bash
# Every glimpy-tool command on inputs that are not what it reads: each ends
# with exit 2 and one line on standard error that names the file, within a
# bounded time, and writes nothing.
set -u
. "$(dirname "$0")/../support/checks.sh"
tool="$1"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
p=320x240

mkdir "$tmp/dir"
mkfifo "$tmp/fifo"
ln -s "$tmp/gone" "$tmp/dangling"
printf 'x' > "$tmp/locked"
chmod 000 "$tmp/locked"
# Sparse files larger than a frame slot, a bitmap of the profile or a half.
truncate -s 1G "$tmp/big"
truncate -s $((32767 * 3 + 5)) "$tmp/ragged.cap"

# expect NAME INPUT REASON CMD...: exit 2, one line naming INPUT and REASON.
expect() {
  local name="$1" input="$2" reason="$3"
  shift 3
  rm -rf "$tmp/out" "$tmp/out.bmp" "$tmp/out.jpg"
  timeout 20 "$@" >/dev/null 2>"$tmp/err"
  local rc=$?
  [ $rc -eq 2 ] || fail "$name: exit $rc, not 2 ($(head -c 300 "$tmp/err"))"
  [ "$(wc -l < "$tmp/err")" -eq 1 ] || fail "$name: not one line: $(cat "$tmp/err")"
  grep -qF -- "$input" "$tmp/err" || fail "$name: the line does not name $input: $(cat "$tmp/err")"
  grep -qF -- "$reason" "$tmp/err" || fail "$name: the line does not say '$reason': $(cat "$tmp/err")"
  [ -e "$tmp/out.bmp" ] || [ -e "$tmp/out.jpg" ] && fail "$name: an output was written"
  [ -n "$(ls "$tmp/out" 2>/dev/null)" ] && fail "$name: frames were written"
  return 0
}

# A directory, a FIFO, a device node, a missing or dangling name, an
# unreadable file, for decode, encode and replay.
not_a_file_it_reads() {
  local cmd out
  for cmd in decode encode replay; do
    case $cmd in
      decode) out="$tmp/out.bmp" ;;
      encode) out="$tmp/out.jpg" ;;
      replay) out="$tmp/out" ;;
    esac
    expect "$cmd directory" "$tmp/dir" "a directory" "$tool" $cmd --profile $p "$tmp/dir" "$out"
    expect "$cmd FIFO" "$tmp/fifo" "a FIFO" "$tool" $cmd --profile $p "$tmp/fifo" "$out"
    expect "$cmd device" /dev/zero "a character device" "$tool" $cmd --profile $p /dev/zero "$out"
    expect "$cmd missing" "$tmp/missing" "No such file" "$tool" $cmd --profile $p "$tmp/missing" "$out"
    expect "$cmd dangling" "$tmp/dangling" "No such file" "$tool" $cmd --profile $p "$tmp/dangling" "$out"
    if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
      chmod 777 "$tmp"
      expect "$cmd unreadable" "$tmp/locked" "Permission denied" \
        setpriv --reuid=nobody --regid=nogroup --clear-groups "$tool" $cmd --profile $p "$tmp/locked" "$out"
    elif [ "$(id -u)" -ne 0 ]; then
      expect "$cmd unreadable" "$tmp/locked" "Permission denied" "$tool" $cmd --profile $p "$tmp/locked" "$out"
    fi
  done
}

# Larger than anything valid: refused unread (the run would otherwise take
# a gigabyte), with the limit named.
# A camera frame padded past a frame slot is refused for its size; a large
# file that is no JPEG at all for what it is, from its first bytes.
too_large() {
  convert /usr/share/backgrounds/gnome/adwaita-l.webp -resize "$p!" ppm:- | cjpeg -sample 2x1 > "$tmp/frame.jpg"
  cp "$tmp/frame.jpg" "$tmp/padded.jpg"
  truncate -s $((320 * 240 * 2 + 1)) "$tmp/padded.jpg"
  expect "decode too large" "$tmp/padded.jpg" "larger than a frame slot" "$tool" decode --profile $p "$tmp/padded.jpg" "$tmp/out.bmp"
  "$tool" decode --profile $p "$tmp/big" "$tmp/out.bmp" 2>"$tmp/err"
  [ $? -eq 3 ] && grep -q 'not a JPEG file' "$tmp/err" || fail "a gigabyte of zeros: $(cat "$tmp/err")"
  expect "encode too large" "$tmp/big" "larger than a bitmap" "$tool" encode --profile $p "$tmp/big" "$tmp/out.jpg"
  expect "replay ragged" "$tmp/ragged.cap" "not a whole number" "$tool" replay --profile $p "$tmp/ragged.cap" "$tmp/out"
}

w=320; h=240
bmp() {  # bmp FILE OFFBITS CBSIZE-DELTA TRUNCATE: an OS/2 1.x header, then the pixels
  local file="$1" off="$2" delta="$3" cut="$4"
  local size=$((26 + w * h * 3 - cut))
  le32() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $((($1 >> 8) & 255)))\\x$(printf %02x $((($1 >> 16) & 255)))\\x$(printf %02x $((($1 >> 24) & 255)))"; }
  le16() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $((($1 >> 8) & 255)))"; }
  { printf 'BM'; le32 $((size + delta)); le16 0; le16 0; le32 "$off"; le32 12; le16 $w; le16 $h; le16 1; le16 24
    head -c $((w * h * 3 - cut)) /dev/zero; } > "$file"
}

# Bitmaps whose pixel offset points into their own header, whose stated
# size disagrees with the file, whose rows run past the end.
bitmap_headers() {
  local off
  bmp "$tmp/good.bmp" 26 0 0
  "$tool" encode --profile $p "$tmp/good.bmp" "$tmp/good.jpg" || fail "a well-formed OS/2 bitmap is encoded"
  for off in 0 1 13 14 25; do
    bmp "$tmp/off$off.bmp" $off 0 0
    expect "offset $off" "$tmp/off$off.bmp" "points into the bitmap's own header" \
      "$tool" encode --profile $p "$tmp/off$off.bmp" "$tmp/out.jpg"
  done
  bmp "$tmp/size.bmp" 26 7 0
  expect "stated size" "$tmp/size.bmp" "file size" "$tool" encode --profile $p "$tmp/size.bmp" "$tmp/out.jpg"
  bmp "$tmp/short.bmp" 26 0 3
  expect "rows past the end" "$tmp/short.bmp" "past the end" "$tool" encode --profile $p "$tmp/short.bmp" "$tmp/out.jpg"
}

not_a_file_it_reads
too_large
bitmap_headers
echo "tool inputs: ok"
