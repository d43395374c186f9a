#!/usr/bin/env bash
# Runs a command under a faked date, to show that nothing it checks depends
# on the day: scripts/faked_date.sh "2027-05-14 10:00:00" ./.ci/run
# The wall clock starts at the date given and runs on from there
# (libfaketime, Debian's faketime); the monotonic clock and file times stay
# real, so that timed waits keep their length and nothing rebuilds.
# libfaketime would still move the monotonic deadlines handed to the kernel
# by the date's offset: a library preloaded before it hands them on as they
# are (tests/support/real_monotonic_timers.c).
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: scripts/faked_date.sh 'YYYY-MM-DD HH:MM:SS' COMMAND..." >&2; exit 2; }
date="$1"
shift
root="$(cd "$(dirname "$0")/.." && pwd)"
faketime_lib=$(dpkg -L libfaketime 2>/dev/null | grep '/libfaketime\.so\.1$' | head -1)
[ -n "$faketime_lib" ] || { echo "faked_date: libfaketime is not installed (apt install faketime)" >&2; exit 1; }
timers="$root/build/faked-date/real_monotonic_timers.so"
mkdir -p "$(dirname "$timers")"
cc -shared -fPIC -O2 -o "$timers" "$root/tests/support/real_monotonic_timers.c" -ldl
# A faked clock already there (the whole test command under a faked date)
# gives way: the date given counts from the real clock.
. "$root/scripts/unfaked_preload.sh"
rest=$(unfaked_preload)
unset FAKETIME_SHARED
export LD_PRELOAD="$timers:$faketime_lib${rest:+:$rest}"
export FAKETIME="@$date" FAKETIME_DONT_FAKE_MONOTONIC=1 NO_FAKE_STAT=1
exec "$@"
