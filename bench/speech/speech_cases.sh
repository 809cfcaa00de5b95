#!/usr/bin/env bash
# The speech detector on the cases of tests/speech/make_cases.sh: each case's
# decision and how long the detector took per second of audio; then, on two
# of them at their own pace, what it costs fed in 10 ms pieces and in quarter
# seconds (as the recorder feeds it).
#   bench/speech/speech_cases.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$root/tests/speech/make_cases.sh" "$work" >/dev/null
cd "$work"
"$build/bin/speech_probe" speech-*.wav noise-*.wav music-*.wav
"$build/bin/speech_probe" --paced speech-de-male.wav noise-pink.wav
