#!/usr/bin/env bash
# The executables as whole processes, offscreen, with message boxes logged
# and answered at once: the start-up and shutdown failure paths.
set -u
. "$(dirname "$0")/../support/checks.sh"
bindir="$1"
desktop="$(cd "$(dirname "$0")/../../packaging" && pwd)/glimpy.desktop"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export QT_QPA_PLATFORM=offscreen
cd "$tmp"

# build_level EXE: the build-level description, an ELF note of vendor
# Velmora whose text is the marked string.
marked='@#Velmora:00.20131007#@ThinkPad W250 - Webcam Test Program'
build_level() {
  readelf -n "$1" | grep -q '^  Velmora  *0x0000003b' || fail "$1: no build-level note: $(readelf -n "$1")"
  strings -a "$1" | grep -qxF "$marked" || fail "$1: no marked build-level string"
}

# glimpy-tool's build level, and the desktop entry: the launcher in the
# pictures folder, the size it chooses or each of the seven as an action.
tool_and_desktop_entry() {
  local tag exe
  build_level "$bindir/tools/glimpy-tool"
  desktop-file-validate "$desktop" || fail "desktop entry"
  grep -qx 'Comment=ThinkPad W250 - Webcam Test Program' "$desktop" || fail "desktop entry comment"
  grep -qx 'X-Velmora-Version=00.20131007' "$desktop" || fail "desktop entry version"
  [ "$(sed -n 's/^Exec=//p' "$desktop" | head -1)" = "glimpy --pictures" ] || fail "desktop entry does not start the launcher"
  for tag in 640x360 640x480 1280x720 960x544 352x288 800x448 320x240; do
    grep -qx "Exec=glimpy --pictures $tag" "$desktop" || fail "desktop entry has no action for $tag"
  done
  for exe in $(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop" | sort -u); do
    [ -x "$bindir/$exe" ] || fail "desktop entry names $exe, which is not built"
  done
}

# A display that cannot be reached, local, remote or Wayland: one line, as
# without a display, exit 1, the viewer not started (not the toolkit's
# abort).
unreachable_displays() {
  local x wayland envs rc
  while IFS='|' read -r x wayland; do
    [ "$x" = 127.0.0.1:0 ] && (: </dev/tcp/127.0.0.1/6000) 2>/dev/null && continue  # a server answers there
    envs=(-u QT_QPA_PLATFORM -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR="$tmp")
    [ -n "$x" ] && envs+=(DISPLAY="$x")
    [ -n "$wayland" ] && envs+=(WAYLAND_DISPLAY="$wayland")
    env "${envs[@]}" timeout 20 "$bindir/glimpy-320x240" >/dev/null 2>err
    rc=$?
    [ $rc -eq 1 ] && [ "$(cat err)" = "glimpy: cannot open the display ${x:-$wayland}" ] ||
      fail "display '$x' '$wayland': exit $rc: $(cat err)"
  done <<EOF
:987|
127.0.0.1:0|
nohost.invalid:0|
|wayland-bogus
:987|wayland-bogus
EOF
}

# Each viewer's build level, and how a run ends, by its exit code and its
# boxes (style, caption and text of each, in order): a start that fails (no
# display, no camera driver) exits 1; an ending after the message loop ran
# (a worker's failure, a failing close) exits 0, after the whole shutdown.
viewer_endings() {
  local tag exe name envs want boxes torn rc
  for tag in 640x360 640x480 1280x720 960x544 352x288 800x448 320x240; do
    exe="$bindir/glimpy-$tag"
    [ -x "$exe" ] || fail "missing $exe"
    build_level "$exe"
    # NAME|ENV|EXIT|BOXES|TORN (torn: the camera left clean, torn_down; - not looked at)
    while IFS='|' read -r name envs want boxes torn; do
      rm -f boxes trace
      # shellcheck disable=SC2086
      env $envs GLIMPY_SIM_TRACE=trace GLIMPY_BOX_LOG=boxes timeout 20 "$exe" >/dev/null 2>err
      rc=$?
      [ $rc -eq "$want" ] || fail "$tag, $name: exit code $rc, not $want: $(cat err)"
      [ "$(sed 's/|/:/g' boxes 2>/dev/null | paste -sd';')" = "$boxes" ] || fail "$tag, $name: boxes: $(cat boxes)"
      [ "$torn" = - ] || torn_down trace || fail "$tag, $name: shutdown trace: $(tail -3 trace)"
    done <<'EOF'
no display|-u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM|1||-
no camera driver|GLIMPY_CAMERA=none|1|4046:Chicony Integrated Camera:$CHICON$ device driver open error!|-
a worker's failure|GLIMPY_SIM_FAULTS=fail=commit:31|0|4046:Chicony Integrated Camera:[0000001F] Obtain Thread error!|torn
a failing close|GLIMPY_SIM_FAULTS=fail=close:5,fail=probe:9|0|4046:Chicony Integrated Camera:[00000009] Obtain Thread error!;4046:Chicony Integrated Camera:Chicony Integrated Camera|-
EOF
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 20 "$exe" >/dev/null 2>err
    [ "$(cat err)" = 'glimpy: DISPLAY is not set: there is no display to show the window on' ] ||
      fail "$tag: without a display: $(cat err)"
  done
}

tool_and_desktop_entry
unreachable_displays
viewer_endings
echo "process tests: ok"
