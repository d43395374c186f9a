#!/usr/bin/env bash
# The glimpy launcher under virtual X servers of several sizes and without a
# display: the viewer it starts, where, and what it shows when that fails.
set -u
. "$(dirname "$0")/../support/checks.sh"
. "$(dirname "$0")/../support/viewer_window.sh"
. "$(dirname "$0")/../support/virtual_x.sh"
bindir="$1"
example="$2"
tmp=$(mktemp -d)
cleanup() {
  [ -n "${app:-}" ] && pkill -P "$app" 2>/dev/null && kill "$app" 2>/dev/null
  [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
export HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/home/.config" XDG_RUNTIME_DIR="$tmp/xdg"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

# launch CAMERA ARGS...: the launcher in the background; waits until it has
# started a viewer and sets viewer (its executable's name) and cwd, then
# ends the viewer and the launcher.
launch() {
  GLIMPY_CAMERA="$1" "$bindir/glimpy" "${@:2}" >"$tmp/out" 2>"$tmp/err" &
  app=$!
  child="" viewer=""
  within 60 viewer_started || true
  cwd=$(readlink "/proc/$child/cwd")
  # A viewer showing its error box (no camera) waits for it, signals aside:
  # a grace of 2 s, not a check, before both are killed.
  [ -n "$child" ] && kill "$child" 2>/dev/null
  within 2 gone "$app" || true
  [ -n "$child" ] && kill -9 "$child" 2>/dev/null
  kill -9 "$app" 2>/dev/null; wait "$app" 2>/dev/null; app=""
}
# viewer_started: the launcher's child is a viewer; sets child and viewer.
viewer_started() {
  child=$(cut -d' ' -f1 "/proc/$app/task/$app/children" 2>/dev/null)
  viewer=$(basename "$(readlink "/proc/$child/exe" 2>/dev/null)")
  case "$viewer" in glimpy-*) return 0 ;; esac
  return 1
}
# streaming: the viewer's window is there and the camera's trace has started.
streaming() { viewer_window && grep -q '^start' "$tmp/trace" 2>/dev/null; }

# The viewer it starts (the process it waits for) for the size named, or
# for the largest the camera serves whose full-size window fits the screen,
# and the line that says why.
chosen_viewer() {
  local screen camera args want line said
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
}

# --pictures: GLIMPY/ in the pictures folder the user's folders file names,
# made with the example script; a script there is kept, and none is written
# through a link.
pictures_folder() {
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
}

# A viewer that cannot start: its own box, then the launcher's with the
# viewer's line and what to do; the launcher ends with the viewer's 1.
viewer_cannot_start() {
  local camera line rc
  start_virtual_x 640x480x24 || fail "no virtual X server"
  # CAMERA|THE VIEWER'S LINE (in the launcher's box, after "camera: ")
  while IFS='|' read -r camera line; do
    rm -f "$tmp/boxes"
    GLIMPY_CAMERA="$camera" GLIMPY_BOX_LOG="$tmp/boxes" timeout 60 "$bindir/glimpy" 320x240 >"$tmp/out" 2>"$tmp/err"
    rc=$?
    [ $rc -eq 1 ] || fail "$camera: the launcher's exit $rc: $(cat "$tmp/err")"
    grep -qx "glimpy: camera: $line" "$tmp/err" || fail "$camera: the viewer's line not passed on: $(cat "$tmp/err")"
    [ "$(sed -n 1p "$tmp/boxes")" = '4046|Chicony Integrated Camera|$CHICON$ device driver open error!' ] ||
      fail "$camera: the viewer's box: $(cat "$tmp/boxes")"
    [ "$(sed -n 2p "$tmp/boxes")" = '4040|GLIMPY|glimpy-320x240 could not start.' ] &&
      grep -qxF "camera: $line" "$tmp/boxes" && grep -q '^What each reason means and what to do: "A real camera" in /' "$tmp/boxes" ||
      fail "$camera: the launcher's box: $(cat "$tmp/boxes")"
  done <<EOF
none|no camera is opened (GLIMPY_CAMERA=none)
v4l2:$tmp/nonode|no V4L2 camera usable for 320x240: $tmp/nonode: no such node
EOF
  kill "$xvfb"; wait "$xvfb" 2>/dev/null; xvfb=""
}

# The viewer ended, closed or through a SIGTERM sent to the launcher
# (passed on to it): no box of the launcher's, exit 0, the camera torn down.
viewer_ended() {
  local how rc
  start_virtual_x 640x480x24 || fail "no virtual X server"
  for how in close TERM; do
    rm -f "$tmp/boxes" "$tmp/trace"
    GLIMPY_CAMERA=sim GLIMPY_SIM_TRACE="$tmp/trace" GLIMPY_BOX_LOG="$tmp/boxes" "$bindir/glimpy" 320x240 \
      >"$tmp/out" 2>"$tmp/err" &
    app=$!
    win=""
    within 60 streaming || fail "$how: no viewer streaming within 60 s"
    if [ "$how" = close ]; then xdotool key --window "$win" alt+F4 2>/dev/null; else kill -TERM "$app"; fi
    within 60 gone "$app" || fail "$how: the launcher did not end within 60 s"
    wait "$app"; rc=$?; app=""
    [ $rc -eq 0 ] && [ ! -s "$tmp/boxes" ] || fail "$how: exit $rc, boxes $(cat "$tmp/boxes" 2>/dev/null)"
    torn_down "$tmp/trace" || fail "$how: the camera was not left clean: $(tail -3 "$tmp/trace")"
  done
  kill "$xvfb"; wait "$xvfb" 2>/dev/null; xvfb=""
}

# Without a display, each form of the launcher (the desktop entry's Exec
# line among them) gives the viewer's one line and exit 1, and no box.
without_a_display() {
  local exec_line args rc
  exec_line=$(sed -n 's/^Exec=glimpy//p' "$(dirname "$0")/../../packaging/glimpy.desktop" | head -1)
  while IFS= read -r args; do
    rm -f "$tmp/boxes"
    # shellcheck disable=SC2086
    env -u DISPLAY GLIMPY_CAMERA=sim GLIMPY_BOX_LOG="$tmp/boxes" timeout 60 "$bindir/glimpy" $args >"$tmp/out" 2>"$tmp/err"
    rc=$?
    [ $rc -eq 1 ] && [ "$(cat "$tmp/err")" = "glimpy: DISPLAY is not set: there is no display to show the window on" ] &&
      [ ! -s "$tmp/out" ] && [ ! -e "$tmp/boxes" ] || fail "no display, '$args': exit $rc: $(cat "$tmp/err" "$tmp/boxes" 2>/dev/null)"
  done <<EOF

--pictures
640x360
$exec_line
EOF
}

# Usage: one line, exit 2; --version and --help on standard output.
usage() {
  local args rc
  for args in "123x45" "640x360 320x240" "--frobnicate"; do
    # shellcheck disable=SC2086
    "$bindir/glimpy" $args >"$tmp/out" 2>"$tmp/err"; rc=$?
    [ $rc -eq 2 ] && [ "$(wc -l <"$tmp/err")" -eq 1 ] && [ ! -s "$tmp/out" ] || fail "'$args': exit $rc: $(cat "$tmp/err")"
  done
  [ "$("$bindir/glimpy" --version | head -1)" = "glimpy (GLIMPY) 00.20131007" ] || fail "--version"
  "$bindir/glimpy" --help | grep -q '^usage: glimpy \[--pictures\] \[WxH\]' || fail "--help"
}

chosen_viewer
pictures_folder
viewer_cannot_start
viewer_ended
without_a_display
usage
echo "launcher: ok"
