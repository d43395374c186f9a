# Sourced by the shell tests (and by the helpers beside it that wait): the
# failure line, the checks they share and the waits for a condition.

# fail MESSAGE: the test fails with one line. Where the script names a file
# in fail_shows (the program's own lines, the camera's log), the lines of
# that file follow, each behind the file's name.
fail() {
  echo "FAIL: $*"
  [ -n "${fail_shows:-}" ] && [ -f "$fail_shows" ] && sed "s|^|  ${fail_shows##*/}: |" "$fail_shows"
  exit 1
}

# torn_down TRACE [CLOSE]: the camera's trace (GLIMPY_SIM_TRACE) ends as the
# program leaves the camera: the stop request, SET_INTERFACE to alternate
# setting 0, the close (its return code CLOSE, 0 unless said). Transfer
# halves handed back meanwhile aside.
torn_down() {
  [ "$(grep -v '^release' "$1" | tail -3 | tr '\n' ';')" = \
    "stop -> 0;control 01 0B 00 00 01 00 00 00 -> 0;close -> ${2:-0};" ]
}

# no_sanitizer_report FILE: nothing of AddressSanitizer, UndefinedBehavior-
# Sanitizer or ThreadSanitizer in FILE.
no_sanitizer_report() {
  ! grep -qE 'ERROR: AddressSanitizer|runtime error:|ThreadSanitizer' "$1"
}

. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/unfaked_preload.sh"

# gone PID: the process has ended.
gone() { ! kill -0 "$1" 2>/dev/null; }

# full_file_system DIR KB CMD...: runs CMD with DIR on a file system that
# holds KB kilobytes: a tmpfs in a mount namespace of its own where the
# machine allows it, else the write budget of the preload library named by
# GLIMPY_FULL_PRELOAD. DIR's files are copied in first and back afterwards.
full_file_system() {
  local dir="$1" kb="$2"
  shift 2
  if [ -z "${GLIMPY_FORCE_PRELOAD:-}" ] && unshare -m true 2>/dev/null; then
    unshare -m sh -c 'set -e; d="$1"; kb="$2"; shift 2; cp -a "$d" "$d.copy"
                      mount -t tmpfs -o "size=${kb}k" tmpfs "$d"; cp -a "$d.copy/." "$d/"
                      set +e; "$@"; rc=$?; rm -rf "$d.copy"; cp -a "$d/." "$d.copy/"
                      umount "$d"; rm -rf "$d"/* "$d"/.[!.]* 2>/dev/null; cp -a "$d.copy/." "$d/"
                      rm -rf "$d.copy"; exit $rc' sh "$dir" "$kb" "$@"
  else
    local used
    used=$(du -sk "$dir" | cut -f1)
    GLIMPY_FULL_DIR="$(cd "$dir" && pwd)" GLIMPY_FULL_BYTES=$(((kb - used) * 1024)) \
      LD_PRELOAD="$GLIMPY_FULL_PRELOAD" ASAN_OPTIONS="${ASAN_OPTIONS:-}:verify_asan_link_order=0" "$@"
  fi
}

# within SECONDS CMD...: true as soon as CMD succeeds, tried every tenth of
# a second; false when it has not within SECONDS, a generous limit after
# which the caller fails with the reason. Waiting is always for a condition.
within() {
  local limit="$1" end
  shift
  end=$((SECONDS + limit))
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.1
  done
  # The condition held: true, whatever the last sleep returned (the loop's
  # own status is that of the last command in its body).
  return 0
}

# takes_signal PID SIG: the process no longer dies of SIG before it can end
# in order: it has a handler for SIG, or each of its threads blocks SIG or
# waits for it (sigwait, which unblocks what it waits for meanwhile).
takes_signal() {
  local bit task caught blocked
  bit=$((1 << ($(kill -l "$2") - 1)))
  caught=$(awk '/^SigCgt/ { print $2 }' "/proc/$1/status" 2>/dev/null)
  [ -n "$caught" ] || return 1
  (((0x$caught & bit) != 0)) && return 0
  for task in /proc/"$1"/task/*; do
    [ "$(cat "$task/wchan" 2>/dev/null)" = do_sigtimedwait ] && continue
    blocked=$(awk '/^SigBlk/ { print $2 }' "$task/status" 2>/dev/null)
    [ -n "$blocked" ] && (((0x$blocked & bit) != 0)) || return 1
  done
}
