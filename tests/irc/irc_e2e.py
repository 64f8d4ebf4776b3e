#!/usr/bin/env python3
"""End-to-end tests of teleconferences linked through an IRC network.

Each case starts its own ngircd servers on loopback ports (two of them
linked server to server), BBSes made of a teleconference work directory with
callers and a real wirebar in a tmux pane on an irc: line, and a member of
the channel through Python's irc library.  Callers talk through the
teleconference stand-in; what arrives is read from their nodes' message
files and from what the member heard.

    irc_e2e.py --wirebar PATH --tavsim PATH --case NAME
"""

import argparse
import os
import signal
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from irc_harness import (CHANNEL, IrcBbs, IrcClient, IrcNetwork, check,  # noqa: E402
                         wait_until)
from link_harness import CaseFailed, run_service  # noqa: E402

SETTLE = 60.0  # how long traffic through the network may take to arrive


def irc_line(server, *options):
    return ",".join(["irc:127.0.0.1:%d/%s" % (server.port, CHANNEL)] + list(options))


def in_order_once(received, expected, what):
    """Every expected line arrived exactly once, in the order said."""
    for line in expected:
        check(received.count(line) == 1,
              "%s: %r arrived %d times in %r" % (what, line, received.count(line), received))
    positions = [received.index(line) for line in expected]
    check(positions == sorted(positions), "%s: lines out of the order said: %r" % (what, received))


def private_file(path, text):
    """A file only its owner may read, as secrets must be kept."""
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, 0o600)
    return path


# Regions larger than this are not the program's own data: the sanitizers'
# shadow memory is terabytes of address space that reads as zeros.
LARGEST_REGION = 1 << 30
CHUNK = 1 << 20


def memory_holds(pid, needle):
    """True when needle is anywhere in the readable memory of process pid
    (read a chunk at a time, each overlapping the last by the needle's
    length, so a copy across two chunks is still found).  None where the
    system does not let another process's memory be read (Yama's
    ptrace_scope: the link runs under tmux, not under this script)."""
    try:
        mem = open("/proc/%d/mem" % pid, "rb", 0)
    except PermissionError:
        print("note: the memory of process %d cannot be read here; not searched" % pid)
        return None
    with open("/proc/%d/maps" % pid) as maps, mem:
        for row in maps:
            span, perms = row.split()[:2]
            if not perms.startswith("r"):
                continue
            start, end = (int(x, 16) for x in span.split("-"))
            if end - start > LARGEST_REGION:
                continue
            tail = b""
            try:
                for at in range(start, end, CHUNK):
                    mem.seek(at)
                    chunk = tail + mem.read(min(CHUNK, end - at))
                    if needle in chunk:
                        return True
                    tail = chunk[-(len(needle) - 1):] if len(needle) > 1 else b""
            except (OSError, OverflowError, ValueError):
                pass  # a region the kernel does not let be read ([vvar] and the like)
    return False


def wait_for_lines(get, lines, what, timeout=SETTLE):
    wait_until(lambda: all(line in get() for line in lines), what, timeout)


class Cleanup:
    """Closes what a case started, last first, whatever happens."""

    def __init__(self):
        self.things = []

    def add(self, thing):
        self.things.append(thing)
        return thing

    def close(self):
        for thing in reversed(self.things):
            try:
                thing.close()
            except Exception:
                pass


# --- the cases ---------------------------------------------------------------

def three_bbses(args, keep, network):
    one, two = network.servers
    bbses = []
    for name, server, callers in (("Bayside", one, ["Ann", "Al"]), ("Harbor", one, ["Bea", "Ben"]),
                                  ("Lakeview", two, ["Cy", "Cat"])):
        # One at a time: the others' joins could scroll the notice away.
        bbses.append(keep.add(IrcBbs(args, name, irc_line(server), callers)))
        bbses[-1].wait_in_channel(30)
    return bbses


def case_network_relay(args, keep):
    """Every line said anywhere reaches every other teleconference and the
    member exactly once, in each speaker's order; WHO from the member is
    answered by each teleconference."""
    network = keep.add(IrcNetwork(2))
    bbses = three_bbses(args, keep, network)
    carol = keep.add(IrcClient(network.servers[1], "carol"))
    for bbs in bbses:
        carol.wait_joined(bbs.name)
    said = {bbs.name: [] for bbs in bbses}
    carol_said = []
    for k in range(4):
        for bbs in bbses:
            for node, caller in enumerate(bbs.callers, 1):
                text = "%s says line %d" % (caller, k)
                bbs.say(node, text)
                said[bbs.name].append("[From %s: %s]" % (caller, text))
        line = "carol says line %d \u00e9\u00e8" % k
        carol.say(line)
        carol_said.append(line)
    for bbs in bbses:
        expected = ["%s: %s" % (other.name, line) for other in bbses if other is not bbs
                    for line in said[other.name]]
        expected += ["carol: " + line.replace("\u00e9\u00e8", "\x82\x8a") for line in carol_said]
        wait_for_lines(bbs.relayed, expected, "the lines of the others at " + bbs.name)
    for bbs in bbses:
        received = bbs.relayed()
        for other in bbses:
            if other is not bbs:
                in_order_once(received, ["%s: %s" % (other.name, l) for l in said[other.name]],
                              "%s from %s" % (bbs.name, other.name))
        in_order_once(received, ["carol: " + l.replace("\u00e9\u00e8", "\x82\x8a")
                                 for l in carol_said], "%s from carol" % bbs.name)
        check(not any(l in t for l in said[bbs.name] for t in received),
              "%s never gets its own lines back" % bbs.name)
        wait_for_lines(lambda: carol.heard_from(bbs.name), said[bbs.name],
                       "carol to hear " + bbs.name)
        in_order_once(carol.heard_from(bbs.name), said[bbs.name], "carol from " + bbs.name)
    carol.say("who is there? (tav:who)")
    for bbs in bbses:
        callers = ", ".join(bbs.callers) + "."
        answer = ["[Looking around %s you see:]" % bbs.name, "[%s]" % callers]
        wait_for_lines(lambda: carol.heard_from(bbs.name), answer, "the WHO answer of " + bbs.name)
    for bbs in bbses:
        check(bbs.alive(), "%s's wirebar still runs" % bbs.name)


def case_split_heals(args, keep):
    """One server killed and started again: the links on it come back by
    themselves, the callers are told, and what their teleconference said
    meanwhile is delivered once."""
    network = keep.add(IrcNetwork(2))
    one, two = network.servers
    bbses = three_bbses(args, keep, network)
    bayside, harbor, lakeview = bbses
    carol = keep.add(IrcClient(one, "carol"))
    for bbs in bbses:
        carol.wait_joined(bbs.name)
    lakeview.say(1, "before the split")
    wait_for_lines(lambda: carol.heard_from("Lakeview"), ["[From Cy: before the split]"],
                   "a line before the split")
    two.kill()
    lakeview.pane.wait_for("Connection dropped", 30)
    # Started again once the link has failed to redial twice, so that the
    # servers link up again before the link's next try.
    lakeview.pane.wait_for("in 4 s", 30)
    # Each line is read from the teleconference before the next is said:
    # lines waiting together are read in slot order, which is not always
    # the order they were said in.
    for k in range(3):
        lakeview.say(1, "said during the split %d" % k)
        lakeview.pane.wait_for("[From Cy: said during the split %d]" % k)
    bayside.say(1, "said on the other side")
    wait_for_lines(harbor.relayed, ["Bayside: [From Ann: said on the other side]"],
                   "Harbor, on the same side, to hear Bayside during the split")
    two.start()
    network.wait_linked()
    lakeview.wait_in_channel(60)
    during = ["[From Cy: said during the split %d]" % k for k in range(3)]
    wait_for_lines(lambda: carol.heard_from("Lakeview"), during, "the lines said during the split")
    in_order_once(carol.heard_from("Lakeview"), ["[From Cy: before the split]"] + during,
                  "carol from Lakeview")
    wait_for_lines(bayside.relayed, ["Lakeview: " + l for l in during], "Bayside to hear them")
    in_order_once(bayside.relayed(), ["Lakeview: " + l for l in during], "Bayside from Lakeview")
    lakeview.say(1, "after the split")
    for bbs in (bayside, harbor):
        wait_for_lines(bbs.relayed, ["Lakeview: [From Cy: after the split]"],
                       bbs.name + " to hear Lakeview after the split")
    check("Connection dropped" in lakeview.pane.everything(),
          "the operator saw the network go away")


def case_cycle_repeats_nothing(args, keep):
    """Two links from one teleconference into the same channel, under the
    same link name, make two paths between it and every other: each line
    arrives once per path and nothing else arrives, nothing comes back to
    the teleconference it was said in, and the traffic stops.  Neither link
    sends out what the other brought in from the channel, whichever of them
    reads it first."""
    network = keep.add(IrcNetwork(2))
    one, two = network.servers
    bayside = keep.add(IrcBbs(args, "Bayside", irc_line(one), ["Ann", "Xena"]))
    lakeview = keep.add(IrcBbs(args, "Lakeview", irc_line(two), ["Yuri", "Zoe"]))
    bayside.wait_in_channel(30)
    second = keep.add(IrcBbs(args, "Bayside", irc_line(two, "nick=Bayside2"), [],
                             share_with=bayside))
    for bbs in (second, lakeview):
        bbs.wait_in_channel(30)
    carol = keep.add(IrcClient(one, "carol"))
    for nick in ("Bayside", "Bayside2", "Lakeview"):
        carol.wait_joined(nick)
    for k in range(3):
        bayside.say(1, "Ann line %d" % k)
        lakeview.say(1, "Yuri line %d" % k)
    carol.say("carol line")
    ann = ["[From Ann: Ann line %d]" % k for k in range(3)]
    yuri = ["[From Yuri: Yuri line %d]" % k for k in range(3)]
    # Lakeview hears Ann by Bayside's two links and carol straight; each of
    # Bayside's links hears Yuri and carol once.
    want_lake = sorted(["Bayside: " + l for l in ann] + ["Bayside2: " + l for l in ann]
                       + ["carol: carol line"])
    want_bay = sorted(["Lakeview: " + l for l in yuri] + ["carol: carol line"])
    def said(lines):
        # The second link's arrival is news at Bayside, passed on as such.
        return sorted(l for l in lines if " line" in l)
    at_lakeview = lambda: said(lakeview.relayed(2))
    by_first, by_second = (lambda: said(bayside.relayed(2))), (lambda: said(second.relayed(2)))
    wait_for_lines(at_lakeview, want_lake, "Lakeview to hear Ann by both paths and carol")
    wait_for_lines(by_first, want_bay, "Bayside's first link to hear Yuri and carol")
    wait_for_lines(by_second, want_bay, "Bayside's second link to hear Yuri and carol")
    # Quiet for long enough that anything going round would have shown.
    time.sleep(8)
    check(at_lakeview() == want_lake, "Lakeview heard each line once per path: %r" % at_lakeview())
    check(by_first() == want_bay, "Bayside's first link passed on each line once: %r" % by_first())
    check(by_second() == want_bay,
          "Bayside's second link passed on each line once: %r" % by_second())
    # What one link brought in is shown by the other and not sent.
    second.pane.wait_for("[(IRCnet): Lakeview: [From Yuri: Yuri line 2]]", 10)
    check(len(carol.heard_from("Bayside")) == 3 and len(carol.heard_from("Bayside2")) == 3,
          "each of Bayside's links said Ann's lines and nothing else: %r, %r"
          % (carol.heard_from("Bayside"), carol.heard_from("Bayside2")))


# More lines than the flood limit's burst, so that most wait for its pace
# (which the session's unit tests measure) and the server's own limit is met.
BURST = 40


def case_flood_burst(args, keep):
    """40 lines at once from a teleconference reach the channel whole, in
    order, and the server never disconnects the link for flooding."""
    network = keep.add(IrcNetwork(2))
    one, two = network.servers
    # The test network's servers take about three lines a second.
    bayside = keep.add(IrcBbs(args, "Bayside", irc_line(one, "flood=5/350"), ["Ann"]))
    bayside.wait_in_channel(30)
    carol = keep.add(IrcClient(two, "carol"))
    carol.wait_joined("Bayside")
    lines = ["[From Ann: burst line %03d]" % k for k in range(BURST)]
    # The link is held while the lines are said, so that all of them wait for it
    # at once, in free slots in the order said, and leave in one burst.
    pid = bayside.pid()
    os.kill(pid, signal.SIGSTOP)
    try:
        for k in range(BURST):
            bayside.say(1, "burst line %03d" % k)
    finally:
        os.kill(pid, signal.SIGCONT)
    wait_for_lines(lambda: carol.heard_from("Bayside"), lines, "the whole burst")
    in_order_once(carol.heard_from("Bayside"), lines, "carol from Bayside")
    screen = bayside.pane.everything()
    check("Connection dropped" not in screen, "the link was never disconnected")
    check("Output lost" not in screen, "nothing was lost")
    check("Excess Flood" not in one.log(), "the server saw no flood")


def case_lost_at_stop(args, keep):
    """Lines that wait for a channel the link cannot join when it is stopped
    are reported lost, in bytes with a line end each, as a tcp: line
    reports what its outbox held."""
    network = keep.add(IrcNetwork(1))
    server = network.servers[0]
    carol = keep.add(IrcClient(server, "carol"))
    carol.wait_joined("carol")
    carol.send_raw("MODE %s +i" % CHANNEL)  # nobody joins without an invitation
    bayside = keep.add(IrcBbs(args, "Bayside", irc_line(server), ["Ann"], start=False))
    said = ["[From Ann: waiting line %d]" % k for k in range(3)]

    def while_up():
        wait_until(lambda: "Cannot join" in open(log_path, errors="replace").read(),
                   "the link to be refused the channel", 30)
        for k in range(3):
            bayside.say(1, "waiting line %d" % k)
        wait_until(lambda: said[-1] in open(log_path, errors="replace").read(),
                   "the link to take the lines", 30)
    log_path = os.path.join(bayside.folder, "service.log")
    env = dict(os.environ, WIREBAR_COM1=irc_line(server))
    status, log = run_service([bayside.binary, "1", "IRCnet", bayside.work.path], env, log_path,
                              while_up)
    check(status == 0, "the link ends in order: %d" % status)
    # The goodbye waits with them.
    waiting = said + ["[ Wirebar v1.00b Deactivated ]"]
    lost = "Output lost: %d bytes the line had not taken when the link ended" % sum(
        len(l) + 1 for l in waiting)
    check(lost in log, "the log says %r:\n%s" % (lost, log[-1500:]))


def case_staying_on_the_network(args, keep):
    """A taken nick gives another; a kick is followed by joining again; a
    channel key from its file lets the link in; a wrong server password is
    refused with a clear reason and a long pause before the next try.  Once
    logged on, neither the key nor a password is left in wirebar's memory."""
    network = keep.add(IrcNetwork(1))
    server = network.servers[0]
    carol = keep.add(IrcClient(server, "carol"))
    squatter = keep.add(IrcClient(server, "Bayside"))
    carol.send_raw("MODE %s +k door-7f3v" % CHANNEL)
    key_file = private_file(os.path.join(network.folder, "key"), "door-7f3v\n")
    bayside = keep.add(IrcBbs(args, "Bayside", irc_line(server, "channel-key-file=" + key_file),
                              ["Ann"]))
    bayside.pane.wait_for("Nick Bayside is taken; trying Bayside_", 30)
    bayside.wait_in_channel(30)
    carol.wait_joined("Bayside_")
    carol.send_raw("KICK %s Bayside_ :behave" % CHANNEL)
    bayside.pane.wait_for("kicked from %s by carol: behave" % CHANNEL, 30)
    wait_until(lambda: carol.joined.count("Bayside_") >= 2, "the link to join again", 30)
    # The search must find what the link does hold (its line's address names
    # the channel), or its "not found" below would prove nothing.
    check(memory_holds(bayside.pid(), (CHANNEL + ",channel-key-file=").encode()) is not False,
          "the memory search finds the link's own line address")
    check(memory_holds(bayside.pid(), b"door-7f3v") is not True,
          "the channel key is not kept in memory")
    bayside.say(1, "back again")
    wait_for_lines(lambda: carol.heard_from("Bayside_"), ["[From Ann: back again]"],
                   "a line after joining again")
    squatter.close()

    locked = keep.add(IrcNetwork(1, password="right-password"))
    wrong = private_file(os.path.join(locked.folder, "password"), "wrong-password\n")
    refused = keep.add(IrcBbs(args, "Harbor", irc_line(locked.servers[0], "password-file=" + wrong),
                              ["Bea"]))
    # ngircd words its refusal itself ("Access denied: Bad password?").
    refused.pane.wait_for("Bad password", 30)
    refused.pane.wait_for("in 60 s", 30)
    check("wrong-password" not in refused.pane.everything(), "the password is never shown")
    check(memory_holds(refused.pid(), b"wrong-password") is not True,
          "a refused password is not kept")
    right = private_file(os.path.join(locked.folder, "right"), "right-password\n")
    admitted = keep.add(IrcBbs(args, "Lakeview", irc_line(locked.servers[0], "password-file=" + right),
                               ["Cy"]))
    admitted.wait_in_channel(30)
    check(memory_holds(admitted.pid(), b"right-password") is not True,
          "the password is not kept in memory")


def case_ircs(args, keep):
    """An ircs: line over TLS, the server's certificate checked against the
    CA given by ca=; a certificate that is not trusted is refused."""
    network = keep.add(IrcNetwork(1, tls=True))
    server = network.servers[0]
    carol = keep.add(IrcClient(server, "carol"))
    secure = "ircs:127.0.0.1:%d/%s,ca=%s" % (server.tls_port, CHANNEL, server.cert)
    bayside = keep.add(IrcBbs(args, "Bayside", secure, ["Ann"]))
    bayside.wait_in_channel(30)
    carol.wait_joined("Bayside")
    bayside.say(1, "over TLS")
    wait_for_lines(lambda: carol.heard_from("Bayside"), ["[From Ann: over TLS]"],
                   "a line over TLS")
    carol.say("back \u00e9")
    wait_for_lines(bayside.relayed, ["carol: back \x82"], "a line back over TLS")
    # Without ca= the test's own certificate is not trusted: the line cannot
    # be opened, as a tls: line's cannot, and only the sysop can mend that.
    untrusted = keep.add(IrcBbs(args, "Harbor", "ircs:127.0.0.1:%d/%s" % (server.tls_port, CHANNEL),
                                ["Bea"]))
    check(untrusted.pane.wait_for_exit(30) == 7, "an untrusted server ends the start with exit 7")
    check("certificate was refused" in untrusted.pane.everything(), "the reason is shown")
    check(not carol.has_joined("Harbor"), "the untrusted link never joined")


# --- a server that does not play fair ------------------------------------------

class HostileServer:
    """Speaks just enough IRC to let the link in, then sends what the case
    gives it."""

    def __init__(self):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.conn = None
        self.received = b""
        self.lock = threading.Lock()
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        self.conn, _ = self.listener.accept()
        while True:
            try:
                data = self.conn.recv(65536)
            except OSError:
                return
            if not data:
                return
            with self.lock:
                self.received += data

    def wait_for(self, needle, timeout=30):
        wait_until(lambda: needle in self.sent_by_link(), "the link to send %r" % needle, timeout)

    def sent_by_link(self):
        with self.lock:
            return self.received

    def send(self, data):
        self.conn.sendall(data)

    def close(self):
        # shutdown first: the reading thread still holds the socket, and
        # close alone would not send the end of the connection.
        for s in (self.conn, self.listener):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except Exception:
                pass
            try:
                s.close()
            except Exception:
                pass


def case_hostile_server(args, keep):
    """Malformed and over-long lines, a flood, control and formatting codes
    in nicks and texts, invalid UTF-8: the link neither crashes nor hangs,
    no byte of it reaches the terminal raw, and what it passes on is clean
    and at most 255 characters."""
    server = keep.add(HostileServer())
    bbs = keep.add(IrcBbs(args, "Bayside", "irc:127.0.0.1:%d/%s" % (server.port, CHANNEL),
                          ["Ann"]))
    server.wait_for(b"USER ")
    server.send(b":srv 001 Bayside :Welcome\r\n")
    server.wait_for(b"JOIN " + CHANNEL.encode())
    server.send(b":Bayside!~w@h JOIN :" + CHANNEL.encode() + b"\r\n")
    bbs.wait_in_channel()
    hostile = [
        b"\r\n", b"   \r\n", b":\r\n", b"@\r\n", b":only.prefix\r\n", b"12345 x\r\n",
        b":x!y@z PRIVMSG\r\n", b":x!y@z PRIVMSG " + CHANNEL.encode() + b"\r\n",
        b":x!y@z PRIVMSG " + CHANNEL.encode() + b" :" + b"L" * 5000 + b"\r\n",
        b":y!y@z PRIVMSG " + CHANNEL.encode() + b" :" + b"M" * 20000 + b"\r\n",
        b"@" + b"t" * 9000 + b" :x!y@z PRIVMSG " + CHANNEL.encode() + b" :tagged\r\n",
        b":e\x1b[2Jvil\x07!y@z PRIVMSG " + CHANNEL.encode() + b" :\x1b]0;title\x07\x1b[31mred\x03" +
        b"4,5colour\x02bold\x0f\x16\x1d\x1f\x01\r\n",
        b":u!y@z PRIVMSG " + CHANNEL.encode() + b" :bad \xff\xfe\xc3 utf-8 \xed\xa0\x80 end\r\n",
        b":u!y@z PRIVMSG " + CHANNEL.encode() + b" :\x00nul\x00 inside\r\n",
        b"PING :\r\nQUIT\r\n",
        b":u!y@z PRIVMSG " + CHANNEL.encode() + b" :" + "\u00e9".encode() * 300 + b"\r\n",
    ]
    for piece in hostile:
        server.send(piece)
    flood = b"".join(b":f!y@z PRIVMSG %s :flood %d\r\n" % (CHANNEL.encode(), k) for k in range(3000))
    server.send(flood)
    server.send(b":last!y@z PRIVMSG " + CHANNEL.encode() + b" :the last line\r\n")
    wait_until(lambda: "last: the last line" in bbs.relayed(), "the last line", 60)
    check(bbs.alive(), "wirebar still runs")
    relayed = bbs.relayed()
    check(all(len(t) <= 255 for t in relayed), "lines are cut at 255")
    check(all(not any(ord(c) < 32 and c != "\x1b" for c in t) for t in relayed),
          "no control byte but ESC is passed on: %r" % [t for t in relayed if any(ord(c) < 32 for c in t)][:3])
    check(sum(t.startswith("f: flood ") for t in relayed) == 3000, "the whole flood is passed on")
    check(any(t.startswith("x: LLLL") and len(t) == 255 for t in relayed), "the long line is cut")
    check(not any(t.startswith("y: ") for t in relayed), "a line past any server's length is dropped")
    check("e[2Jvil: ]0;title" in " ".join(relayed).replace("\x1b", ""),
          "the nick and text keep no control bytes")
    check(any(t.startswith("u: bad ") and t.endswith(" end") for t in relayed),
          "invalid UTF-8 becomes question marks")
    check(any(t == "u: nul inside" for t in relayed), "NUL bytes are dropped")
    check(b"PONG :\r\n" in server.sent_by_link(), "an empty PING is answered")
    # The screen still has its frame: nothing was written to the terminal raw.
    rows = bbs.pane.rows()
    check("Wirebar v1.00b by Corwen" in rows[0], "the title row is intact: %r" % rows[0])
    check(rows[19].startswith("\u2591\u2502L)inked to:"), "the status rows are intact: %r" % rows[19])
    # A flood of PINGs gets an answer a flood interval (2 s), the last one
    # answered once it has passed; a KICK or NICK without its argument is
    # malformed and shows nothing.
    server.send(b"".join(b"PING :p%d\r\n" % k for k in range(500)))
    server.wait_for(b"PONG :p499\r\n", 30)
    pongs = server.sent_by_link().count(b"PONG :p")
    check(pongs <= 3, "500 PINGs at once get at most 3 answers, not %d" % pongs)
    server.send(b":eve!e@h KICK " + CHANNEL.encode() + b"\r\n:eve!e@h NICK\r\n"
                b":eve!e@h PRIVMSG " + CHANNEL.encode() + b" :after the malformed\r\n")
    wait_until(lambda: "eve: after the malformed" in bbs.relayed(), "the line after them", 30)
    screen = bbs.pane.everything()
    check(" was kicked by eve" not in screen and "eve is now known as" not in screen,
          "a KICK or NICK without its argument shows nothing")
    # A line past any server's length is counted in the window, not dropped
    # without a word (within the report interval of 10 s).
    server.send(b":z!y@z PRIVMSG " + CHANNEL.encode() + b" :" + b"Z" * 9000 + b"\r\n")
    bbs.pane.wait_for(" from the server longer than 8704 bytes dropped", 30)
    # The link keeps going: a line from the teleconference still goes out.
    bbs.say(1, "still here")
    server.wait_for(b"PRIVMSG " + CHANNEL.encode() + b" :[From Ann: still here]")
    # The server hangs up: the link notices and goes on without it.
    server.close()
    bbs.pane.wait_for("Connection dropped", 30)
    check(bbs.alive(), "wirebar still runs after the server is gone")


CASES = {name[5:]: f for name, f in globals().items() if name.startswith("case_")}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--wirebar", required=True)
    parser.add_argument("--tavsim", required=True)
    parser.add_argument("--case", required=True, choices=sorted(CASES))
    args = parser.parse_args()
    keep = Cleanup()
    try:
        CASES[args.case](args, keep)
    except CaseFailed as failure:
        print("FAILED: %s" % failure, file=sys.stderr)
        for thing in keep.things:
            if isinstance(thing, IrcBbs) and thing.pane is not None:
                try:
                    print("--- %s's screen:\n%s" % (thing.name, "\n".join(thing.pane.rows())),
                          file=sys.stderr)
                except Exception:
                    pass
        return 1
    finally:
        keep.close()
    print("passed: %s" % args.case)
    return 0


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    sys.exit(main())
