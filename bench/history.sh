#!/usr/bin/env bash
# What the history window "Verlauf" costs: two copies of schallwarte side by
# side on the same varying meter readings, one with the window closed and one
# with it open (following every tick), CPU seconds and peak RSS of each; then
# history_cost: one reading appended to a full day against a bare deque, and
# one redraw of the plot per range over a full day against filling its image.
#   bench/history.sh [SECONDS] [BUILD-DIR]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-120}
build=$(cd "${2:-$top/build}" && pwd)
. "$top/bench/lib.sh"
bench_setup

# Levels wandering between 25 and 75 dB(A), under the threshold, so neither
# copy records; now and then the meter gives no answer.
python3 - "$scratch/levels.txt" $((seconds * 2 + 200)) <<'PY'
import random, sys
random.seed(1)
with open(sys.argv[1], "w") as f:
    for _ in range(int(sys.argv[2])):
        f.write("- 1\n" if random.random() < 0.02 else f"{random.randint(100, 200)} 1\n")
PY

# start_copy NAME: a meter and a program of its own; sets app.
start_copy() {
    local dir=$scratch/$1
    mkdir -p "$dir/config/schallwarte/ports" "$dir/work"
    python3 "$top/tools/meter_sim.py" --port-dir "$dir/config/schallwarte/ports" --port 1 \
        --file "$scratch/levels.txt" --log "$dir/meter.log" >"$dir/meter.out" &
    pids+=($!)
    for _ in $(seq 100); do grep -q ready "$dir/meter.out" 2>/dev/null && break; sleep 0.05; done
    (cd "$dir/work" && exec env XDG_CONFIG_HOME="$dir/config" "$build/bin/schallwarte") \
        >/dev/null 2>&1 &
    app=$!
    pids+=($app)
}

# The main window of a process once it is on screen.
main_window() {
    for _ in $(seq 100); do
        for w in $(xdotool search --pid "$1" --name '^Schallwarte' 2>/dev/null); do
            xwininfo -id "$w" | grep -q IsViewable && { echo "$w"; return; }
        done
        sleep 0.05
    done
    echo "no window for $1" >&2
    exit 1
}

# The open copy first: its history window opens over its own main window,
# and the closed copy's main window then comes up on top of both.
start_copy open
open_app=$app
window=$(main_window $open_app)
xdotool mousemove --window "$window" 60 30 click 1 key ctrl+h
for _ in $(seq 100); do xdotool search --pid $open_app --name '^Verlauf$' >/dev/null && break; sleep 0.05; done
xdotool search --pid $open_app --name '^Verlauf$' >/dev/null || { echo "Verlauf did not open" >&2; exit 1; }
start_copy closed
closed_app=$app
main_window $closed_app >/dev/null

sleep 3
open_start=$(cpu_seconds $open_app) closed_start=$(cpu_seconds $closed_app)
sleep "$seconds"
open_cpu=$(awk -v a="$(cpu_seconds $open_app)" -v b="$open_start" 'BEGIN { printf "%.4f", a - b }')
closed_cpu=$(awk -v a="$(cpu_seconds $closed_app)" -v b="$closed_start" 'BEGIN { printf "%.4f", a - b }')
polls() { wc -l <"$scratch/$1/meter.log"; }

printf 'side by side for %s s after a 3 s start\n' "$seconds"
printf '%-34s %8s %10s %12s %14s\n' schallwarte polls "CPU s" "% of a core" "peak RSS MiB"
for row in "Verlauf_closed $(polls closed) $closed_cpu $(peak_rss $closed_app)" \
    "Verlauf_open_(10_Minuten) $(polls open) $open_cpu $(peak_rss $open_app)"; do
    set -- $row
    printf '%-34s %8s %10s %12.4f %14s\n' "${1//_/ }" "$2" "$3" \
        "$(awk -v c="$3" -v s="$seconds" 'BEGIN { print c * 100 / s }')" "$4"
done
awk -v o="$open_cpu" -v c="$closed_cpu" 'BEGIN { printf "CPU ratio open / closed: %.2f\n", (c > 0 ? o / c : 0) }'
echo
QT_QPA_PLATFORM=offscreen "$build/bin/history_cost" 2>/dev/null
