# Sourced by the scripts that run the viewer under a virtual X server.
#
# start_virtual_x SCREEN: starts Xvfb with one screen of SCREEN (WxHxD) on a
# display number it picks itself, so parallel runs never meet, sets DISPLAY
# and xvfb (the server's pid) and waits until the server answers; returns 1
# if it does not. The server keeps running between clients (-noreset):
# without that it resets when its last client leaves, and a viewer that
# connects during the reset cannot open the display at all.
start_virtual_x() {
  local file i
  file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 "$1" -nolisten tcp -noreset 3>"$file" >/dev/null 2>&1 &
  xvfb=$!
  for i in $(seq 100); do [ -s "$file" ] && break; sleep 0.1; done
  export DISPLAY=":$(cat "$file")"
  rm -f "$file"
  [ "$DISPLAY" != ":" ] || return 1
  for i in $(seq 100); do xdpyinfo >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}
