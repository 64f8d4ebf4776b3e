# The MRC form of the demo, read by scripts/demo.sh --mrc once it has built
# the programs ($bin, $tavsim and $callers are its own): two teleconferences
# talking through a Multi Relay Chat hub, on one machine.
#
# Starts the stand-in hub (tools/mrchub, listening on 127.0.0.1 only) with a
# scripted user of another BBS in the room and one in another room, and
# makes two teleconference work directories with callers chatting on each
# (tools/tavsim).  Harbor is linked to the room by a Wirebar running as a
# service; Bayside's Wirebar runs here on the link screen, so you see
# Harbor's callers and the hub's user talking to its callers, and its
# callers' lines going out.  ESC ends the demo; everything it started is
# stopped and its folder removed.
mrchub=$bin/tools/mrchub/mrchub
if [ ! -x "$mrchub" ]; then
    echo "demo: $mrchub was not built" >&2
    exit 1
fi

start_demo_folder mrc-demo

"$mrchub" --port 0 --port-file "$folder/port" --topic "lobby:Two teleconferences and a guest" \
    --say "lobby:Marge:Hello from the hub's own BBS" --say "games:Gus:Nobody in the lobby hears me" \
    --say-every 9000 >"$folder/mrchub.log" 2>&1 &
pids="$pids $!"
tries=0
while [ ! -s "$folder/port" ]; do
    tries=$((tries + 1))
    if [ $tries -gt 50 ]; then
        echo "demo: the MRC hub did not start:" >&2
        cat "$folder/mrchub.log" >&2
        exit 1
    fi
    sleep 0.1
done
port=$(cat "$folder/port")

# Both Wirebars share one configuration, so each names its site itself.
line() {
    echo "mrc:127.0.0.1:$port/lobby,site=$1,user=$1_Pub,flood=3/500"
}

teleconference Harbor "Hank Hazel Hugo Hilda Harvey"
WIREBAR_COM1=$(line Harbor) "$bin/wirebar" 1 MRC "$folder/Harbor/" \
    </dev/null >"$folder/Harbor.log" 2>&1 &
pids="$pids $!"
teleconference Bayside "Bella Ben Boris Bianca Bruno"

cat <<EOF

Wirebar MRC demo
  MRC hub:  the stand-in hub on 127.0.0.1:$port, room #lobby; Marge of
            StandIn talks there, Gus in #games, where nobody hears him
  Harbor:   $callers callers, linked by a Wirebar running as a service
  Bayside:  $callers callers, linked by the Wirebar on this screen; Harbor's callers
            arrive as "Harbor_Pub@Harbor: [From ...]"
  ESC ends the demo.

EOF
sleep 2

status=0
WIREBAR_COM1=$(line Bayside) "$bin/wirebar" 1 MRC "$folder/Bayside/" || status=$?
exit $status
