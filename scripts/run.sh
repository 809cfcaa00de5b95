#!/usr/bin/env bash
# Installs what building and running need (no test tools), builds the program,
# and starts Schallwarte in the current directory (recordings land in the
# working directory). It says in a few lines what it does; the full output of
# the install and the build goes to BUILD/run.log.
#   run.sh [--dry-run]
# Where port 1 names no device, the meter simulator plays a short demo as
# port 1 while the program runs. Where no sound server answers, one is
# started for the session (PulseAudio, installed then if the machine has no
# sound server at all). --dry-run installs, builds and starts nothing and
# says what it would do (it needs an earlier build's port_device).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${SCHALLWARTE_BUILD:-$top/build}

# Two readings a second: quiet for 5 s, loud (82 dB(A)) for 3 s, quiet again;
# the third loud reading starts Laerm-N.wav, the third quiet one saves it.
demo_script=100:10,214:6,100:1

dry_run=0
case "${1:-}" in
--dry-run) dry_run=1 ;;
"") ;;
*)
    echo "usage: run.sh [--dry-run]" >&2
    exit 2
    ;;
esac

work=""
simulator=""
started_sound_server=0
cleanup() {
    if [ -n "$simulator" ]; then
        # It puts back whatever port 1 was before.
        kill -TERM "$simulator" 2>/dev/null || true
        wait "$simulator" 2>/dev/null || true
        echo "run.sh: meter simulator stopped"
    fi
    if [ "$started_sound_server" -eq 1 ]; then
        pulseaudio --kill 2>/dev/null || true
        echo "run.sh: sound server stopped"
    fi
    [ -z "$work" ] || rm -rf "$work"
}
trap cleanup EXIT

# The device port 1 is, by the program's own lookup; empty when none (a
# leftover link whose device is gone counts as none).
port1_device() {
    local device
    device=$("$build/bin/port_device" 1) || return 0
    [ -e "$device" ] && echo "$device"
    return 0
}

start_demo_meter() {
    local ports
    ports=$("$build/bin/port_device" --dir) ||
        { echo "run.sh: no port directory (set HOME or XDG_CONFIG_HOME)" >&2; return 1; }
    echo "run.sh: port 1 names no device: the meter simulator stands in as port 1 ($ports/com1)"
    echo "run.sh:   with a demo: quiet, 82 dB(A) for 3 s after 5 s, quiet again. The loud stretch"
    echo "run.sh:   is recorded and saved as Laerm-N.wav in $PWD. The simulator stops when Schallwarte ends."
    [ "$dry_run" -eq 0 ] || return 0
    work=$(mktemp -d)
    python3 "$top/tools/meter_sim.py" --port-dir "$ports" --port 1 --script "$demo_script" \
        >"$work/meter.out" 2>"$work/meter.err" &
    simulator=$!
    for _ in $(seq 100); do
        grep -q '^ready ' "$work/meter.out" && return 0
        kill -0 "$simulator" 2>/dev/null || break
        sleep 0.05
    done
    echo "run.sh: the meter simulator did not start:" >&2
    cat "$work/meter.err" >&2
    return 1
}

sound_server_answers() {
    pactl info >/dev/null 2>&1
}

# A server started by hand without --exit-idle-time=-1 leaves after 20 s
# with nothing to play or record, before the first loud stretch.
ensure_sound_server() {
    local start=(pulseaudio --start --exit-idle-time=-1)
    if sound_server_answers; then
        echo "run.sh: sound server: $(pactl info 2>/dev/null | sed -n 's/^Server Name: //p')"
        return
    fi
    if [ "$dry_run" -eq 1 ]; then
        echo "run.sh: no sound server answers: would start one for this session (${start[*]})"
        return
    fi
    # Only where the machine has no sound server of its own installed.
    if ! command -v pulseaudio >/dev/null && ! command -v pipewire-pulse >/dev/null; then
        echo "run.sh: no sound server is installed: installing PulseAudio (log: $log)"
        quietly install_packages pulseaudio || true
    fi
    if command -v pulseaudio >/dev/null && "${start[@]}" 2>/dev/null && sound_server_answers; then
        started_sound_server=1
        echo "run.sh: no sound server answered, so one runs for this session (${start[*]});"
        echo "run.sh:   it stops when Schallwarte ends."
        return
    fi
    echo "run.sh: no sound server answers, and none could be started: recordings will make no file." >&2
    echo "run.sh:   Start one that stays up with: ${start[*]}" >&2
}

log=$build/run.log
# The command's output into the log; on failure its last lines, and where the rest is.
quietly() {
    if ! "$@" >>"$log" 2>&1; then
        echo "run.sh: failed: $*; the last lines of $log:" >&2
        tail -n 15 "$log" >&2
        return 1
    fi
}
install_packages() {
    local as_root=()
    [ "$(id -u)" -eq 0 ] || as_root=(sudo)
    "${as_root[@]}" apt-get update -qq
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y -qq --no-install-recommends "$@"
}

if [ "$dry_run" -eq 0 ]; then
    mkdir -p "$build"
    : >"$log"
    missing=()
    for p in $("$top/scripts/install-deps.sh" run --list); do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "run.sh: installing ${#missing[@]} packages for building and running (log: $log)"
        quietly "$top/scripts/install-deps.sh" run
    fi
    echo "run.sh: building into $build (log: $log)"
    # The tests stay out of a build made here; one the test command made keeps them.
    options=()
    [ -f "$build/CMakeCache.txt" ] || options=(-DSCHALLWARTE_TESTS=OFF)
    quietly cmake -S "$top" -B "$build" "${options[@]}"
    quietly cmake --build "$build" -j"$(nproc)" --target schallwarte port_device
fi

[ -x "$build/bin/port_device" ] || { echo "run.sh: no $build/bin/port_device (build first)" >&2; exit 1; }
device=$(port1_device)
if [ -n "$device" ]; then
    echo "run.sh: port 1 is $device"
else
    start_demo_meter
fi
ensure_sound_server

[ "$dry_run" -eq 0 ] || exit 0
echo "run.sh: starting $build/bin/schallwarte in $PWD"
if [ -z "$simulator" ] && [ "$started_sound_server" -eq 0 ]; then
    exec "$build/bin/schallwarte"
fi
status=0
"$build/bin/schallwarte" || status=$?
exit "$status"
