#!/bin/sh
# Builds the fuzz targets (clang, libFuzzer, address and undefined-behaviour
# sanitizers) in build/fuzz and runs each for a set time on a copy of its
# seed corpus.
#
#   scripts/fuzz.sh [SECONDS] [JOBS]
#
# SECONDS per target (default 60); JOBS targets at once (default 4).  Exits
# non-zero when any target crashed, hung, ran out of memory or reported a
# sanitizer error, naming the reproducer libFuzzer saved.  A reproducer
# becomes a regression input by copying it into
# tests/fuzz/findings/<target>/, which fuzz_regression_tests replays.
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-60}
jobs=${2:-4}
targets="incoming render field_editor telnet irc mrc"

CXX=${CXX:-clang++} cmake -S . -B build/fuzz -G Ninja -DWIREBAR_FUZZ=ON -DWIREBAR_SANITIZE=ON \
    -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DWIREBAR_BENCH=OFF >/dev/null
ninja -C build/fuzz $(for t in $targets; do printf 'fuzz_%s ' "$t"; done)

run=build/fuzz/runs/$(date +%Y%m%d-%H%M%S)
mkdir -p "$run"
echo "== fuzzing each target for $seconds s, $jobs at a time; logs in $run"

# One target: a fresh copy of its seeds grows in $run/<target>/corpus,
# reproducers land in $run/<target>/, the outcome in $run/<target>.status.
fuzz_one() {
    t=$1
    mkdir -p "$run/$t/corpus"
    cp tests/fuzz/corpus/"$t"/* "$run/$t/corpus/"
    if [ -d tests/fuzz/findings/"$t" ]; then cp tests/fuzz/findings/"$t"/* "$run/$t/corpus/" 2>/dev/null || true; fi
    status=0
    build/fuzz/tests/fuzz/fuzz_"$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -max_len=4096 -print_final_stats=1 -artifact_prefix="$run/$t/" \
        "$run/$t/corpus" >"$run/$t.log" 2>&1 || status=$?
    echo "$status" >"$run/$t.status"
}

running=0
for t in $targets; do
    fuzz_one "$t" &
    running=$((running + 1))
    if [ "$running" -ge "$jobs" ]; then
        wait
        running=0
    fi
done
wait

failed=0
for t in $targets; do
    status=$(cat "$run/$t.status")
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$run/$t.log" | tail -1)
    if [ "$status" = 0 ]; then
        echo "$t: ok, ${runs:-?} runs in $seconds s"
    else
        failed=1
        echo "$t: FAILED (exit $status) after ${runs:-?} runs; log $run/$t.log"
        for f in "$run/$t"/crash-* "$run/$t"/timeout-* "$run/$t"/oom-* "$run/$t"/leak-*; do
            [ -e "$f" ] && echo "  reproducer: $f"
        done
        grep -m 3 -E 'ERROR: |runtime error|fuzz check failed|run-time error|exit code' "$run/$t.log" | sed 's/^/  /' || true
    fi
done
exit "$failed"
