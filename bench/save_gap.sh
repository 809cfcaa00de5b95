#!/usr/bin/env bash
# The longest gap between two polls while recordings are saved, without and
# then with heavy disk load on the recordings' own file system, in one run:
# parallel dd writers with oflag=sync, then parallel dd writers that fill the
# page cache with dirty pages (under which an fsync waits longest). The meter reads 82 dB(A) for four
# readings and 25 dB(A) for four in turn, so the trigger starts and saves a
# recording every four seconds; the meter simulator notes when each poll
# came. The tick is 500 ms, so a gap is 500 ms plus whatever held the tick.
#   bench/save_gap.sh [SECONDS-EACH] [BUILD-DIR] [WRITERS]
# The recordings go to a directory under /var/tmp (not a tmpfs: fsync must
# reach a disk).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build=$(cd "${2:-$top/build}" && pwd)
writers=${3:-4}
. "$top/bench/lib.sh"
bench_setup

work=$(mktemp -d /var/tmp/schallwarte-save-gap-XXXXXX)
cleanup_work() { rm -rf "$work" "$polls"; bench_cleanup; }
trap cleanup_work EXIT
[ "$(stat -f -c %T "$work")" != tmpfs ] || { echo "$work is on a tmpfs" >&2; exit 1; }

# The simulator's log on a tmpfs: under dirty pages its own writes would be
# throttled and show as gaps between polls that the program did not make.
polls=$(mktemp -d /dev/shm/schallwarte-polls-XXXXXX)
start_meter "$scratch/config" "$polls/meter.log" --script 214:4,100:4 --loop
(cd "$work" && exec env XDG_CONFIG_HOME="$scratch/config" "$build/bin/schallwarte") \
    >"$scratch/program.log" 2>&1 &
program=$!
pids+=("$program")

now() { date +%s.%N; }
# Polls are the simulator's received bytes; their times between two marks.
gaps_between() { # FROM TO
    python3 - "$polls/meter.log" "$1" "$2" <<'PY'
import json, sys
log, start, end = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
times = [json.loads(line)["t"] for line in open(log)]
times = [t for t in times if start <= t <= end]
gaps = sorted(b - a for a, b in zip(times, times[1:]))
if not gaps:
    print("no polls")
    sys.exit()
p99 = gaps[min(len(gaps) - 1, int(len(gaps) * 0.99))]
print(f"{len(times):5d} polls   median gap {gaps[len(gaps) // 2] * 1000:6.0f} ms   "
      f"p99 {p99 * 1000:6.0f} ms   longest {gaps[-1] * 1000:6.0f} ms")
PY
}
saved() { find "$work" -maxdepth 1 -name 'Laerm-*.wav' | wc -l; }
# The anchor: what a tick would wait for if it synced a saved recording
# itself, as long as the phase lasts: a 4 s recording's worth (384 kB)
# written and synced, every 4 s; the longest and the median of those syncs.
sync_probe() { # SECONDS
    python3 - "$work/probe.wav" "$1" <<'PY'
import os, sys, time
path, seconds = sys.argv[1], float(sys.argv[2])
took, end = [], time.time() + seconds
while time.time() < end:
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    os.write(fd, b"\0" * 384000)
    start = time.time()
    os.fsync(fd)
    took.append(time.time() - start)
    os.close(fd)
    time.sleep(max(0, 4 - took[-1]))
took.sort()
print(f"{len(took)} syncs of 384 kB: median {took[len(took) // 2] * 1000:.0f} ms, "
      f"longest {took[-1] * 1000:.0f} ms")
PY
}

# Writers on the same file system until stopped: load_phase NAME DD-FLAGS...
load_phase() {
    local name=$1 load=() from to before took
    shift
    for i in $(seq "$writers"); do
        (while :; do
            dd if=/dev/zero of="$work/load-$i" bs=1M count=512 "$@" 2>/dev/null &
            echo $! >"$scratch/dd-$i.pid"
            wait $! || exit 0
        done) &
        load+=($!)
        pids+=($!)
    done
    sleep 2
    from=$(now)
    before=$(saved)
    local faults0 faults1
    faults0=$(awk '{print $12}' "/proc/$program/stat")
    took=$(sync_probe "$seconds")
    faults1=$(awk '{print $12}' "/proc/$program/stat")
    to=$(now)
    for i in $(seq "$writers"); do
        kill "${load[$((i - 1))]}" 2>/dev/null || true
        kill "$(cat "$scratch/dd-$i.pid")" 2>/dev/null || true
    done
    wait "${load[@]}" 2>/dev/null || true
    rm -f "$work"/load-*
    sync
    printf '%-34s %3s saves  ' "$name" "$(($(saved) - before))"
    gaps_between "$from" "$to"
    printf '%-34s %s\n' "  meanwhile, the anchor:" "$took"
    printf '%-34s %s\n' "  the program's major page faults:" "$((faults1 - faults0))"
}
sleep 3 # the window is up and polling
printf 'polls while recordings are saved, %s s each (the tick is 500 ms)\n' "$seconds"
quiet_from=$(now)
quiet_saved=$(saved)
quiet_sync=$(sync_probe "$seconds")
quiet_to=$(now)
printf '%-34s %3s saves  ' "no disk load" "$(($(saved) - quiet_saved))"
gaps_between "$quiet_from" "$quiet_to"
printf '%-34s %s\n' "  meanwhile, the anchor:" "$quiet_sync"
[ -n "${ONLY_DIRTY:-}" ] || load_phase "$writers dd writers, oflag=sync" oflag=sync
load_phase "$writers dd writers, dirty pages" conv=notrunc

kill -TERM "$program"
wait "$program" 2>/dev/null || true


