#!/usr/bin/env bash
# Runs inside the installed system: the installed program against the
# installed meter simulator, with a loud stretch that must leave a recording.
set -euo pipefail
fail() { echo "FAIL: $*" >&2; exit 1; }

smoke=$(mktemp -d)
ports=$smoke/config/schallwarte/ports
mkdir -p "$ports" "$smoke/work"

command -v schallwarte >/dev/null || fail "schallwarte is not on PATH"
command -v schallwarte-meter-sim >/dev/null || fail "schallwarte-meter-sim is not on PATH"
grep -q . /usr/share/applications/de.schallwarte.Schallwarte.desktop || fail "no desktop entry"
ldconfig -p | grep -q 'libcomio.so.0 ' || fail "the linker cache does not list libcomio"

# Three loud readings start a recording; three quiet ones stop and save it.
schallwarte-meter-sim --port-dir "$ports" --port 1 --script 214:3,100:100000 \
    --log "$smoke/meter.log" >"$smoke/sim.out" 2>&1 &
sim=$!
for _ in $(seq 100); do [ -e "$ports/com1" ] && break; sleep 0.05; done
[ -e "$ports/com1" ] || fail "the simulator did not link com1"

(cd "$smoke/work" && exec env XDG_CONFIG_HOME="$smoke/config" schallwarte) >"$smoke/program.out" 2>&1 &
program=$!
# A loaded machine may start it slowly; the loud stretch takes 3 s once polling runs.
polls=0
for _ in $(seq 200); do
    kill -0 "$program" 2>/dev/null || { cat "$smoke/program.out" >&2; fail "the program ended by itself"; }
    polls=$(grep -c . "$smoke/meter.log" 2>/dev/null || true)
    [ "$polls" -ge 6 ] && compgen -G "$smoke/work/Laerm-*.wav" >/dev/null && break
    sleep 0.1
done
kill -TERM "$program"
status=0
wait "$program" || status=$?
kill "$sim" 2>/dev/null || true
wait "$sim" 2>/dev/null || true
[ "$status" -eq 0 ] || { cat "$smoke/program.out" >&2; fail "the program exited with $status"; }

polls=$(grep -c . "$smoke/meter.log" || true)
echo "polls seen by the simulator: $polls"
[ "$polls" -ge 6 ] || fail "only $polls polls in 20 s"

# The e2e harness's WAV reader, copied in beside this script.
PYTHONPATH=$(dirname "$0") python3 - "$smoke/work" <<'PY' || fail "no playable recording"
import glob, sys
from harness import wav_info
files = glob.glob(sys.argv[1] + "/Laerm-*.wav")
if len(files) != 1:
    sys.exit(f"expected one recording, found {files}")
seconds, rate, channels, width, tone = wav_info(files[0])
print(f"{files[0].rsplit('/', 1)[1]}: {seconds:.2f} s, {rate} Hz, {channels} channel, "
      f"{8 * width} bit, tone {tone:.0f} Hz")
# The sound server's microphone carries a 1 kHz sine.
if (rate, channels, width) != (48000, 1, 2) or seconds < 1.0 or not 900 < tone < 1100:
    sys.exit("not the recording the loud stretch should have made")
PY
rm -rf "$smoke"
