#!/usr/bin/env bash
# CPU seconds and memory of the microphone meter against parecord, capturing
# the same format at the same time; then the A-weighting filter's error.
#   bench/meters/meter_cpu.sh [BUILD_DIR] [--seconds N]
# BUILD_DIR holds bin/meter_bench (default: build). Starts a private sound
# server when PULSE_SERVER is unset.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
[ $# -gt 0 ] && shift
bench=$build/bin/meter_bench
[ -x "$bench" ] || bench=$(find "$build" -name meter_bench -type f -perm -u+x | head -n1)
[ -n "$bench" ] || { echo "meter_bench not found under $build" >&2; exit 1; }

top=$root
. "$root/bench/lib.sh"
bench_sound_setup
work=$scratch

cd "$work"
"$bench" "$@"
"$(dirname "$bench")/engine_bench" --weightings
