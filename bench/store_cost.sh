#!/usr/bin/env bash
# What keeping the record costs while monitoring: CPU seconds and peak RSS of
# schallwarte with its database, side by side in the same run with a second
# copy started with SCHALLWARTE_NO_STORE=1 (no database), each polling a
# meter simulator of its own in a working directory of its own.
#   bench/store_cost.sh [SECONDS] [BUILD-DIR]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build=$(cd "${2:-$top/build}" && pwd)
. "$top/bench/lib.sh"
bench_setup

# start NAME [ENV...]: a meter and a program; sets $started to the program's pid.
start() {
    local name=$1
    shift
    local ports=$scratch/$name/config/schallwarte/ports
    mkdir -p "$ports" "$scratch/$name/work"
    python3 "$top/tools/meter_sim.py" --port-dir "$ports" --port 1 --constant 100 \
        --log "$scratch/$name/meter.log" >"$scratch/$name/meter.out" &
    pids+=($!)
    for _ in $(seq 100); do grep -q ready "$scratch/$name/meter.out" 2>/dev/null && break; sleep 0.05; done
    (cd "$scratch/$name/work" &&
        exec env XDG_CONFIG_HOME="$scratch/$name/config" "$@" "$build/bin/schallwarte") \
        >/dev/null 2>"$scratch/$name/stderr" &
    started=$!
    pids+=($started)
}

start with
with=$started
start without SCHALLWARTE_NO_STORE=1
without=$started
start unchained SCHALLWARTE_NO_CHAIN=1
unchained=$started

sleep 2 # start-up left out
with_start=$(cpu_seconds $with) without_start=$(cpu_seconds $without)
unchained_start=$(cpu_seconds $unchained)
sleep "$seconds"
with_cpu=$(awk -v a="$(cpu_seconds $with)" -v b="$with_start" 'BEGIN { printf "%.4f", a - b }')
without_cpu=$(awk -v a="$(cpu_seconds $without)" -v b="$without_start" 'BEGIN { printf "%.4f", a - b }')
unchained_cpu=$(awk -v a="$(cpu_seconds $unchained)" -v b="$unchained_start" 'BEGIN { printf "%.4f", a - b }')
with_rss=$(peak_rss $with) without_rss=$(peak_rss $without) unchained_rss=$(peak_rss $unchained)
readings=$(sqlite3 "$scratch/with/work/schallwarte.db" "SELECT count(*) FROM readings")

printf 'monitoring for %s s after a 2 s start; %s readings in the database\n' "$seconds" "$readings"
printf '%-28s %10s %12s %14s\n' program "CPU s" "% of a core" "peak RSS MiB"
for row in "with-the-record $with_cpu $with_rss" "record-without-chain $unchained_cpu $unchained_rss" \
    "without(SCHALLWARTE_NO_STORE) $without_cpu $without_rss"; do
    set -- $row
    printf '%-28s %10s %12.4f %14s\n' "$1" "$2" "$(awk -v c="$2" -v s="$seconds" 'BEGIN { print c * 100 / s }')" "$3"
done
awk -v a="$with_cpu" -v r="$without_cpu" 'BEGIN { printf "CPU ratio with / without: %.3f\n", (r > 0 ? a / r : 0) }'
# The chain's share of what the record costs: (with - unchained) / (unchained - without).
awk -v a="$with_cpu" -v u="$unchained_cpu" -v r="$without_cpu" 'BEGIN {
    printf "the record: %.4f s, of which the chain: %.4f s (%.1f %% of the record without it)\n",
        a - r, a - u, (u > r ? (a - u) * 100 / (u - r) : 0) }'
