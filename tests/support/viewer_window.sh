# Sourced by the scripts that drive a viewer under X: its main window and
# the boxes beside it, all titled "Chicony Integrated Camera". Safe under
# set -euo pipefail.
. "$(dirname "${BASH_SOURCE[0]}")/checks.sh"

# viewer_window: true once the main window is there; sets win to its id.
viewer_window() {
  win=$(xdotool search --name '^Chicony Integrated Camera$' 2>/dev/null | head -1 || true)
  [ -n "$win" ]
}

# find_viewer_window SECONDS: waits up to SECONDS for the main window and
# sets win to its id (empty if none appeared).
find_viewer_window() {
  win=""
  within "$1" viewer_window || true
}

# box_window: true once a window of the same title other than the main
# window $win is there (a message box); sets box to its id.
box_window() {
  box=$(xdotool search --name '^Chicony Integrated Camera$' 2>/dev/null | grep -v "^$win$" | head -1 || true)
  [ -n "$box" ]
}
