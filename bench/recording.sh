#!/usr/bin/env bash
# What recording costs the program as a whole (window, poll, recorder),
# side by side in one run with parecord writing the same format (s16le,
# 48 kHz, mono WAV) from the same input. The meter reads 82 and 85 dB(A) in
# turn, above the threshold, so the trigger holds one recording open and the
# level field repaints each tick. CPU is the whole process's (threads that
# ended included); wakeups are the voluntary context switches of its threads.
#   bench/recording.sh [SECONDS] [BUILD-DIR]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build=$(cd "${2:-$top/build}" && pwd)
. "$top/bench/lib.sh"
bench_setup

mkdir -p "$scratch/work"
start_meter "$scratch/config" "$scratch/meter.log" --script 214:1,220:1 --loop
(cd "$scratch/work" && exec env XDG_CONFIG_HOME="$scratch/config" "$build/bin/schallwarte") \
    >/dev/null 2>&1 &
program=$!
pids+=("$program")
for _ in $(seq 100); do
    compgen -G "$scratch/work/.Laerm-capture-*.wav" >/dev/null && break
    sleep 0.1
done
compgen -G "$scratch/work/.Laerm-capture-*.wav" >/dev/null ||
    { echo "the program did not start recording" >&2; exit 1; }
parecord --format=s16le --rate=48000 --channels=1 --file-format=wav "$scratch/parecord.wav" \
    >/dev/null 2>&1 &
parecord=$!
pids+=("$parecord")
bench_mark "schallwarte recording" $program
bench_mark "parecord" $parecord

# Both have been recording for two seconds when the measurement begins.
sleep 2
bench_sample start
sleep "$seconds"
bench_sample end

# parecord writes its header's sizes on SIGINT; the program saves on SIGTERM.
kill -INT $parecord
kill -TERM $program
wait $parecord $program 2>/dev/null || true
saved=$(ls "$scratch/work"/Laerm-*.wav 2>/dev/null | head -n1)
seconds_in() { sox --i -D "$1" 2>/dev/null || echo none; }

printf 'recording for %s s, two seconds into the recording, side by side\n' "$seconds"
bench_table "$seconds"
bench_ratio "schallwarte / parecord" "schallwarte recording" parecord
printf 'seconds in the files: schallwarte %s, parecord %s\n' "$(seconds_in "$saved")" \
    "$(seconds_in "$scratch/parecord.wav")"
