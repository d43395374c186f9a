# Sourced by the scripts that run the viewer under a virtual X server.
. "$(dirname "${BASH_SOURCE[0]}")/checks.sh"

# start_virtual_x SCREEN: starts Xvfb with one screen of SCREEN (WxHxD) on a
# display number it picks itself, so parallel runs never meet, sets DISPLAY
# and xvfb (the server's pid) and waits until the server answers; returns 1
# if it does not within 60 s. The server keeps running between clients
# (-noreset): without that it resets when its last client leaves, and a
# viewer that connects during the reset cannot open the display at all.
start_virtual_x() {
  local file
  file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 "$1" -nolisten tcp -noreset 3>"$file" >/dev/null 2>&1 &
  xvfb=$!
  within 60 [ -s "$file" ] || { rm -f "$file"; return 1; }
  export DISPLAY=":$(cat "$file")"
  rm -f "$file"
  within 60 display_answers
}
display_answers() { xdpyinfo >/dev/null 2>&1; }
