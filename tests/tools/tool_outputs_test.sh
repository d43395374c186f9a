#!/usr/bin/env bash
# The outputs of glimpy-tool decode, encode and record, whatever the name
# OUT holds: a file replaced whole, anything else written in place.
set -u
. "$(dirname "$0")/../support/checks.sh"
tool="$1"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
export GLIMPY_CAMERA=sim GLIMPY_SIM_SPEED=4
cd "$tmp"
p=320x240
# Device nodes of the test's own where it may make them, so that a fault
# never replaces the system's.
null=/dev/null full=/dev/full
if [ "$(id -u)" -eq 0 ] && mknod null c 1 3 && mknod full c 1 7; then null="$tmp/null" full="$tmp/full"; fi
# /dev/stdout's own kind: a link to the standard output through /proc.
ln -s /proc/self/fd/1 stdout
convert /usr/share/backgrounds/gnome/adwaita-l.webp -resize "$p!" ppm:- | cjpeg -sample 2x1 > frame.jpg
"$tool" decode --profile $p frame.jpg picture.bmp || fail "decode"
"$tool" encode --profile $p picture.bmp picture.jpg || fail "encode"
"$tool" record --profile $p --seconds 0.3 capture.bin >/dev/null || fail "record"

# writing OUT: the command $cmd writing OUT, within 20 s.
writing() {
  case $cmd in
    decode) timeout 20 "$tool" decode --profile $p frame.jpg "$1" ;;
    encode) timeout 20 "$tool" encode --profile $p picture.bmp "$1" ;;
    record) timeout 20 "$tool" record --profile $p --seconds 0.3 "$1" ;;
  esac
}
# run OUT: the same, its standard output in run.out.
run() { writing "$1" >run.out 2>run.err; }
# What the command said, the camera's line aside.
said() { grep -v '^glimpy: camera: ' run.err; }
# What a command writes, as a check of the bytes: the bitmap and JPEG
# exactly, a recording in whole halves.
whole() {
  case $cmd in
    decode) cmp -s "$1" picture.bmp ;;
    encode) cmp -s "$1" picture.jpg ;;
    record) [ -s "$1" ] && [ $(($(stat -c %s "$1") % 32767)) -eq 0 ] ;;
  esac
}

# For each command: a regular file is replaced whole (its mode kept) and a
# new name made; anything else (a pipe, /dev/stdout, a device, a link) is
# written in place and stays what it was; every write that fails is exit 2
# with its reason, and nothing waits on a FIFO nobody reads.
for cmd in decode encode record; do
  # A regular file: replaced whole, its mode kept, nothing left beside it.
  echo old > out; chmod 640 out; inode=$(stat -c %i out)
  run out; [ $? -eq 0 ] || fail "$cmd regular file: $(cat run.err)"
  whole out && [ "$(stat -c %a out)" = 640 ] && [ "$(stat -c %i out)" != "$inode" ] || fail "$cmd regular file"
  [ -z "$(ls -A | grep '^\.')" ] || fail "$cmd: left beside: $(ls -A)"
  # A new name.
  rm -f new; run new; [ $? -eq 0 ] && whole new || fail "$cmd new name: $(cat run.err)"
  # The null device: written in place, still the device.
  run $null; [ $? -eq 0 ] && [ -c $null ] || fail "$cmd $null: $(cat run.err)"
  # The full device: exit 2 with the reason, still the device.
  run $full; rc=$?
  [ $rc -eq 2 ] && [ -c $full ] || fail "$cmd $full: exit $rc"
  [ "$(said)" = "glimpy-tool: cannot write $full: No space left on device" ] || fail "$cmd $full: $(cat run.err)"
  # Standard output into a pipe, by a link like /dev/stdout: the bytes come
  # through it, and nothing else.
  writing "$tmp/stdout" 2>run.err | cat > piped
  whole piped || fail "$cmd through a pipe: $(cat run.err)"
  # A link to a regular file: written through in place; the link stays.
  echo old > target; ln -sf target link
  run link; [ $? -eq 0 ] && [ -L link ] && whole target || fail "$cmd link: $(cat run.err)"
  # A FIFO nobody reads: refused at once, still a FIFO.
  rm -f fifo; mkfifo fifo
  run fifo; rc=$?
  [ $rc -eq 2 ] && [ -p fifo ] || fail "$cmd FIFO: exit $rc"
  [ "$(said)" = "glimpy-tool: cannot write fifo: No such device or address (a FIFO nobody reads)" ] ||
    fail "$cmd FIFO: $(cat run.err)"
  # A directory: exit 2, one line.
  mkdir -p dir; run dir; rc=$?
  [ $rc -eq 2 ] && [ "$(said | wc -l)" -eq 1 ] && said | grep -q 'Is a directory' || fail "$cmd directory: $rc $(cat run.err)"
  echo "ok: $cmd"
done
echo "tool outputs: ok"
