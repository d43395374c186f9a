# Sourced by the scripts that run a whole program on an emulated camera:
# what each kind of camera is expected to show, and a snapshot's check.

# emulated_camera KIND: the camera kind, "usb" (the usbfs camera, driven
# through libusb) or "v4l2" (a node of the kernel's video driver), sets what
# each expects:
#   request      the GLIMPY_CAMERA value that chooses it
#   camera_line  the line that names it on standard error
#   handed_over  checks in the camera's log $1 that it was left as found:
#                the kernel driver given back last, and never refused on
#                the way (usb), or the stream off and then its buffers
#                freed, the last requests (v4l2; the emulation may learn of
#                the node's close only after the process has ended, when
#                the kernel closes it anyway)
#   taken        checks in the log $1 that the program used it at all
emulated_camera() {
  export GLIMPY_EMULATED_CAMERA="$1"
  case "$1" in
    usb)
      request=usb
      camera_line='glimpy: camera: Chicony Electronics Co., Ltd. Integrated Camera (04f2:b083 on bus 1 address 7), as GLIMPY_CAMERA asks'
      taken() { grep -qx 'disconnect 0' "$1" 2>/dev/null; }
      handed_over() { [ "$(tail -1 "$1")" = 'connect 0' ] && ! grep -q 'probe failed' "$1"; }
      ;;
    v4l2)
      request=v4l2
      camera_line='glimpy: camera: /dev/video0, Integrated Camera: Integrated C (usb-0000:00:14.0-7), as GLIMPY_CAMERA asks'
      taken() { grep -qx 'streamon' "$1" 2>/dev/null; }
      handed_over() { [ "$(grep -vx close "$1" | tail -2 | tr '\n' ';')" = 'streamoff;reqbufs 0;' ]; }
      ;;
    *) echo "unknown emulated camera '$1'" >&2; return 1 ;;
  esac
}

# close_to_picture SNAPSHOT PICTURE: the snapshot is the picture the camera
# sent, decoded: its RMSE (set in rmse) below 0.03.
close_to_picture() {
  rmse=$(compare -metric RMSE "$1" "$2" null: 2>&1 | sed 's/.*(\(.*\))/\1/')
  awk -v e="$rmse" 'BEGIN { exit !(e < 0.03) }'
}
