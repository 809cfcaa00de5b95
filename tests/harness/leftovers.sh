#!/usr/bin/env bash
# leftovers.sh MARK: fails, naming them, when processes that carry
# SCHALLWARTE_TEST_RUN=MARK in their environment still run, and stops them by
# their process ids. scripts/test.sh sets the mark for each build's tests, so
# every server or helper a test started and did not stop is found here.
set -uo pipefail
mark=${1:?mark}
# Called where the mark is set, this script and what it runs do not count.
unset SCHALLWARTE_TEST_RUN
self=$$

marked() {
    local environ pid here=$BASHPID # a subshell of this script: no leftover either
    for environ in /proc/[0-9]*/environ; do
        pid=${environ#/proc/}
        pid=${pid%/environ}
        [ "$pid" != "$self" ] && [ "$pid" != "$here" ] || continue
        { tr '\0' '\n' <"$environ" | grep -qxF "SCHALLWARTE_TEST_RUN=$mark"; } 2>/dev/null ||
            continue
        echo "$pid $( { tr '\0' ' ' <"/proc/$pid/cmdline"; } 2>/dev/null)"
    done
}

# A process in its last moments gets a little time to go by itself.
left=$(marked)
for _ in $(seq 20); do
    [ -n "$left" ] || exit 0
    sleep 0.1
    left=$(marked)
done
echo "FAILED: the tests left these running (now stopped):"
while read -r pid command; do
    echo "  $pid $command"
    kill "$pid" 2>/dev/null || true
done <<<"$left"
sleep 1
while read -r pid _; do
    kill -9 "$pid" 2>/dev/null || true
done <<<"$left"
exit 1
