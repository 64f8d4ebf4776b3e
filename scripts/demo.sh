#!/bin/sh
# Installs what is missing, builds Wirebar and runs it.
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/build.sh release >/dev/null
exec build/release/wirebar "$@"
