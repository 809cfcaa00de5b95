#!/usr/bin/env bash
# Starts or stops the services the tests need: a private sound server and a
# virtual X display.
#   services.sh start DIR [KIND]       writes DIR/env (source it) and the process ids
#   services.sh stop DIR               stops both by their process ids
#   services.sh sound-only DIR [KIND]  just the sound server (for a second server)
# KIND is the sound server's (SCHALLWARTE_SOUND_SERVER when not given):
#   busy     (the default) its default input carries a 1 kHz sine and is
#            kept busy by loopbacks, so it is never suspended
#   plain    a null sink whose monitor is the default input, suspended while
#            idle (module-suspend-on-idle), no loopbacks: what a desktop's
#            input does when nothing records
#   default  the server as "pulseaudio --start" starts it with the system's
#            own configuration (as scripts/run.sh does), private to DIR
#   pipewire PipeWire's own (pipewire, wireplumber on a session bus of its
#            own, pipewire-pulse) with its dummy output, where installed
# With plain and default the input is silent until something plays into the
# default sink.
set -euo pipefail

cmd=${1:?start|stop}
dir=$(mkdir -p "${2:?directory}" && cd "$2" && pwd)
kind=${3:-${SCHALLWARTE_SOUND_SERVER:-busy}}
case "$kind" in
busy | plain | default | pipewire) ;;
*)
    echo "services.sh: unknown sound server kind: $kind (busy, plain, default or pipewire)" >&2
    exit 2
    ;;
esac

wait_for_sound() {
    for _ in $(seq 100); do
        pactl info >/dev/null 2>&1 && return 0
        sleep 0.05
    done
    echo "sound server did not start" >&2
    cat "$1" >&2
    exit 1
}

start_sound() {
    local run="$dir/pulse"
    mkdir -p "$run/home" "$run/runtime"
    chmod 700 "$run/runtime"
    if [ "$kind" = default ]; then
        start_default_sound "$run"
        return
    fi
    if [ "$kind" = pipewire ]; then
        start_pipewire "$run"
        return
    fi
    if [ "$kind" = plain ]; then
        cat >"$run/default.pa" <<PA
load-module module-null-sink sink_name=speaker
set-default-sink speaker
set-default-source speaker.monitor
load-module module-suspend-on-idle timeout=1
load-module module-native-protocol-unix auth-anonymous=1 socket=$run/native
PA
    else
        cat >"$run/default.pa" <<PA
load-module module-null-sink sink_name=speaker
set-default-sink speaker
load-module module-null-sink sink_name=micsink
load-module module-sine sink=micsink frequency=1000
load-module module-remap-source source_name=mic master=micsink.monitor
set-default-source mic
load-module module-null-sink sink_name=keepalive
load-module module-loopback source=mic sink=keepalive latency_msec=40
load-module module-loopback source=speaker.monitor sink=keepalive latency_msec=40
load-module module-native-protocol-unix auth-anonymous=1 socket=$run/native
PA
    fi
    HOME="$run/home" XDG_RUNTIME_DIR="$run/runtime" \
        setsid pulseaudio --daemonize=no --exit-idle-time=-1 --disallow-exit -n \
        -F "$run/default.pa" --use-pid-file=no >"$run/log" 2>&1 </dev/null &
    echo $! >"$dir/pulse.pid"
    export PULSE_SERVER="unix:$run/native"
    wait_for_sound "$run/log"
    if [ "$kind" = busy ]; then
        # The null sinks start with long blocks; let the loopbacks settle them.
        sleep 2.2
    else
        # Let the idle input be suspended before the first test.
        sleep 1.5
    fi
    echo "export PULSE_SERVER=$PULSE_SERVER" >>"$dir/env"
}

# As scripts/run.sh starts one where none answers: the system's default.pa,
# its own daemon; only HOME and the runtime directory are ours.
start_default_sound() {
    local run=$1
    HOME="$run/home" XDG_RUNTIME_DIR="$run/runtime" PULSE_SERVER= \
        pulseaudio --start --exit-idle-time=-1 --log-target=file:"$run/log" </dev/null ||
        { echo "sound server did not start" >&2; cat "$run/log" >&2; exit 1; }
    export PULSE_SERVER="unix:$run/runtime/pulse/native"
    wait_for_sound "$run/log"
    cat "$run/runtime/pulse/pid" >"$dir/pulse.pid"
    # module-suspend-on-idle waits 5 s before it suspends the idle input.
    sleep 5.5
    echo "export PULSE_SERVER=$PULSE_SERVER" >>"$dir/env"
}

start_pipewire() {
    local run=$1 address
    for tool in pipewire wireplumber pipewire-pulse dbus-daemon; do
        command -v "$tool" >/dev/null || { echo "services.sh: no $tool here" >&2; exit 77; }
    done
    address=$(HOME="$run/home" setsid dbus-daemon --session --fork --print-address=1 \
        --print-pid=3 --address="unix:path=$run/bus" 3>"$dir/bus.pid" </dev/null)
    local each
    for each in pipewire wireplumber pipewire-pulse; do
        HOME="$run/home" XDG_RUNTIME_DIR="$run/runtime" DBUS_SESSION_BUS_ADDRESS="$address" \
            PULSE_SERVER= DISPLAY= setsid "$each" >"$run/$each.log" 2>&1 </dev/null &
        echo $! >"$dir/$each.pid"
        [ "$each" != pipewire ] || sleep 0.3
    done
    cp "$dir/pipewire-pulse.pid" "$dir/pulse.pid"
    export PULSE_SERVER="unix:$run/runtime/pulse/native"
    wait_for_sound "$run/pipewire-pulse.log"
    for _ in $(seq 100); do
        pactl get-default-source 2>/dev/null | grep -q monitor && break
        sleep 0.05
    done
    sleep 1.5 # the idle dummy output suspended
    echo "export PULSE_SERVER=$PULSE_SERVER" >>"$dir/env"
}

start_display() {
    # Xvfb picks a free display itself and writes its number to the given
    # descriptor, so several test runs can start side by side. Without
    # -noreset it resets whenever its last client leaves, and refuses the
    # clients that connect meanwhile (a window then finds "no display").
    rm -f "$dir/display"
    setsid Xvfb -displayfd 3 -noreset -screen 0 1024x768x24 -nolisten tcp 3>"$dir/display" \
        >"$dir/xvfb.log" 2>&1 </dev/null &
    echo $! >"$dir/xvfb.pid"
    local n=
    for _ in $(seq 100); do
        n=$(tr -dc 0-9 <"$dir/display" 2>/dev/null || true)
        [ -n "$n" ] && xdpyinfo -display ":$n" >/dev/null 2>&1 && break
        sleep 0.05
    done
    [ -n "$n" ] && xdpyinfo -display ":$n" >/dev/null 2>&1 || { echo "Xvfb did not start" >&2; exit 1; }
    echo "export DISPLAY=:$n" >>"$dir/env"
}

stop_pid() {
    local file="$dir/$1.pid"
    [ -f "$file" ] || return 0
    local pid
    pid=$(cat "$file")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
    done
    kill -9 "$pid" 2>/dev/null || true
    rm -f "$file"
}

case "$cmd" in
start)
    # The tests read the program's English texts; a test of the German ones
    # sets its own locale.
    echo "export LC_ALL=C.UTF-8" >"$dir/env"
    start_sound
    start_display
    ;;
sound-only)
    echo "export LC_ALL=C.UTF-8" >"$dir/env"
    start_sound
    ;;
stop)
    stop_pid xvfb
    stop_pid pulse
    for each in pipewire-pulse wireplumber pipewire bus; do stop_pid "$each"; done
    ;;
*)
    echo "usage: $0 start|sound-only DIR [busy|plain|default], or $0 stop DIR" >&2
    exit 2
    ;;
esac
