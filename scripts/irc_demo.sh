# The IRC form of the demo, read by scripts/demo.sh --irc once it has built
# the programs ($bin, $tavsim and $callers are its own): three
# teleconferences talking through an IRC server, on one machine.
#
# Starts a local IRC server (ngircd, in the foreground as the demo's own
# process, listening on 127.0.0.1 only) and makes three teleconference work
# directories with callers chatting on each (tools/tavsim).  Two of them are
# linked to the channel by a Wirebar running as a service; the third Wirebar
# runs here on the link screen, so you see the other two talking to its
# callers and its callers' lines going out.  An IRC client may join too: the
# demo prints where.  ESC ends the demo; everything it started is stopped
# and its folder removed.
ngircd=$(command -v ngircd || echo /usr/sbin/ngircd)
if [ ! -x "$ngircd" ]; then
    echo "demo: ngircd is not installed (apt-get install ngircd)" >&2
    exit 1
fi

start_demo_folder irc-demo

# A free loopback port for the server.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$folder/ngircd.conf" <<EOF
[Global]
Name = irc.demo
Info = Wirebar demo network
Listen = 127.0.0.1
Ports = $port
MotdPhrase = Three teleconferences in #pub
[Limits]
MaxNickLength = 30
MaxConnectionsIP = 0
[Options]
PAM = no
Ident = no
DNS = no
EOF
"$ngircd" -n -f "$folder/ngircd.conf" >"$folder/ngircd.log" 2>&1 &
pids="$pids $!"
tries=0
while ! python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 1)" 2>/dev/null; do
    tries=$((tries + 1))
    if [ $tries -gt 50 ]; then
        echo "demo: the IRC server did not start:" >&2
        cat "$folder/ngircd.log" >&2
        exit 1
    fi
    sleep 0.1
done

line() {
    echo "irc:127.0.0.1:$port/#pub,nick=$1,flood=5/350"
}

names() {
    case $1 in
        Harbor) echo "Hank Hazel Hugo Hilda Harvey" ;;
        Lakeview) echo "Lena Leo Lily Lars Luna" ;;
        *) echo "Bella Ben Boris Bianca Bruno" ;;
    esac
}
for bbs in Harbor Lakeview; do
    teleconference "$bbs" "$(names "$bbs")"
    # A service: no terminal, the message window goes to its log.
    WIREBAR_COM1=$(line "$bbs") "$bin/wirebar" 1 IRCnet "$folder/$bbs/" \
        </dev/null >"$folder/$bbs.log" 2>&1 &
    pids="$pids $!"
done
teleconference Bayside "$(names Bayside)"

cat <<EOF

Wirebar IRC demo
  IRC server:  ngircd on 127.0.0.1:$port, channel #pub (join it with any IRC client)
  Harbor and Lakeview: $callers callers each, linked by a Wirebar running as a service
  Bayside:     $callers callers, linked by the Wirebar on this screen; the lines of
               Harbor's and Lakeview's callers arrive as "Harbor: [From ...]"
  ESC ends the demo.

EOF
sleep 2

status=0
WIREBAR_COM1=$(line Bayside) "$bin/wirebar" 1 IRCnet "$folder/Bayside/" || status=$?
exit $status
