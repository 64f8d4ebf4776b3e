#!/usr/bin/env python3
"""End-to-end tests of teleconferences linked through a Multi Relay Chat hub.

Each case starts the stand-in hub (tools/mrchub) on a loopback port, BBSes
made of a teleconference work directory with callers and a real wirebar in
a tmux pane on an mrc: line, and users of other sites speaking the hub
protocol over sockets of their own.  Callers talk through the
teleconference stand-in; what arrives is read from their nodes' message
files, from what the users heard and from the hub's log.

    mrc_e2e.py --wirebar PATH --tavsim PATH --mrchub PATH --case NAME
"""

import argparse
import os
import shutil
import signal
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from link_harness import CaseFailed, check, free_port, wait_until  # noqa: E402
from mrc_harness import ROOM, MrcBbs, MrcHub, MrcUser  # noqa: E402
from secure_peers import Servers, have  # noqa: E402

SKIP = 77

SETTLE = 60.0  # how long traffic through the hub may take to arrive


def mrc_line(hub, user, *options, room=ROOM):
    return ",".join(["mrc:127.0.0.1:%d/%s" % (hub.port, room), "user=" + user] + list(options))


def in_order_once(received, expected, what):
    """Every expected line arrived exactly once, in the order said."""
    for line in expected:
        check(received.count(line) == 1,
              "%s: %r arrived %d times in %r" % (what, line, received.count(line), received))
    positions = [received.index(line) for line in expected]
    check(positions == sorted(positions), "%s: lines out of the order said: %r" % (what, received))


def wait_for_lines(get, lines, what, timeout=SETTLE):
    wait_until(lambda: all(line in get() for line in lines), what, timeout)


def clean(text):
    """True when no byte outside ASCII 32-125 and no pipe colour code is in
    text."""
    if any(ord(c) < 32 or ord(c) > 125 for c in text):
        return False
    return not any(text[i] == "|" and text[i + 1:i + 3].isalnum() for i in range(len(text) - 2))


def screen_intact(bbs):
    rows = bbs.pane.rows()
    check("Wirebar v1.00b by Corwen" in rows[0], "the title row is intact: %r" % rows[0])
    check(rows[19].startswith("\u2591\u2502L)inked to:"), "the status rows are intact: %r" % rows[19])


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


def two_bbses(args, keep, hub):
    bbses = []
    for name, callers in (("Bayside", ["Ann", "Al"]), ("Harbor", ["Bea", "Ben"])):
        bbses.append(keep.add(MrcBbs(args, name, mrc_line(hub, name), callers)))
        bbses[-1].wait_in_channel(30)
    return bbses


# --- the cases ---------------------------------------------------------------

def case_room_relay(args, keep):
    """Two Wirebars and a user of another site in one room, a user in another
    room: every line reaches exactly who is in the room, once, in each
    speaker's order; nobody gets their own lines back; PINGs are answered
    and nobody is dropped; WHO from the room is answered by both links."""
    hub = keep.add(MrcHub(args.mrchub, "--ping-every", "2", "--ping-timeout", "3"))
    carol = keep.add(MrcUser(hub, "carol", "Far_BBS"))
    dave = keep.add(MrcUser(hub, "dave", "Other_BBS", room="games"))
    bbses = two_bbses(args, keep, hub)
    for bbs in bbses:
        carol.wait_joined(bbs.name)
    said = {bbs.name: [] for bbs in bbses}
    by_caller = {}
    carol_said, dave_said = [], []
    for k in range(4):
        for bbs in bbses:
            for node, caller in enumerate(bbs.callers, 1):
                text = "%s says line %d" % (caller, k)
                bbs.say(node, text)
                said[bbs.name].append("[From %s: %s]" % (caller, text))
                by_caller.setdefault(caller, []).append(said[bbs.name][-1])
        carol_said.append("carol says line %d" % k)
        carol.say(carol_said[-1])
        dave_said.append("dave says line %d in games" % k)
        dave.say(dave_said[-1])
        # Each round is read from the teleconference before the next is said:
        # lines waiting together are read in slot order, which is not always
        # the order they were said in.
        for bbs in bbses:
            for caller in bbs.callers:
                bbs.wait_shown(by_caller[caller][-1], SETTLE)
    for bbs in bbses:
        expected = ["%s@%s: %s" % (other.name, other.name, line) for other in bbses if other is not bbs
                    for line in said[other.name]]
        expected += ["carol@Far_BBS: " + line for line in carol_said]
        wait_for_lines(bbs.relayed, expected, "the lines of the room at " + bbs.name)
    for bbs in bbses:
        received = bbs.relayed()
        for other in bbses:
            if other is not bbs:
                for caller in other.callers:
                    in_order_once(received, ["%s@%s: %s" % (other.name, other.name, l) for l in by_caller[caller]],
                                  "%s from %s's %s" % (bbs.name, other.name, caller))
        in_order_once(received, ["carol@Far_BBS: " + l for l in carol_said], "%s from carol" % bbs.name)
        check(not any(l in t for l in said[bbs.name] for t in received),
              "%s never gets its own lines back" % bbs.name)
        check(not any("dave" in t for t in received), "%s hears nothing of another room" % bbs.name)
        bodies = ["<%s> %s" % (bbs.name, l) for l in said[bbs.name]]
        wait_for_lines(lambda: carol.heard_from(bbs.name), bodies, "carol to hear " + bbs.name)
        for caller in bbs.callers:
            in_order_once(carol.heard_from(bbs.name), ["<%s> %s" % (bbs.name, l) for l in by_caller[caller]],
                          "carol from %s's %s" % (bbs.name, caller))
        check(not dave.heard_from(bbs.name), "dave in another room hears nothing of " + bbs.name)
    carol.say("who is there? (TAV:WHO)")
    for bbs in bbses:
        answer = ["<%s> [Looking around %s you see:]" % (bbs.name, bbs.name),
                  "<%s> [%s.]" % (bbs.name, ", ".join(bbs.callers))]
        wait_for_lines(lambda: carol.heard_from(bbs.name), answer, "the WHO answer of " + bbs.name)
    # PINGs came every 2 s all along; every site answered each in time.
    for bbs in bbses:
        check(any("IMALIVE:" + bbs.name in l for l in hub.received_from(bbs.name)),
              "%s answered the hub's PING" % bbs.name)
        check(bbs.alive(), "%s's wirebar still runs" % bbs.name)
        check("Connection dropped" not in bbs.pane.everything(), "%s was never dropped" % bbs.name)
    check("No answer to PING" not in hub.log(), "no site missed a PING")


def case_wrapping_and_filtering(args, keep):
    """A caller's long line with CP437 letters is spelled in ASCII and
    wrapped into messages of at most 140 characters with the sender's name,
    no word or character torn; pipe colour codes and bytes outside 32-125
    from the room never reach a caller's record or the host terminal."""
    hub = keep.add(MrcHub(args.mrchub))
    carol = keep.add(MrcUser(hub, "carol", "Far_BBS"))
    bayside = keep.add(MrcBbs(args, "Bayside", mrc_line(hub, "Bayside"), ["Ann"]))
    bayside.wait_in_channel(30)
    carol.wait_joined("Bayside")
    words = " ".join("w%02d\u00e9t\u00e9" % k for k in range(26))  # 26 words of 6 characters
    bayside.say(1, os.fsdecode(words.encode("cp437")))  # the argument as CP437 bytes
    expected = "[From Ann: %s]" % words.replace("\u00e9", "e")
    pieces_of = lambda: [b for b in carol.heard_from("Bayside") if "Activated" not in b]
    wait_until(lambda: " ".join(b[len("<Bayside> "):] for b in pieces_of()) == expected,
               "the long line to arrive whole in pieces", SETTLE)
    pieces = pieces_of()
    check(len(pieces) >= 2, "the line was wrapped: %r" % pieces)
    for body in pieces:
        check(len(body) <= 140, "a piece is at most 140 characters with the name: %r" % body)
        check(body.startswith("<Bayside> "), "each piece names its sender: %r" % body)
        check(clean(body) or "|" not in body, "a piece is ASCII 32-125: %r" % body)
        check(body[len("<Bayside> "):][0] == "[" or body[len("<Bayside> "):][0] == "w",
              "a piece starts at a word: %r" % body)
    # From the room: colour codes, control bytes, high bytes and a '~'-free
    # escape sequence in the user name and the text.
    hub.control(b"raw Bayside e\x1b[2Jvil\x07~Far_BBS~lobby~~~lobby~|03<|11evil|03> |12red\x1b[31m"
                b"\x01\x02bell\x07 high\x82\xff end~")
    hub.control(b"raw Bayside mal|07ory~Far~lobby~~~lobby~<malory> |00|15white a|b and 100|% ok~")
    carol.say("|14yellow |09blue\x7f del")
    carol.say("the last line")
    wait_until(lambda: "carol@Far_BBS: the last line" in bayside.relayed(), "the last line", SETTLE)
    relayed = bayside.relayed()
    for text in relayed:
        check(all(32 <= ord(c) <= 125 for c in text), "a caller's record holds ASCII 32-125 only: %r" % text)
    check("e[2Jvil@Far_BBS: <evil> red[31mbell high end" in relayed,
          "control bytes and colour codes are removed: %r" % relayed)
    check("malory@Far: white a|b and 100|% ok" in relayed, "what is not a colour code stays: %r" % relayed)
    check("carol@Far_BBS: yellow blue del" in relayed, "colour codes and DEL are removed: %r" % relayed)
    screen_intact(bayside)
    screen = bayside.pane.everything()
    check("|12" not in screen and "|14" not in screen, "no colour code reaches the screen")
    check(bayside.alive(), "wirebar still runs")
    # ESC ends the link in order: the room hears the last line, then the
    # link says LOGOFF and SHUTDOWN, and the room sees it leave.
    bayside.pane.keys("Escape")
    check(bayside.pane.wait_for_exit(30) == 0, "the link ends with exit 0")
    wait_until(lambda: any("Bayside" in l and "just left" in l for l in carol.heard()),
               "the room to see the link leave", 30)
    said = hub.received_from("Bayside")
    last = [l for l in said if "Deactivated" in l or "LOGOFF" in l or "SHUTDOWN" in l]
    check(len(last) == 3 and "Deactivated" in last[0] and "LOGOFF" in last[1] and "SHUTDOWN" in last[2],
          "the last line, then LOGOFF and SHUTDOWN: %r" % last)


def case_hub_drops_and_returns(args, keep):
    """The hub goes away: the link says so, redials with its pause, enters
    the room again when the hub is back, and what its callers said meanwhile
    reaches the room once, in order."""
    hub = keep.add(MrcHub(args.mrchub))
    bayside = keep.add(MrcBbs(args, "Bayside", mrc_line(hub, "Bayside"), ["Ann"]))
    bayside.wait_in_channel(30)
    carol = keep.add(MrcUser(hub, "carol", "Far_BBS"))
    bayside.say(1, "before the drop")
    wait_for_lines(lambda: carol.heard_from("Bayside"), ["<Bayside> [From Ann: before the drop]"],
                   "a line before the drop")
    carol.close()
    hub.kill()
    bayside.pane.wait_for("Connection dropped", 30)
    for k in range(3):
        bayside.say(1, "said while the hub was away %d" % k)
        bayside.pane.wait_for("[From Ann: said while the hub was away %d]" % k)
    hub.start()
    carol = keep.add(MrcUser(hub, "carol", "Far_BBS"))
    # The hub's log runs on across its two lives.
    entered = lambda: [l for l in hub.received_from("Bayside") if "NEWROOM" in l]
    wait_until(lambda: len(entered()) >= 2, "the link to enter the room again", 60)
    during = ["<Bayside> [From Ann: said while the hub was away %d]" % k for k in range(3)]
    wait_for_lines(lambda: carol.heard_from("Bayside"), during, "the lines said while the hub was away")
    in_order_once(carol.heard_from("Bayside"), during, "carol from Bayside")
    check(len(entered()) == 2, "the room is entered once after the hub came back: %r" % entered())
    notices = [t for t in bayside.relayed() if t.startswith("The link is")]
    check(notices == ["The link is down; what you say waits until it is back.", "The link is back up."],
          "the callers were told of the drop and the return: %r" % notices)
    check(bayside.alive(), "wirebar still runs")


def case_refusals(args, keep):
    """A banned site and a name another site holds are refused with the
    hub's reason, and the next try waits a growing pause; the link keeps
    running and tries again."""
    hub = keep.add(MrcHub(args.mrchub, "--ban", "Harbor"))
    squatter = keep.add(MrcUser(hub, "Bayside", "Squat_BBS"))
    bayside = keep.add(MrcBbs(args, "Bayside", mrc_line(hub, "Bayside"), ["Ann"]))
    bayside.wait_shown("The name Bayside is taken", 30)
    bayside.pane.wait_for("in 60 s", 30)
    harbor = keep.add(MrcBbs(args, "Harbor", mrc_line(hub, "Harbor"), ["Bea"]))
    harbor.wait_shown("Site Harbor is banned from this hub", 30)
    harbor.pane.wait_for("in 60 s", 30)
    # A refusal while in the room (the hub kicks the site) also says why.
    squatter.close()
    lakeview = keep.add(MrcBbs(args, "Lakeview", mrc_line(hub, "Lakeview"), ["Cy"]))
    lakeview.wait_in_channel(30)
    hub.control("kick Lakeview Behave yourself")
    lakeview.wait_shown("Behave yourself", 30)
    lakeview.pane.wait_for("in 60 s", 30)
    for bbs in (bayside, harbor, lakeview):
        check(bbs.alive(), "%s's wirebar still runs after a refusal" % bbs.name)
    check(not any("NEWROOM" in l for l in hub.received_from("Harbor")), "the banned site never entered")


def case_hostile_hub(args, keep):
    """Malformed and over-long lines, a flood, NUL and control bytes: the
    link neither crashes nor hangs, nothing raw reaches the terminal, the
    whole flood is passed on, and the link still talks."""
    hub = keep.add(MrcHub(args.mrchub))
    bayside = keep.add(MrcBbs(args, "Bayside", mrc_line(hub, "Bayside"), ["Ann"]))
    bayside.wait_in_channel(30)
    garbage = [b"", b"~", b"~~~~~~", b"no tildes at all", b"SERVER~~~", b"a~b~c~d~e~f",
               b"x~y~lobby~~~lobby~" + b"L" * 5000 + b"~",
               b"SERVER~~~~~~" + b"\x00nul\x00" * 50 + b"~",
               b"SERVER~~~CLIENT~~~TERMINATE~" * 0 + b"SERVER~~~CLIENT~~~USERNICK:~",
               b"SERVER~~~CLIENT~~~ROOMTOPIC:~", b"SERVER~~~CLIENT~~~USERLIST~",
               b"\xff\xfe~\x80~\x81~~~lobby~\x9b[2J~"]
    for line in garbage:
        hub.control(b"raw Bayside " + line)
    for k in range(1000):
        hub.control("say lobby flooder flood %d" % k)
    hub.control("say lobby last the last line")
    wait_until(lambda: "last@StandIn: the last line" in bayside.relayed(), "the last line", SETTLE)
    relayed = bayside.relayed()
    check(sum(t.startswith("flooder@StandIn: flood ") for t in relayed) == 1000,
          "the whole flood is passed on")
    check(all(len(t) <= 255 and all(32 <= ord(c) <= 125 for c in t) for t in relayed),
          "what is passed on is clean and at most 255 characters")
    check(not any("LLLL" in t for t in relayed), "a line longer than any hub's is dropped")
    check(bayside.alive(), "wirebar still runs")
    screen_intact(bayside)
    carol = keep.add(MrcUser(hub, "carol", "Far_BBS"))
    bayside.say(1, "still here")
    wait_for_lines(lambda: carol.heard_from("Bayside"), ["<Bayside> [From Ann: still here]"],
                   "a line after the garbage")


class Folder:
    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="wirebar_mrcs_")

    def close(self):
        shutil.rmtree(self.path, ignore_errors=True)


def case_mrcs(args, keep):
    """An mrcs: line over TLS (socat's TLS listener in front of the hub),
    the hub's certificate checked against the CA given by ca=; a
    certificate that is not trusted is refused and the start ends."""
    if not have("socat", "openssl"):
        raise SystemExit(SKIP)
    hub = keep.add(MrcHub(args.mrchub))
    folder = keep.add(Folder())
    servers = keep.add(Servers(folder.path))
    servers.make_pki()
    port = free_port()
    servers.tls_server(port, "server", hub.port)
    carol = keep.add(MrcUser(hub, "carol", "Far_BBS"))
    secure = "mrcs:127.0.0.1:%d/%s,user=Bayside,ca=%s" % (port, ROOM, servers.file("ca.pem"))
    bayside = keep.add(MrcBbs(args, "Bayside", secure, ["Ann"]))
    bayside.wait_in_channel(30)
    bayside.say(1, "over TLS")
    wait_for_lines(lambda: carol.heard_from("Bayside"), ["<Bayside> [From Ann: over TLS]"],
                   "a line over TLS")
    carol.say("back over TLS")
    wait_for_lines(bayside.relayed, ["carol@Far_BBS: back over TLS"], "a line back over TLS")
    untrusted = keep.add(MrcBbs(args, "Harbor", "mrcs:127.0.0.1:%d/%s,user=Harbor" % (port, ROOM),
                                ["Bea"]))
    # A hub that cannot be verified is for the sysop to mend: exit code 7,
    # which the service unit does not restart.
    check(untrusted.pane.wait_for_exit(30) == 7, "an untrusted hub ends the start with exit 7")
    check("certificate was refused" in untrusted.pane.everything(), "the reason is shown")
    check(not any("Harbor" in l for l in hub.received_from("Harbor")), "the untrusted link never spoke")


CASES = {name[5:]: f for name, f in globals().items() if name.startswith("case_")}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--wirebar", required=True)
    parser.add_argument("--tavsim", required=True)
    parser.add_argument("--mrchub", required=True)
    parser.add_argument("--case", required=True, choices=sorted(CASES))
    args = parser.parse_args()
    keep = Cleanup()
    try:
        CASES[args.case](args, keep)
    except CaseFailed as failure:
        print("FAILED: %s" % failure, file=sys.stderr)
        for thing in keep.things:
            if isinstance(thing, MrcBbs) and thing.pane is not None:
                try:
                    print("--- %s's screen:\n%s" % (thing.name, "\n".join(thing.pane.rows())),
                          file=sys.stderr)
                except Exception:
                    pass
            if isinstance(thing, MrcHub):
                print("--- the hub's log (end):\n%s" % thing.log()[-4000:], file=sys.stderr)
        return 1
    finally:
        keep.close()
    print("passed: %s" % args.case)
    return 0


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    sys.exit(main())
