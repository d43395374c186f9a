# Sourced by the scripts that drive a viewer under X: waits up to $1 tenths
# of a second for the main window titled "Chicony Integrated Camera" and sets
# win to its id (empty if none appeared). Safe under set -euo pipefail.
find_viewer_window() {
  win=""
  local i
  for i in $(seq "$1"); do
    win=$(xdotool search --name '^Chicony Integrated Camera$' 2>/dev/null | head -1 || true)
    [ -n "$win" ] && return 0
    sleep 0.1
  done
  return 0
}
