# Sourced by the CPU scripts: thread_cpu PID prints "TID NAME TICKS" for
# every thread of the process, TICKS its user and system time so far.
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
