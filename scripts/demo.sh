#!/bin/sh
# A whole link on one machine, in this terminal.
#
# Installs what is missing, builds the release flavour, makes a teleconference
# work directory in a temporary folder with a few callers chatting on it (the
# teleconference stand-in, tools/tavsim), starts a remote BBS stand-in on the
# loopback interface (tools/remotebbs) and runs Wirebar on the link screen
# between the two.  Traffic flows both ways until you press ESC.  Everything
# the demo started is stopped and its folder removed when it ends.
#
#   scripts/demo.sh [--callers N] [--remote-users N] [--logon] [--line tcp|tls|ssh]
#                   [--bin DIR]
#   scripts/demo.sh --irc [--callers N] [--bin DIR]
#   scripts/demo.sh --mrc [--callers N] [--bin DIR]
#
# --logon has the remote BBS ask for a handle and a password, and Wirebar log
# on with the example script examples/bayside.chat (run by chat, package
# ppp), its password in a file of the demo's own; the remote hangs up every
# two minutes, so the redial and the log-on again can be watched.
# --line tls puts socat's TLS listener in front of the remote stand-in, with
# a certificate made for the demo; --line ssh runs OpenSSH's sshd on
# 127.0.0.1 with the stand-in as the program every log-on gets, and a key
# and known-hosts file made for the demo.
#
# --irc shows three teleconferences talking through a local IRC server
# instead (scripts/irc_demo.sh); --mrc two talking through a stand-in Multi
# Relay Chat hub (scripts/mrc_demo.sh).
#
# --bin DIR runs the programs already built in the build directory DIR
# (build/release, build/sanitize, ...) without installing or building.
set -eu

callers=3
remote_users=3
logon=""
kind=tcp
bin=""
irc=0
mrc=0
while [ $# -gt 0 ]; do
    case "$1" in
        --callers) callers=${2:?--callers needs a number}; shift 2 ;;
        --remote-users) remote_users=${2:?--remote-users needs a number}; shift 2 ;;
        --logon) logon=yes; shift ;;
        --bin) bin=${2:?--bin needs a build directory}; shift 2 ;;
        --line) kind=${2:?--line needs tcp, tls or ssh}; shift 2 ;;
        --irc) irc=1; shift ;;
        --mrc) mrc=1; shift ;;
        -h|--help) sed -n '2,30p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "demo: unknown option $1 (try --help)" >&2; exit 2 ;;
    esac
done
case "$kind" in
    tcp|tls|ssh) ;;
    *) echo "demo: --line takes tcp, tls or ssh, not $kind" >&2; exit 2 ;;
esac
if [ -n "$logon" ] && [ "$kind" != tcp ]; then
    echo "demo: --logon runs over telnet; it does not go with --line $kind" >&2
    exit 2
fi
# A build directory given relative to where the demo was started from.
case "$bin" in
    ""|/*) ;;
    *) bin=$PWD/$bin ;;
esac
cd "$(dirname "$0")/.."

if [ -z "$bin" ]; then
    ./scripts/setup.sh
    echo "demo: building (scripts/build.sh release) ..."
    ./scripts/build.sh release >/dev/null
    bin=build/release
fi
tavsim=$bin/tools/tavsim/tavsim
remotebbs=$bin/tools/remotebbs/remotebbs
for program in "$bin/wirebar" "$tavsim" "$remotebbs"; do
    if [ ! -x "$program" ]; then
        echo "demo: $program was not built" >&2
        exit 1
    fi
done
# The demo's folder, made now, and the clean-up at any end: every process
# whose id is in $pids is stopped and waited for, demo_last_words (when a form
# defines it) says its last, and the folder is removed.
start_demo_folder() {
    folder=$(mktemp -d "${TMPDIR:-/tmp}/wirebar-$1.XXXXXX")
    pids=""
    trap demo_cleanup EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
    trap 'exit 129' HUP
}
demo_cleanup() {
    status=$?
    trap - EXIT INT TERM HUP
    for pid in $pids; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in $pids; do
        wait "$pid" 2>/dev/null || true
    done
    if command -v demo_last_words >/dev/null 2>&1; then demo_last_words; fi
    rm -rf "$folder"
    exit "$status"
}
# For the network forms: one teleconference in $folder/NAME with callers
# chatting (the second argument names them); the link takes the next free
# node.  The stand-in names its callers alike everywhere, so
# each BBS's callers take names of its own (starting with its letter).
teleconference() {
    work=$folder/$1/
    mkdir -p "$work"
    "$tavsim" init "$work" --nodes 8 >/dev/null
    "$tavsim" chat "$work" --callers "$callers" --rate 1 --duration 86400 \
        >"$folder/$1.chat.log" 2>&1 &
    pids="$pids $!"
    # The callers take the first nodes before the link takes the next.
    sleep 1
    node=1
    for name in $2; do
        [ "$node" -le "$callers" ] || break
        "$tavsim" handle "$work" "$node" "$name" >/dev/null 2>&1 || true
        node=$((node + 1))
    done
}
if [ "$irc" = 1 ]; then
    . ./scripts/irc_demo.sh
fi
if [ "$mrc" = 1 ]; then
    . ./scripts/mrc_demo.sh
fi

# What the remote BBS saw last, when the demo ends.
demo_last_words() {
    if [ -s "$folder/remotebbs.log" ]; then
        echo
        echo "demo: the last lines the remote BBS saw:"
        tail -n 8 "$folder/remotebbs.log"
    fi
}
start_demo_folder demo

work=$folder/teleconference/
mkdir -p "$work"
"$tavsim" init "$work" --nodes 8 >/dev/null
# The callers take the first nodes; Wirebar takes the next free one.
"$tavsim" chat "$work" --callers "$callers" --rate 1 --duration 86400 \
    >"$folder/tavsim.log" 2>&1 &
pids="$pids $!"

logon_options=""
line_options=""
if [ -n "$logon" ]; then
    # The password lives in a file only its owner reads; neither program
    # takes it on its command line.
    (umask 077 && echo "demo-$$-secret" >"$folder/password")
    logon_options="--logon Wirebar --password-file $folder/password --telnet --hang-up-after 120"
    line_options=",logon=$PWD/examples/bayside.chat,password-file=$folder/password"
fi
# shellcheck disable=SC2086
"$remotebbs" --port 0 --port-file "$folder/port" --users "$remote_users" --rate 0.3 \
    $logon_options >"$folder/remotebbs.log" 2>&1 &
remote_pid=$!
pids="$pids $remote_pid"
tries=0
while [ ! -s "$folder/port" ]; do
    tries=$((tries + 1))
    if [ $tries -gt 50 ] || ! kill -0 "$remote_pid" 2>/dev/null; then
        echo "demo: the remote BBS stand-in did not start:" >&2
        cat "$folder/remotebbs.log" >&2
        exit 1
    fi
    sleep 0.1
done
port=$(cat "$folder/port")

# Within 80 columns; the work directory's path stands on a line of its own.
cat <<EOF

Wirebar demo
  Local teleconference: $callers callers chatting in the work directory
    $work
  Remote BBS: $remote_users users on 127.0.0.1:$port; they echo the link and now
    and then ask (TAV:WHO) and (TAV:VER).
  Keys on the link screen: A B S D toggle the status options, L renames the
    link, \$ opens a shell (type exit to come back), ESC ends the link.
  Wirebar looks for DONTSHOW.TXT beside its executable; without one it says
    so and goes on after five seconds.

EOF
sleep 2

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
wait_for_port() {
    if ! python3 - "$1" <<'PY'
import socket, sys, time
for _ in range(100):
    try:
        socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=1).close()
        sys.exit(0)
    except OSError:
        time.sleep(0.1)
sys.exit(1)
PY
    then
        echo "demo: nothing listens on port $1:" >&2
        cat "$folder/secure.log" >&2
        exit 1
    fi
}

com1=tcp:127.0.0.1:$port
case "$kind" in
    tls)
        ./tests/serial/make_test_pki.sh "$folder/pki"
        tls_port=$(free_port)
        socat -lf "$folder/secure.log" \
            "OPENSSL-LISTEN:$tls_port,bind=127.0.0.1,reuseaddr,fork,verify=0,cert=$folder/pki/server.pem,key=$folder/pki/server.key" \
            "TCP:127.0.0.1:$port" &
        pids="$pids $!"
        wait_for_port "$tls_port"
        com1=tls:localhost:$tls_port,ca=$folder/pki/ca.pem
        echo "  The line: TLS to localhost:$tls_port (socat in front of the remote BBS),"
        echo "    its certificate checked against the demo's own CA."
        ;;
    ssh)
        ssh_port=$(free_port)
        case "$remotebbs" in
            /*) stand_in=$remotebbs ;;
            *) stand_in=$PWD/$remotebbs ;;
        esac
        ./tests/serial/test_sshd.sh "$folder/sshd" "$ssh_port" \
            "$stand_in --stdio --users $remote_users --rate 0.3" >"$folder/secure.log" 2>&1 &
        pids="$pids $!"
        wait_for_port "$ssh_port"
        com1=ssh:$(id -un)@127.0.0.1:$ssh_port,identity=$folder/sshd/id_ed25519,known-hosts=$folder/sshd/known_hosts
        echo "  The line: SSH to 127.0.0.1:$ssh_port (OpenSSH's sshd running the remote BBS"
        echo "    for the link), logged on with the demo's key, the host key checked."
        ;;
esac
echo
sleep 1

# Not exec: the trap must still clean up after Wirebar ends.
status=0
if [ -n "$logon" ]; then
    com1="telnet:127.0.0.1:$port$line_options"
fi
WIREBAR_COM1=$com1 "$bin/wirebar" 1 "Remote BBS" "$work" || status=$?
exit $status
