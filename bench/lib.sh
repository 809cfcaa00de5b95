# shellcheck shell=bash
# Shared by the benchmark commands (source it): a scratch directory and the
# services, whole-process figures of a running process, and the meter
# simulator. The caller sets top (the source tree).

# bench_setup: a scratch directory ($scratch), the list of processes its
# cleanup stops at exit ($pids), and a private sound server and display
# unless the caller's environment names both.
bench_setup() {
    scratch=$(mktemp -d /tmp/schallwarte-bench-XXXXXX)
    pids=()
    trap bench_cleanup EXIT
    if [ -z "${DISPLAY:-}" ] || [ -z "${PULSE_SERVER:-}" ]; then
        "$top/tests/harness/services.sh" start "$scratch/services"
        . "$scratch/services/env"
    fi
}
# bench_sound_setup: the same with a private sound server only (no display),
# unless PULSE_SERVER names one.
bench_sound_setup() {
    scratch=$(mktemp -d /tmp/schallwarte-bench-XXXXXX)
    pids=()
    trap bench_cleanup EXIT
    if [ -z "${PULSE_SERVER:-}" ]; then
        "$top/tests/harness/services.sh" sound-only "$scratch/services" >/dev/null 2>&1
        . "$scratch/services/env"
    fi
}
bench_cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    [ -f "$scratch/services/pulse.pid" ] && "$top/tests/harness/services.sh" stop "$scratch/services"
    rm -rf "$scratch"
}

# CPU seconds the whole process has used, threads that have ended included:
# its process CPU clock (clock_gettime on -(pid+1)*8+2), to the nanosecond.
cpu_seconds() {
    python3 -c 'import sys, time; pid = int(sys.argv[1]); print("%.4f" % time.clock_gettime((~pid << 3) | 2))' "$1"
}

# Voluntary context switches (sleeps ended by a wakeup) of each living
# thread, as "TID COUNT" words. A thread that ends takes its count along.
wakeups() {
    local task
    for task in /proc/"$1"/task/*; do
        awk -v tid="${task##*/}" '/^voluntary_ctxt_switches/ { printf "%s %s ", tid, $2 }' \
            "$task/status" 2>/dev/null || true
    done
}

threads() { awk '/^Threads/ { print $2 }' "/proc/$1/status"; }
peak_rss() { awk '/VmHWM/ { printf "%.1f", $2 / 1024 }' "/proc/$1/status"; }

# Samples of every measured process: bench_mark NAME PID, then bench_sample
# start / bench_sample end (which also takes the peak RSS), then bench_table
# SECONDS and bench_ratio.
declare -A bench_pid bench_cpu0 bench_cpu1 bench_wake0 bench_wake1 bench_thr0 bench_thr1 bench_rss
bench_names=()
bench_mark() {
    bench_names+=("$1")
    bench_pid[$1]=$2
}
bench_sample() { # start | end
    local name pid
    for name in "${bench_names[@]}"; do
        pid=${bench_pid[$name]}
        kill -0 "$pid" 2>/dev/null || { echo "$name ($pid) is not running" >&2; exit 1; }
        if [ "$1" = start ]; then
            bench_cpu0[$name]=$(cpu_seconds "$pid") bench_wake0[$name]=$(wakeups "$pid")
            bench_thr0[$name]=$(threads "$pid")
        else
            bench_cpu1[$name]=$(cpu_seconds "$pid") bench_wake1[$name]=$(wakeups "$pid")
            bench_thr1[$name]=$(threads "$pid") bench_rss[$name]=$(peak_rss "$pid")
        fi
    done
}
bench_cpu() { awk -v a="${bench_cpu1[$1]}" -v b="${bench_cpu0[$1]}" 'BEGIN { printf "%.4f", a - b }'; }
# Wakeups in between, thread by thread: those of threads that ended in
# between are missing (Qt's idle pool threads, which hardly wake).
bench_wakeups() {
    awk -v a="${bench_wake0[$1]}" -v b="${bench_wake1[$1]}" 'BEGIN {
        n = split(a, s, " "); for (i = 1; i < n; i += 2) start[s[i]] = s[i + 1]
        n = split(b, e, " "); for (i = 1; i < n; i += 2) sum += e[i + 1] - start[e[i]]
        print sum + 0 }'
}
bench_table() { # SECONDS
    local name
    printf '%-30s %9s %12s %10s %9s %13s\n' program "CPU s" "% of a core" wakeups threads "peak RSS MiB"
    for name in "${bench_names[@]}"; do
        printf '%-30s %9s %12.4f %10s %9s %13s\n' "$name" "$(bench_cpu "$name")" \
            "$(awk -v c="$(bench_cpu "$name")" -v s="$1" 'BEGIN { print c * 100 / s }')" \
            "$(bench_wakeups "$name")" "${bench_thr0[$name]}→${bench_thr1[$name]}" \
            "${bench_rss[$name]}"
    done
}
bench_ratio() { # LABEL NAME NAME
    awk -v l="$1" -v a="$(bench_cpu "$2")" -v b="$(bench_cpu "$3")" \
        -v wa="$(bench_wakeups "$2")" -v wb="$(bench_wakeups "$3")" \
        -v ra="${bench_rss[$2]}" -v rb="${bench_rss[$3]}" \
        'BEGIN { printf "%-30s CPU %.2f   wakeups %.2f   peak RSS %.2f\n", l, (b > 0 ? a / b : 0), (wb > 0 ? wa / wb : 0), (rb > 0 ? ra / rb : 0) }'
}

# Starts the simulator as port 1 of a config directory: start_meter CONFIG LOG ARGS...
start_meter() {
    local config=$1 log=$2
    shift 2
    mkdir -p "$config/schallwarte/ports"
    python3 "$top/tools/meter_sim.py" --port-dir "$config/schallwarte/ports" --port 1 \
        --log "$log" "$@" >"$log.out" &
    pids+=($!)
    for _ in $(seq 100); do grep -q ready "$log.out" 2>/dev/null && return; sleep 0.05; done
    echo "meter simulator did not start" >&2
    exit 1
}
