#!/usr/bin/env bash
# The microphone meter with the measurement engine against parecord on the
# same input, side by side in one run: whole-process CPU (each process's CPU
# clock, from 2 s after all started, for SECONDS), beside the same meter
# without the engine; then the engine alone per second of audio, and the
# weighting filters' error against the analog curves.
#   bench/measurement/engine_cpu.sh [BUILD_DIR] [SECONDS]
# BUILD_DIR holds bin/engine_bench (default: build); SECONDS default 120.
# Starts a private sound server when PULSE_SERVER is unset.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
seconds=${2:-120}
bench=$build/bin/engine_bench
[ -x "$bench" ] || { echo "engine_bench not found under $build" >&2; exit 1; }

top=$root
. "$root/bench/lib.sh"
bench_sound_setup
cd "$scratch"

parecord --format=s16le --rate=48000 --channels=1 --file-format=wav --latency-msec=20 short.wav &
pids+=($!)
bench_mark "parecord --latency-msec=20" $!
parecord --format=s16le --rate=48000 --channels=1 --file-format=wav plain.wav &
pids+=($!)
bench_mark "parecord (default fragments)" $!
"$bench" --live --no-engine >alone.out &
pids+=($!)
bench_mark "meter alone" $!
"$bench" --live >engine.out &
pids+=($!)
bench_mark "meter and engine" $!
for _ in $(seq 100); do
    grep -q ready alone.out 2>/dev/null && grep -q ready engine.out 2>/dev/null && break
    sleep 0.05
done
sleep 2
bench_sample start
sleep "$seconds"
bench_sample end
for name in "meter alone" "meter and engine"; do kill -INT "${bench_pid[$name]}"; done
wait "${bench_pid[meter alone]}" "${bench_pid[meter and engine]}" || true

echo "$seconds s of s16le 48000 Hz mono from the default input, all at once"
bench_table "$seconds"
bench_ratio "meter and engine / parecord 20 ms" "meter and engine" "parecord --latency-msec=20"
bench_ratio "meter and engine / parecord" "meter and engine" "parecord (default fragments)"
bench_ratio "meter and engine / meter alone" "meter and engine" "meter alone"
grep -h polls alone.out engine.out
echo
"$bench" --offline --seconds 600
echo
"$bench" --weightings
