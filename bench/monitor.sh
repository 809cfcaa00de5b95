#!/usr/bin/env bash
# What monitoring a meter costs (polling, not recording), side by side in one
# run with its floor and with the alternatives:
#   schallwarte                  the meter's reading changes every poll (25 and
#                                27 dB(A)), so the level field repaints each tick
#   schallwarte, constant        the meter answers one value: nothing repaints
#   floor: Qt window             bench/window/floor_window: a Qt window whose one
#                                line edit changes twice a second, nothing else
#   rec-silence                  sox's rec watching the input for sound with its
#                                silence effect, the usual tool for sound-activated
#                                recording
# CPU is the whole process's (threads that ended included); wakeups are the
# voluntary context switches of its threads.
#   bench/monitor.sh [SECONDS] [BUILD-DIR]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build=$(cd "${2:-$top/build}" && pwd)
. "$top/bench/lib.sh"
bench_setup
[ -x "$build/bin/floor_window" ] || { echo "no $build/bin/floor_window (build first)" >&2; exit 1; }

# A copy of the program in its own directory, port 1 its own simulator.
start_program() { # NAME METER-ARGS...
    local name=$1
    shift
    mkdir -p "$scratch/$name/work"
    start_meter "$scratch/$name/config" "$scratch/$name/meter.log" "$@"
    (cd "$scratch/$name/work" && exec env XDG_CONFIG_HOME="$scratch/$name/config" \
        "$build/bin/schallwarte") >/dev/null 2>&1 &
    pids+=($!)
}

# Both readings stay below the threshold: no recording starts.
start_program changing --script 100:1,104:1 --loop
bench_mark "schallwarte" "${pids[-1]}"
start_program constant --constant 100
bench_mark "schallwarte, constant reading" "${pids[-1]}"
"$build/bin/floor_window" >/dev/null 2>&1 &
pids+=($!)
bench_mark "floor: Qt window" $!
# The threshold is above the 1 kHz sine, so rec only watches.
rec -q -t pulseaudio default -c 1 -r 48000 -b 16 "$scratch/rec.wav" silence 1 0.1 60% \
    >/dev/null 2>&1 &
pids+=($!)
bench_mark "rec-silence" $!

# Start-up (fonts, the window, the sound client) is left out: two seconds
# in, all of them are only watching.
sleep 2
bench_sample start
polls_start=$(wc -l <"$scratch/changing/meter.log")
sleep "$seconds"
bench_sample end
polls=$(($(wc -l <"$scratch/changing/meter.log") - polls_start))

printf 'monitoring for %s s after a 2 s start (%s polls), side by side\n' "$seconds" "$polls"
bench_table "$seconds"
bench_ratio "schallwarte / floor" "schallwarte" "floor: Qt window"
bench_ratio "schallwarte / constant" "schallwarte" "schallwarte, constant reading"
bench_ratio "schallwarte / rec-silence" "schallwarte" "rec-silence"
