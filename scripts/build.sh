#!/bin/sh
# Configures and builds one flavour of Wirebar.
#   scripts/build.sh [release|sanitize]   (default release)
# The build goes to build/<flavour>.
set -eu
cd "$(dirname "$0")/.."
flavour=${1:-release}
case "$flavour" in
    release) extra="" ;;
    sanitize) extra="-DWIREBAR_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DWIREBAR_BENCH=OFF" ;;
    *) echo "build: unknown flavour '$flavour' (release or sanitize)" >&2; exit 2 ;;
esac
# shellcheck disable=SC2086
cmake -S . -B "build/$flavour" -G Ninja $extra >/dev/null
cmake --build "build/$flavour"
