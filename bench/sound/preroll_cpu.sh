#!/usr/bin/env bash
# Monitoring with the pre-roll buffer filling, without and with the
# microphone meter, with a pre-roll of 1 s (the stream's own memory) and
# without pre-roll, side by side in one run, each
# against its own parecord of the same format; CPU and memory over time.
#   bench/sound/preroll_cpu.sh [BUILD_DIR] [--seconds N] [--pre-roll S]
# BUILD_DIR holds preroll_bench (default: build). Starts a private sound
# server when PULSE_SERVER is unset.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
[ $# -gt 0 ] && shift
bench=$(find "$build" -name preroll_bench -type f -perm -u+x | head -n1)
[ -n "$bench" ] || { echo "preroll_bench not found under $build" >&2; exit 1; }
seconds=180 preroll=30
while [ $# -gt 0 ]; do
    case $1 in
    --seconds) seconds=$2; shift 2 ;;
    --pre-roll) preroll=$2; shift 2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
    esac
done

top=$root
. "$root/bench/lib.sh"
bench_sound_setup
work=$scratch

run() {
    local name=$1; shift
    mkdir -p "$work/$name"
    (cd "$work/$name" && "$bench" --seconds "$seconds" "$@" >"$work/$name.out")
}
run off --pre-roll 0 &
run short --pre-roll 1 &
run preroll --pre-roll "$preroll" &
run meter --pre-roll "$preroll" --meter &
wait
for name in off short preroll meter; do cat "$work/$name.out"; echo; done
