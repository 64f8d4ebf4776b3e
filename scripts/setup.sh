#!/bin/sh
# Installs the Debian packages Wirebar needs to build, test and run its demo.
# As root it installs what is missing; otherwise it prints the command to run.
set -eu

packages="cmake ninja-build g++ clang libclang-rt-14-dev pkg-config libncurses-dev
libtelnet-dev libgtest-dev libgmock-dev libbenchmark-dev tmux socat busybox-static
inetutils-telnet ncurses-term locales"

missing=""
for p in $packages; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done

if [ -z "$missing" ]; then
    exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
    echo "setup: installing:$missing"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    # shellcheck disable=SC2086
    apt-get install -y -qq $missing >/dev/null
else
    echo "setup: these packages are missing:$missing" >&2
    echo "setup: run: sudo apt-get install -y$missing" >&2
    exit 1
fi
