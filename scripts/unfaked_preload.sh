# unfaked_preload: LD_PRELOAD without the faked clock that
# scripts/faked_date.sh preloads. A peer program (a proxy) runs as
# LD_PRELOAD="$(unfaked_preload)" PEER...: the date is faked for the program
# under test and its checks, not for the peers around it; and a faked clock
# of its own starts from the real one.
unfaked_preload() {
  local lib kept=""
  local -a libs
  IFS=: read -ra libs <<<"${LD_PRELOAD:-}"
  for lib in "${libs[@]}"; do
    case "$lib" in *libfaketime* | *real_monotonic_timers*) ;; *) kept="${kept:+$kept:}$lib" ;; esac
  done
  echo "$kept"
}
