#!/usr/bin/env bash
# Installs what is needed, builds, starts a private sound server and a virtual
# display, runs every test, and stops both again.
#   scripts/test.sh           the whole suite: the normal build, a second build
#                             with AddressSanitizer and UndefinedBehaviorSanitizer,
#                             and the probe build for the soak and fault tests
#   scripts/test.sh --fuzz    also fuzzes each parser for 60 s
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
services=$top/build/services
fuzz=no
[ "${1:-}" = "--fuzz" ] && fuzz=yes

"$top/scripts/install-deps.sh"
"$top/scripts/build.sh" "$top/build"
"$top/scripts/build.sh" "$top/build-asan" -DSCHALLWARTE_SANITIZE=ON
"$top/scripts/build.sh" "$top/build-probe" -DSCHALLWARTE_PROBE=ON

"$top/tests/harness/services.sh" stop "$services" 2>/dev/null || true
trap '"$top/tests/harness/services.sh" stop "$services"' EXIT
"$top/tests/harness/services.sh" start "$services"
# shellcheck disable=SC1091
. "$services/env"

status=0
echo "== tests"
ctest --test-dir "$top/build" --output-on-failure -j"$(nproc)" || status=1

echo "== tests with AddressSanitizer and UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
    LSAN_OPTIONS=suppressions=$top/tests/harness/lsan.supp:print_suppressions=0 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$top/build-asan" --output-on-failure -j"$(nproc)" || status=1

echo "== soak and probe tests (the probe build traces every tick)"
ctest --test-dir "$top/build-probe" --output-on-failure -L probe || status=1

if [ "$fuzz" = yes ]; then
    echo "== fuzzing"
    "$top/scripts/fuzz.sh" 60 || status=1
fi
exit $status
