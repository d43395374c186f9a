#!/usr/bin/env bash
# The glimpy launcher under virtual X servers of several sizes: which viewer
# it starts (the process it becomes) for the size named, or for the largest
# the camera serves whose full-size window fits the screen; --pictures
# starts it in the pictures folder's GLIMPY/ with the example script, never
# replacing one that is there; wrong usage is one line and exit 2.
set -u
. "$(dirname "$0")/../support/virtual_x.sh"
bindir="$1"
example="$2"
tmp=$(mktemp -d)
fail() { echo "FAIL: $*"; exit 1; }
cleanup() {
  [ -n "${app:-}" ] && kill "$app" 2>/dev/null
  [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
export HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/home/.config" XDG_RUNTIME_DIR="$tmp/xdg"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

# launch CAMERA ARGS...: the launcher in the background; waits until it has
# become a viewer and sets viewer (its executable's name) and cwd.
launch() {
  local camera="$1"; shift
  GLIMPY_CAMERA="$camera" "$bindir/glimpy" "$@" >"$tmp/out" 2>"$tmp/err" &
  app=$!
  viewer=""
  for i in $(seq 600); do
    viewer=$(basename "$(readlink "/proc/$app/exe" 2>/dev/null)")
    case "$viewer" in glimpy-*) break ;; esac
    sleep 0.1
  done
  cwd=$(readlink "/proc/$app/cwd")
  # A viewer showing its error box (no camera) waits for it, signals aside.
  kill "$app" 2>/dev/null
  for i in $(seq 20); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$app" 2>/dev/null; wait "$app" 2>/dev/null; app=""
}

# SCREEN|CAMERA|ARGS|VIEWER|LINE (the launcher's line; - none)
while IFS='|' read -r screen camera args want line; do
  start_virtual_x "$screen" || fail "no virtual X server"
  # shellcheck disable=SC2086
  launch "$camera" $args
  kill "$xvfb"; wait "$xvfb" 2>/dev/null; xvfb=""
  [ "$viewer" = "$want" ] || fail "$screen, $camera, '$args': became '$viewer', not $want: $(cat "$tmp/err")"
  said=$(grep '^glimpy: the ' "$tmp/err")
  [ "$line" = - ] && [ -z "$said" ] || [ "$said" = "glimpy: $line" ] || fail "$screen, $camera, '$args': said '$said'"
  [ "$cwd" = "$PWD" ] || fail "$screen, '$args': started in $cwd"
done <<EOF
1280x1024x24|sim||glimpy-1280x720|the 1280x720 viewer: the largest picture the camera serves that fits the 1280x1024 screen at full size
1024x768x24|sim||glimpy-960x544|the 960x544 viewer: the largest picture the camera serves that fits the 1024x768 screen at full size
800x600x24|sim||glimpy-800x448|the 800x448 viewer: the largest picture the camera serves that fits the 800x600 screen at full size
640x480x24|sim||glimpy-640x360|the 640x360 viewer: the largest picture the camera serves that fits the 640x480 screen at full size
320x240x24|sim||glimpy-640x360|the 640x360 viewer: no picture the camera serves fits the 320x240 screen at full size
1280x1024x24|none||glimpy-640x360|the 640x360 viewer: no picture the camera serves fits the 1280x1024 screen at full size
320x240x24|sim|352x288|glimpy-352x288|-
EOF

# --pictures: GLIMPY/ in the pictures folder the user's folders file names,
# made with the example script; a script there is kept.
start_virtual_x 1280x1024x24 || fail "no virtual X server"
mkdir -p "$XDG_CONFIG_HOME"
echo 'XDG_PICTURES_DIR="$HOME/Bilder"' >"$XDG_CONFIG_HOME/user-dirs.dirs"
launch sim --pictures 320x240
[ "$viewer" = glimpy-320x240 ] && [ "$cwd" = "$HOME/Bilder/GLIMPY" ] || fail "--pictures: $viewer in $cwd: $(cat "$tmp/err")"
cmp -s "$HOME/Bilder/GLIMPY/glimpy.cmd" "$example" || fail "--pictures: the example script is not copied in"
ls -A "$HOME/Bilder/GLIMPY" | grep -qvx glimpy.cmd && fail "--pictures: left $(ls -A "$HOME/Bilder/GLIMPY")"
echo "return 'mine'" >"$HOME/Bilder/GLIMPY/glimpy.cmd"
launch sim --pictures 320x240
[ "$(cat "$HOME/Bilder/GLIMPY/glimpy.cmd")" = "return 'mine'" ] || fail "--pictures replaced the user's script"
rm "$HOME/Bilder/GLIMPY/glimpy.cmd"; ln -s "$tmp/nowhere" "$HOME/Bilder/GLIMPY/glimpy.cmd"
launch sim --pictures 320x240
[ -L "$HOME/Bilder/GLIMPY/glimpy.cmd" ] && [ ! -e "$tmp/nowhere" ] || fail "--pictures wrote through a link"
kill "$xvfb"; wait "$xvfb" 2>/dev/null; xvfb=""

# Usage: one line, exit 2; --version and --help on standard output.
for args in "123x45" "640x360 320x240" "--frobnicate"; do
  # shellcheck disable=SC2086
  "$bindir/glimpy" $args >"$tmp/out" 2>"$tmp/err"; rc=$?
  [ $rc -eq 2 ] && [ "$(wc -l <"$tmp/err")" -eq 1 ] && [ ! -s "$tmp/out" ] || fail "'$args': exit $rc: $(cat "$tmp/err")"
done
[ "$("$bindir/glimpy" --version | head -1)" = "glimpy (GLIMPY) 00.20131007" ] || fail "--version"
"$bindir/glimpy" --help | grep -q '^usage: glimpy \[--pictures\] \[WxH\]' || fail "--help"
echo "launcher: ok"
