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
#   scripts/demo.sh [--callers N] [--remote-users N]
set -eu
cd "$(dirname "$0")/.."

callers=3
remote_users=3
while [ $# -gt 0 ]; do
    case "$1" in
        --callers) callers=${2:?--callers needs a number}; shift 2 ;;
        --remote-users) remote_users=${2:?--remote-users needs a number}; shift 2 ;;
        -h|--help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "demo: unknown option $1 (try --help)" >&2; exit 2 ;;
    esac
done

./scripts/setup.sh
echo "demo: building (scripts/build.sh release) ..."
./scripts/build.sh release >/dev/null

bin=build/release
tavsim=$bin/tools/tavsim/tavsim
remotebbs=$bin/tools/remotebbs/remotebbs
for program in "$bin/wirebar" "$tavsim" "$remotebbs"; do
    if [ ! -x "$program" ]; then
        echo "demo: $program was not built" >&2
        exit 1
    fi
done

folder=$(mktemp -d "${TMPDIR:-/tmp}/wirebar-demo.XXXXXX")
chat_pid=""
remote_pid=""
cleanup() {
    status=$?
    trap - EXIT INT TERM
    for pid in $chat_pid $remote_pid; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in $chat_pid $remote_pid; do
        wait "$pid" 2>/dev/null || true
    done
    if [ -s "$folder/remotebbs.log" ]; then
        echo
        echo "demo: the last lines the remote BBS saw:"
        tail -n 8 "$folder/remotebbs.log"
    fi
    rm -rf "$folder"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

work=$folder/teleconference/
mkdir -p "$work"
"$tavsim" init "$work" --nodes 8 >/dev/null
# The callers take the first nodes; Wirebar takes the next free one.
"$tavsim" chat "$work" --callers "$callers" --rate 1 --duration 86400 \
    >"$folder/tavsim.log" 2>&1 &
chat_pid=$!

"$remotebbs" --port 0 --port-file "$folder/port" --users "$remote_users" --rate 0.3 \
    >"$folder/remotebbs.log" 2>&1 &
remote_pid=$!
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

cat <<EOF

Wirebar demo
  local teleconference: $callers callers chatting in $work
  remote BBS:           $remote_users users on 127.0.0.1:$port (they echo the link and ask
                        (TAV:WHO) and (TAV:VER) now and then)
  keys on the link screen: A B S D toggle the status options, L renames the link,
                        \$ opens a shell (type exit to come back), ESC ends the link.
  Wirebar looks for DONTSHOW.TXT beside its executable; without one it says so
  and goes on after five seconds.

EOF
sleep 2

# Not exec: the trap must still clean up after Wirebar ends.
status=0
WIREBAR_COM1=tcp:127.0.0.1:$port "$bin/wirebar" 1 "Remote BBS" "$work" || status=$?
exit $status
