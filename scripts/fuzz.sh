#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz and runs each for a while.
#   fuzz.sh [SECONDS] [--jobs N] [--corpus DIR]
# SECONDS per target (default 60). --jobs runs N fuzzing processes per
# target; --corpus keeps the grown corpus in DIR/<target> across runs instead
# of a temporary copy of the seeds. Crashes land in build-fuzz/crashes/<target>/.
# Exits non-zero if a seed fails to replay or fuzzing finds anything.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build-fuzz
fuzz=$top/tests/fuzz

seconds=60
jobs=1
keep=
while [ $# -gt 0 ]; do
    case $1 in
    --jobs) jobs=$2; shift 2 ;;
    --corpus) keep=$2; shift 2 ;;
    [0-9]*) seconds=$1; shift ;;
    *) echo "usage: $0 [SECONDS] [--jobs N] [--corpus DIR]" >&2; exit 2 ;;
    esac
done

"$top/scripts/install-deps.sh" test
cmake -S "$fuzz" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang >/dev/null
cmake --build "$build" -j"$(nproc)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# target  seed directory  longest input (past the 255-byte file-name limit)
targets=(
    "fuzz_port_spec port_spec 128"
    "fuzz_recorder_command recorder_command 1024"
    "fuzz_dt885x dt885x 4096"
    "fuzz_pce322a pce322a 4096"
    "fuzz_sl814 sl814 1024"
    "fuzz_nsrt nsrt 4096"
    "fuzz_gm1356 gm1356 64"
)

# Every seed once, as libFuzzer does with files on its command line.
replay() {
    local target=$1 seeds=$2
    "$build/$target" "$fuzz/corpus/$seeds"/* >"$build/logs/$target.replay.log" 2>&1
}

corpus_for() {
    local target=$1 seeds=$2 dir
    if [ -n "$keep" ]; then dir=$keep/$target; else dir=$work/$target; fi
    mkdir -p "$dir"
    cp -n "$fuzz/corpus/$seeds"/* "$dir"/
    echo "$dir"
}

run() {
    local target=$1 seeds=$2 max_len=$3 corpus parallel=()
    corpus=$(corpus_for "$target" "$seeds")
    mkdir -p "$build/crashes/$target"
    [ "$jobs" -gt 1 ] && parallel=(-fork="$jobs")
    "$build/$target" "${parallel[@]}" -max_total_time="$seconds" -max_len="$max_len" \
        -dict="$fuzz/$seeds.dict" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$build/crashes/$target/" "$corpus" >"$build/logs/$target.log" 2>&1
}

summary() {
    local log=$1
    grep -E '^#[0-9]+.*(DONE|cov:)' "$log" | tail -1 || true
    grep -E 'stat::number_of_executed_units|broken invariant|ERROR:|artifact_prefix|Test unit written' \
        "$log" || true
}

mkdir -p "$build/logs"
passed=0
failed=0
for entry in "${targets[@]}"; do
    read -r target seeds max_len <<<"$entry"
    echo "== $target: replaying seeds, then fuzzing for ${seconds}s"
    if ! replay "$target" "$seeds"; then
        echo "$target: a seed fails, see $build/logs/$target.replay.log"
        summary "$build/logs/$target.replay.log"
        failed=$((failed + 1))
        continue
    fi
    if run "$target" "$seeds" "$max_len"; then
        passed=$((passed + 1))
    else
        echo "$target: FOUND A PROBLEM, see $build/logs/$target.log"
        failed=$((failed + 1))
    fi
    summary "$build/logs/$target.log"
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
