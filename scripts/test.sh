#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test, each build's tests
# against a private sound server and a virtual display of their own, which
# are stopped again afterwards.
#   scripts/test.sh           the whole suite: the normal build, a second build
#                             with AddressSanitizer and UndefinedBehaviorSanitizer,
#                             and the probe build for the soak and fault tests
#   scripts/test.sh --fuzz    also fuzzes each parser for 60 s
# It also builds the Debian package and installs it on a clean Debian 12
# (a debootstrap under build-package) to run the installed program there.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
fuzz=no
[ "${1:-}" = "--fuzz" ] && fuzz=yes

# The package check needs root minutes from now: where sudo wants a
# password, it is asked for here, while someone is at the terminal.
if [ "$(id -u)" -ne 0 ] && [ -t 0 ] && command -v sudo >/dev/null && ! sudo -n true 2>/dev/null; then
    sudo -v || true
fi
"$top/scripts/install-deps.sh" test
"$top/scripts/build.sh" "$top/build" -DSCHALLWARTE_TESTS=ON
"$top/scripts/build.sh" "$top/build-asan" -DSCHALLWARTE_SANITIZE=ON -DSCHALLWARTE_TESTS=ON
# The probe build serves the soak and the probe's fault tests only.
cmake -S "$top" -B "$top/build-probe" -DSCHALLWARTE_PROBE=ON >/dev/null
cmake --build "$top/build-probe" -j"$(nproc)" --target schallwarte x_close_window faults_x_selection

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export LSAN_OPTIONS=suppressions=$top/tests/harness/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# One build's tests with services of their own, so the builds can run side
# by side; the output goes to BUILD/test.log. Whatever the tests start carries
# the build's mark, and nothing so marked may outlive them.
run_tests() {
    local build=$1
    shift
    local services=$build/services
    "$top/tests/harness/services.sh" stop "$services" 2>/dev/null || true
    "$top/tests/harness/services.sh" start "$services" || return 1
    local status=0
    (. "$services/env" && export SCHALLWARTE_TEST_RUN="$build" &&
        ctest --test-dir "$build" --output-on-failure "$@") || status=1
    "$top/tests/harness/services.sh" stop "$services"
    "$top/tests/harness/leftovers.sh" "$build" || status=1
    return $status
}

# The package, built and then installed on a clean system, with services
# of its own.
build_package() {
    deb=$("$top/scripts/package.sh" "$top/build-package")
}
check_package() {
    [ -n "${deb:-}" ] || build_package || return 1
    local services=$top/build-package/services
    "$top/tests/harness/services.sh" stop "$services" 2>/dev/null || true
    "$top/tests/harness/services.sh" start "$services" || return 1
    local status=0
    (. "$services/env" && "$top/tests/package/check_deb.sh" "$deb" "$top/build-package/check") ||
        status=$? # 77: it cannot run here, and said why
    "$top/tests/harness/services.sh" stop "$services"
    return $status
}

stages=(
    "tests|$top/build|-j$(nproc)"
    "tests with AddressSanitizer and UndefinedBehaviorSanitizer|$top/build-asan|-j$(nproc)"
    "soak and probe tests (the probe build traces every tick)|$top/build-probe|-L probe"
)
# Each build's tests side by side; on a small machine the soak's fast ticks
# would crowd the timing of the other tests, so it waits for them there.
small=no
[ "$(nproc)" -ge 4 ] || small=yes
# With cores to spare the package is checked beside the tests; its build
# comes first, so that no compiler competes with them.
deb=
[ "$small" = yes ] || build_package
pids=()
results=()
for stage in "${stages[@]}"; do
    IFS='|' read -r _ build args <<<"$stage"
    if [ "$small" = yes ] && [ "$build" = "$top/build-probe" ]; then
        for i in "${!pids[@]}"; do
            wait "${pids[$i]}" && results[i]=passed || results[i]=FAILED
        done
    fi
    # shellcheck disable=SC2086
    run_tests "$build" $args >"$build/test.log" 2>&1 &
    pids+=($!)
done
# Installing the package keeps about a core busy for a minute.
package_pid=
if [ "$small" = no ]; then
    check_package >"$top/build-package/test.log" 2>&1 &
    package_pid=$!
fi
# The fuzzers keep a core busy: beside the tests only where cores are plenty.
fuzz_pid=
if [ "$fuzz" = yes ] && [ "$(nproc)" -ge 8 ]; then
    "$top/scripts/fuzz.sh" 60 >"$top/build/fuzz.log" 2>&1 &
    fuzz_pid=$!
fi

status=0
for i in "${!stages[@]}"; do
    IFS='|' read -r name build _ <<<"${stages[$i]}"
    result=${results[i]:-}
    if [ -z "$result" ]; then
        wait "${pids[$i]}" && result=passed || result=FAILED
    fi
    [ "$result" = passed ] || status=1
    echo "== $name: $result"
    cat "$build/test.log"
done

# On a small machine the fuzzers, one core each, and the package share
# the machine once the tests are done.
if [ "$fuzz" = yes ] && [ -z "$fuzz_pid" ]; then
    "$top/scripts/fuzz.sh" 60 >"$top/build/fuzz.log" 2>&1 &
    fuzz_pid=$!
fi
mkdir -p "$top/build-package"
package=0
if [ -n "$package_pid" ]; then
    wait "$package_pid" || package=$?
else
    check_package >"$top/build-package/test.log" 2>&1 || package=$?
fi
case $package in
0) package=passed ;;
77) package="SKIPPED (it cannot run here; the reason follows)" ;;
*) package=FAILED status=1 ;;
esac
echo "== the Debian package installed on a clean Debian 12: $package"
cat "$top/build-package/test.log"

if [ -n "$fuzz_pid" ]; then
    wait "$fuzz_pid" || status=1
    echo "== fuzzing"
    cat "$top/build/fuzz.log"
fi

# Last, so that it is seen: what did not run here, and why.
echo "== skipped"
skipped=0
for stage in "${stages[@]}"; do
    IFS='|' read -r name build _ <<<"$stage"
    lines=$("$top/tests/harness/skipped.sh" "$build")
    [ -n "$lines" ] || continue
    echo "$name:"
    echo "$lines"
    skipped=1
done
if [ "$package" != passed ] && [ "$package" != FAILED ]; then
    echo "the Debian package: $(grep -m1 "SKIPPED" "$top/build-package/test.log" || true)"
    skipped=1
fi
[ "$skipped" -eq 1 ] || echo "nothing"
exit $status
