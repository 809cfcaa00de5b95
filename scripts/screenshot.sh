#!/usr/bin/env bash
# Takes a picture of the main window as it runs against the meter simulator.
#   screenshot.sh [BINARY] [PNG]
# BINARY defaults to build/bin/schallwarte, PNG to docs/schallwarte.png.
# Builds nothing. Uses $DISPLAY when set, else a private Xvfb.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
binary=$(realpath "${1:-$top/build/bin/schallwarte}")
png=$(realpath -m "${2:-$top/docs/schallwarte.png}")
[ -x "$binary" ] || { echo "no program at $binary (build it first)" >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

wait_for() { # tries, then the command
    local tries=$1
    shift
    for _ in $(seq "$tries"); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    return 1
}

start_display() {
    local n
    for n in $(seq 90 140); do
        [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break
    done
    Xvfb ":$n" -noreset -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 </dev/null &
    pids+=($!)
    export DISPLAY=":$n"
    wait_for 100 xdpyinfo || { echo "Xvfb did not start" >&2; exit 1; }
}

# COM1 goes to the simulator, which reads a steady 214 (82 dB(A)), so the
# port opens and no message box covers the window.
start_meter() {
    local ports="$XDG_CONFIG_HOME/schallwarte/ports"
    mkdir -p "$ports"
    if [ ! -f "$top/tools/meter_sim.py" ]; then
        echo "no meter simulator: the picture will show the port message" >&2
        return
    fi
    python3 "$top/tools/meter_sim.py" --port-dir "$ports" --port 1 --constant 214 \
        >"$work/meter.out" 2>"$work/meter.err" &
    pids+=($!)
    wait_for 100 grep -q '^ready ' "$work/meter.out" ||
        { echo "meter simulator not ready" >&2; cat "$work/meter.err" >&2; exit 1; }
}

[ -n "${DISPLAY:-}" ] || start_display
export XDG_CONFIG_HOME="$work/config"
start_meter

# In the scratch directory, so that a recording lands there.
(cd "$work" && exec "$binary") >"$work/program.log" 2>&1 &
program=$!
pids+=("$program")

window=""
for _ in $(seq 100); do
    window=$(xdotool search --onlyvisible --name '^Schallwarte' 2>/dev/null | head -n1) || true
    [ -n "$window" ] && break
    sleep 0.1
done
[ -n "$window" ] || { echo "no window appeared" >&2; cat "$work/program.log" >&2; exit 1; }

# One tick puts the level up; the third would start a recording and change the title.
sleep 0.8
mkdir -p "$(dirname "$png")"
/usr/bin/import -window "$window" "$png"
kill -TERM "$program"
wait "$program" || true
echo "$png"
