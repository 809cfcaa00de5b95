#!/usr/bin/env bash
# skipped.sh BUILD: what BUILD's last ctest run skipped, one line each with
# its reason, from the full output ctest keeps. Reads the forms the suites
# print: unittest's "... skipped 'why'", gtest's "Skipped" with its message,
# QTest's "SKIP   :", a script's "SKIP: why", and ctest's own verdict.
set -euo pipefail
log=${1:?build directory}/Testing/Temporary/LastTest.log
[ -f "$log" ] || exit 0
awk '
    function say(what) { print "  " test ": " what }
    /^[0-9]+\/[0-9]+ Test: / { sub(/^[0-9]+\/[0-9]+ Test: /, ""); test = $0; next }
    reason_next { reason_next = 0; say("skipped: " $0); next }
    /^[^ ]+:[0-9]+: Skipped$/ { reason_next = 1; next }
    / \.\.\. skipped / { case_ = $1; sub(/.* \.\.\. skipped /, ""); say(case_ " skipped: " $0); next }
    /^SKIP   : / { sub(/^SKIP   : /, ""); say($0); next }
    /^SKIP: / { sub(/^SKIP: /, ""); say($0); next }
    /^Test Skipped\.$|^Test Not Run\.$/ { say("skipped as a whole") }
' "$log" | sort -u
