# Sourced by the CPU scripts: thread_cpu PID prints "TID NAME TICKS" for
# every thread of the process, TICKS its user and system time so far;
# thread_ns PID prints "TID NAME NANOSECONDS", the time it has run so far
# as the scheduler counts it (finer than ticks, for small shares).
thread_cpu() {
    local t s name rest
    for t in /proc/"$1"/task/*; do
        [ -r "$t/stat" ] || continue
        s=$(cat "$t/stat" 2>/dev/null) || continue
        name=${s#*(}; name=${name%%)*}
        rest=${s##*) }
        set -- $rest
        echo "${t##*/} $name $(( ${12} + ${13} ))"
    done
}

thread_ns() {
    local t name ns
    for t in /proc/"$1"/task/*; do
        name=$(cat "$t/comm" 2>/dev/null) || continue
        read -r ns _ < "$t/schedstat" 2>/dev/null || continue
        echo "${t##*/} $name $ns"
    done
}
