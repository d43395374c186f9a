# Sourced by the set-up scripts (run.sh, test.sh): each step is one line on
# the terminal, its output goes to a log of its own under build/logs/, and a
# failing step prints the log's path and its tail, then ends the script.
#
# step LOG TITLE COMMAND...: runs COMMAND with its output in build/logs/LOG.log
# and prints "TITLE ... ok [time since the start]". COMMAND, a command or a
# shell function run under set -e, finds its log in $step_log and may write
# a short note (a count, a finding) to the file $step_note, which ends the
# line.
mkdir -p build/logs
step() {
  local log="build/logs/$1.log" title="$2"
  shift 2
  step_log="$log"
  step_note="${log%.log}.note"
  : >"$step_note"
  printf '%s ... ' "$title"
  # In the background, so that set -e holds inside COMMAND (it does not in
  # the test of an if).
  "$@" >"$log" 2>&1 &
  if wait $!; then
    local note
    note=$(head -c 200 "$step_note")
    rm -f "$step_note"
    echo "ok${note:+, $note} [$(since_start)]"
  else
    rm -f "$step_note"
    echo "FAILED [$(since_start)]; log: $log"
    tail -n 40 "$log" | sed 's/^/    /'
    exit 1
  fi
}
since_start() { echo "$((SECONDS / 60)) min $((SECONDS % 60)) s"; }
