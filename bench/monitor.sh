#!/usr/bin/env bash
# CPU seconds and peak RSS of schallwarte monitoring a meter (polling, not
# recording), side by side with sox's rec watching the same input for sound
# with its silence effect, the usual tool for sound-activated recording.
#   bench/monitor.sh [SECONDS] [BUILD-DIR]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build=$(cd "${2:-$top/build}" && pwd)
scratch=$(mktemp -d /tmp/schallwarte-bench-XXXXXX)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    [ -f "$scratch/services/pulse.pid" ] && "$top/tests/harness/services.sh" stop "$scratch/services"
    rm -rf "$scratch"
}
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ] || [ -z "${PULSE_SERVER:-}" ]; then
    "$top/tests/harness/services.sh" start "$scratch/services"
    . "$scratch/services/env"
fi

# CPU seconds of a running process, summed over its threads in nanoseconds
# (schedstat), finer than the 10 ms ticks of /proc/PID/stat; and peak RSS in MiB.
cpu_seconds() { cat /proc/"$1"/task/*/schedstat | awk '{ ns += $1 } END { printf "%.4f", ns / 1e9 }'; }
peak_rss() { awk '/VmHWM/ { printf "%.1f", $2 / 1024 }' "/proc/$1/status"; }

ports=$scratch/config/schallwarte/ports
mkdir -p "$ports" "$scratch/work"
python3 "$top/tools/meter_sim.py" --port-dir "$ports" --port 1 --constant 100 \
    --log "$scratch/meter.log" >"$scratch/meter.out" &
pids+=($!)
for _ in $(seq 100); do grep -q ready "$scratch/meter.out" 2>/dev/null && break; sleep 0.05; done

(cd "$scratch/work" && exec env XDG_CONFIG_HOME="$scratch/config" "$build/bin/schallwarte") \
    >/dev/null 2>&1 &
app=$!
pids+=($app)
# The threshold is above the 1 kHz sine, so rec only watches.
rec -q -t pulseaudio default -c 1 -r 48000 -b 16 "$scratch/rec.wav" silence 1 0.1 60% \
    >/dev/null 2>&1 &
rec=$!
pids+=($rec)

# Start-up (fonts, the window, the sound client) is left out: two seconds
# in, both are only watching.
sleep 2
app_start=$(cpu_seconds $app) rec_start=$(cpu_seconds $rec)
polls_start=$(wc -l <"$scratch/meter.log")
sleep "$seconds"
app_cpu=$(awk -v a="$(cpu_seconds $app)" -v b="$app_start" 'BEGIN { printf "%.4f", a - b }')
rec_cpu=$(awk -v a="$(cpu_seconds $rec)" -v b="$rec_start" 'BEGIN { printf "%.4f", a - b }')
app_rss=$(peak_rss $app) rec_rss=$(peak_rss $rec)
polls=$(($(wc -l <"$scratch/meter.log") - polls_start))

printf 'monitoring for %s s after a 2 s start (%s polls)\n' "$seconds" "$polls"
printf '%-28s %10s %12s %14s\n' program "CPU s" "% of a core" "peak RSS MiB"
for row in "schallwarte $app_cpu $app_rss" "rec-silence $rec_cpu $rec_rss"; do
    set -- $row
    printf '%-28s %10s %12.4f %14s\n' "$1" "$2" "$(awk -v c="$2" -v s="$seconds" 'BEGIN { print c * 100 / s }')" "$3"
done
awk -v a="$app_cpu" -v r="$rec_cpu" 'BEGIN { printf "CPU ratio schallwarte / rec: %.3f\n", (r > 0 ? a / r : 0) }'
