#!/bin/sh
# Installs the Debian packages Wirebar needs to build, test and run its demo.
# As root it installs what is missing; otherwise it prints the command to run.
#   scripts/setup.sh             everything: the build, the tests, the demo
#   scripts/setup.sh --minimal   only what building the program and its package needs
set -eu

# The program and its package: a compiler, CMake and the run-time libraries'
# headers; gzip and groff make the manual page and WIREBAR.DOC; dpkg-dev's
# dpkg-shlibdeps finds the package's dependencies for `cpack -G DEB`.
minimal="cmake ninja-build g++ pkg-config libncurses-dev libtelnet-dev libinih-dev
libgnutls28-dev libssh-dev gzip groff-base dpkg-dev"
# The tests, the fuzzing and the benchmarks: test libraries, real terminals
# and peers (chat from ppp runs log-on scripts, picocom holds a port), and
# the Debian tools the package is checked with.
tests="clang libclang-rt-14-dev libgtest-dev libgmock-dev tmux socat
busybox-static inetutils-telnet ncurses-term locales openssl openssh-server openssh-client
libpam-wrapper binutils lintian man-db ppp picocom tio psmisc ngircd
python3-irc"

case "${1:-}" in
    --minimal) packages="$minimal" ;;
    "") packages="$minimal $tests" ;;
    *) echo "setup: unknown option '$1' (only --minimal)" >&2; exit 2 ;;
esac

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
