#!/bin/sh
# Installs what is missing, fuzzes each fuzz target briefly (clang,
# libFuzzer), then builds Wirebar twice (plain, and with the address and
# undefined-behaviour sanitizers) and runs every test on both builds.
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh
echo "== fuzzing"
./scripts/fuzz.sh 30
jobs=$(nproc)
for flavour in release sanitize; do
    echo "== $flavour build"
    ./scripts/build.sh "$flavour"
    echo "== $flavour tests"
    ctest --test-dir "build/$flavour" --output-on-failure -j "$jobs" --timeout 600
done
