# Sourced by the shell tests: the failure line and the checks they share.

# fail MESSAGE: the test fails with one line.
fail() { echo "FAIL: $*"; exit 1; }

# torn_down TRACE: the camera's trace (GLIMPY_SIM_TRACE) ends as the
# program leaves the camera: the stop request, SET_INTERFACE to alternate
# setting 0, the close. Transfer halves handed back meanwhile aside.
torn_down() {
  [ "$(grep -v '^release' "$1" | tail -3 | tr '\n' ';')" = \
    'stop -> 0;control 01 0B 00 00 01 00 00 00 -> 0;close -> 0;' ]
}

# no_sanitizer_report FILE: nothing of AddressSanitizer, UndefinedBehavior-
# Sanitizer or ThreadSanitizer in FILE.
no_sanitizer_report() {
  ! grep -qE 'ERROR: AddressSanitizer|runtime error:|WARNING: ThreadSanitizer|ERROR: ThreadSanitizer' "$1"
}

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
