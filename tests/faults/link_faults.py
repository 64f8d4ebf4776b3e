#!/usr/bin/env python3
"""Fault injection on a running link.

Each case runs the real wirebar in a tmux pane, linked over TCP to a peer on
loopback, on a work directory made by the teleconference stand-in (the
end-to-end harness's Link), and then breaks something under it: the disk
fills up, teleconference files go away, the process is killed outright, the
remote side hangs up.  The case checks what the operator, the callers and the
remote see, and that every file in the work directory is still whole.

    link_faults.py --wirebar PATH --tavsim PATH --case NAME

The disk-full cases mount a small tmpfs; each runs itself again inside a
private mount namespace (unshare -m), so that the mount goes away with the
case even if the case is killed.  Without the right to mount it is skipped
(exit code 77).
"""

import argparse
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import link_harness as harness  # noqa: E402
from link_harness import CaseFailed, check, wait_until  # noqa: E402

SKIP = 77
LONG = 60.0  # generous waits: the machine may be loaded
KNOWN_TYPES = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 16, 18, 19, 22, 23, 24}


class CaseSkipped(Exception):
    pass


# --- checks of the work directory --------------------------------------------

def record_problem(raw, nodes):
    """What is wrong with one 297-byte message record, or None."""
    msg_type, from_node, to_node = struct.unpack_from("<hhh", raw, 0)
    trailing, = struct.unpack_from("<h", raw, 295)
    if msg_type not in KNOWN_TYPES:
        return "type %d" % msg_type
    if not 0 <= from_node < nodes or to_node != -1 or trailing != -1:
        return "from %d, to %d, trailing word %d" % (from_node, to_node, trailing)
    if b"\0" not in raw[8:39] or b"\0" not in raw[39:295]:
        return "a text field without its NUL"
    return None


def inbox_problems(work, nodes, allow_unwritten=False):
    """Every node's slot table and message file: the message file holds whole
    records only, and every slot marked 1 has a readable record.  With
    allow_unwritten, a slot whose record was never written (a poster killed
    between the two writes) is allowed once per node: either the last slot
    with no record behind it, or, when another poster has since written a
    later record, a slot whose record is the all-zero hole that write left.
    Returns (problems, the nodes with such a slot)."""
    problems, unwritten = [], []
    for node in range(1, nodes + 1):
        slots = work.read("MIDX%03d.TAV" % node)
        records = work.read("NODE%03d.TAV" % node)
        if len(records) % harness.MESSAGE_SIZE:
            problems.append("NODE%03d.TAV ends in a partial record (%d bytes)"
                            % (node, len(records)))
        whole = len(records) // harness.MESSAGE_SIZE
        for k, slot in enumerate(slots):
            if slot != 1:
                continue
            if k >= whole:
                if allow_unwritten and k == len(slots) - 1 == whole:
                    unwritten.append(node)
                else:
                    problems.append("slot %d of node %d is marked but has no record" % (k, node))
                continue
            raw = records[k * harness.MESSAGE_SIZE:(k + 1) * harness.MESSAGE_SIZE]
            if allow_unwritten and raw.count(0) == len(raw) and node not in unwritten:
                unwritten.append(node)
                continue
            why = record_problem(raw, nodes)
            if why:
                problems.append("record %d of node %d: %s" % (k, node, why))
    return problems, unwritten


def texts_at(work, node, msg_type=23):
    return [m[3] for m in work.messages(node) if m[0] == msg_type]


def check_each_once_in_order(got, sent, what):
    """got holds every text of sent exactly once, in the order sent."""
    check(got == sent, "%s: every line once and in order; missing %r, extra %r"
          % (what, [t for t in sent if t not in got][:5],
             [t for t in got if got.count(t) > 1 or t not in sent][:5]))


# --- helpers -----------------------------------------------------------------

def chat(link, callers, rate, duration):
    return subprocess.Popen([link.work.tavsim, "chat", link.work.path, "--callers", str(callers),
                             "--rate", str(rate), "--duration", str(duration)],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def stop(process):
    if process.poll() is None:
        process.terminate()  # the callers leave in order
        try:
            process.wait(timeout=LONG)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def start_forced(link, node):
    """A second run of the link, forced onto node, in a new pane."""
    link.pane.close()
    link.status_file = os.path.join(link.folder, "exit_status_forced")
    command = ("env -u COMSPEC SHELL=/bin/sh WIREBAR_COM1=tcp:127.0.0.1:%d %s 1 %s %s %d;"
               " echo $? > %s" % (link.peer.port, link.binary, harness.LINK_NAME, link.work.path,
                                  node, link.status_file))
    link.pane = harness.Pane(link.folder, command, link.status_file)
    link.pane.wait_for("<ESC> Exits Wirebar", timeout=LONG)


# --- the cases ---------------------------------------------------------------

def filled_up(folder):
    """Writes a filler file into folder until the file system refuses."""
    path = os.path.join(folder, "filler")
    block = b"\xaa" * 4096
    with open(path, "wb", buffering=0) as f:
        for _ in range(1 << 16):
            try:
                f.write(block)
            except OSError:
                return path
    raise CaseFailed("the small file system never filled up")


def onto_a_full_disk(link):
    """Starts the link on a work directory on a small tmpfs, with callers
    chatting and the remote talking, and fills the disk while lines from the
    remote are broadcast: the link is left waiting in a write, without
    burning a core.  Returns the file that fills the disk, and the lines
    said before and while it was full."""
    work = link.work
    # The work directory moves onto a tmpfs of 1 MiB.
    saved = os.path.join(link.folder, "saved")
    shutil.copytree(work.path, saved)
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m,mode=0755", "tmpfs", work.path],
                      capture_output=True).returncode != 0:
        raise CaseSkipped("cannot mount a tmpfs here")
    link.mounted = work.path
    for name in os.listdir(saved):
        shutil.copy2(os.path.join(saved, name), work.path)
    link.start()

    # Before the disk fills, every node's files hold data (a table that is
    # still empty when the disk is full cannot take its first byte: that
    # append is fatal-on-error) and Bob's message file is past a page boundary
    # of tmpfs, so that the record written at the full disk is cut short.
    # The remote's first lines go in before the callers start: their chat is
    # more than the line can carry at the shipped Sending Delay, and while the
    # link works through that backlog it reads nothing from the line.
    before = ["before %d" % k for k in range(20)]
    for text in before:
        link.peer.send(text + "\r")
    wait_until(lambda: texts_at(work, 3) == before, "the first lines to reach Bob", LONG)
    callers = chat(link, callers=3, rate=20, duration=120)
    link.chat = callers
    wait_until(lambda: all(os.path.getsize(os.path.join(work.path, "%s%03d.TAV" % (p, n))) > 0
                           for n in (2, 3, 4, 5, 6) for p in ("MIDX", "NODE")),
               "every caller's files to hold data", LONG)

    filler = filled_up(work.path)
    # Twenty records need a new page of every node's message file: the link
    # must stop in a write before the last of them is anywhere.
    during = ["while full %d" % k for k in range(20)]
    for text in during:
        link.peer.send(text + "\r")
    time.sleep(2)
    pid = link.pane.pid()
    cpu_before, t_before = harness.process_seconds(pid), time.monotonic()
    time.sleep(4)
    share = (harness.process_seconds(pid) - cpu_before) / (time.monotonic() - t_before)
    check(link.pane.dead_status() is None, "wirebar still runs on the full disk")
    check(not any(during[-1] in texts_at(work, n) for n in (2, 3, 4, 5, 6)),
          "the link waits on the full disk (the last line reached a node)")
    print("waiting on the full disk: %.1f%% of one core" % (100 * share))
    check(share < 0.25, "the link waits without burning a core: %.0f%% of one"
          % (100 * share))
    return filler, before, during


def case_disk_full(link):
    """The work directory fills up while callers chat and the remote talks:
    the link waits in its writes without burning a core and goes on when
    space returns, with every record whole."""
    work = link.work
    filler, before, during = onto_a_full_disk(link)
    os.remove(filler)
    for node in (3, 4):
        wait_until(lambda: during[-1] in texts_at(work, node), "the lines to reach node %d" % node,
                   LONG)
        check_each_once_in_order(texts_at(work, node), before + during, "node %d" % node)
    stop(link.chat)
    link.pane.keys("Escape")
    check(link.pane.wait_for_exit(LONG) == 0, "wirebar exits with code 0")
    check(work.in_use(1) == 0, "the node is released")
    problems, _ = inbox_problems(work, 8)
    check(not problems, "nothing half-written: %s" % problems)


# What becomes of the full disk once the stop signal is in.
STOP_ON_FULL_DISK = [("space returns a second later", True), ("the disk stays full", False)]


def case_stop_on_full_disk(args):
    """A SIGTERM while the link waits on the full disk: the link ends within
    the bound with exit code 0, gives the terminal back and releases its
    node.  When space returns within the bound it ends in order (the
    Deactivated line, the end notice, every record whole); when it does not,
    it ends at the bound and says on standard error what it could not do."""
    for what, space_returns in STOP_ON_FULL_DISK:
        link = harness.Link(args, start=False)
        try:
            filler, before, during = onto_a_full_disk(link)
            what += ": "
            started = time.monotonic()
            harness.send_signal(link.pane.pid(), signal.SIGTERM)
            if space_returns:
                time.sleep(1)
                os.remove(filler)
            check(link.pane.wait_for_exit(harness.END_BOUND) == 0,
                  what + "wirebar exits with code 0")
            took = time.monotonic() - started
            check(link.work.in_use(1) == 0, what + "the node is released")
            check(link.pane.info("#{alternate_on}") == "0", what + "the terminal is given back")
            said = link.pane.everything().replace("\n", "")
            if space_returns:
                link.expect_ended()
                check("ended at once" not in said, what + "the link ends in order:\n" + said[-600:])
                # Lines still waiting on the line when the link stops are
                # not relayed: Bob has the first lines once each, in order.
                got = texts_at(link.work, 3)
                check(len(got) > len(before) and got == (before + during)[:len(got)],
                      what + "Bob has the lines up to the stop once each, in order: %r" % got)
                problems, _ = inbox_problems(link.work, 8)
                check(not problems, what + "nothing half-written: %s" % problems)
            else:
                check("wirebar: the link did not end within a few seconds of the stop signal: "
                      "the link was ended at once" in said and "node 1 was released" in said,
                      what + "standard error says what was not done:\n" + said[-600:])
            print("%sended %.1f s after the signal" % (what, took))
        finally:
            close_link(link)


def replace_with_directory(path):
    os.remove(path)
    os.mkdir(path)


# Which file goes, how, what makes the link meet it, and the report.
FILE_FAULTS = [
    ("CHGIDX.TAV", os.remove, None, 2, "File not found."),
    ("NODEIDX.TAV", os.remove, "(TAV:WHO)\r", 2, "File not found."),
]


def replace_with_fifo(path):
    os.remove(path)
    os.mkfifo(path)


# Bob's node (3) spoiled while he is in the teleconference.
DAMAGED_NODE = [
    ("MIDX003.TAV", os.remove),
    ("MIDX003.TAV", replace_with_directory),
    ("NODE003.TAV", os.remove),
    ("NODE003.TAV", replace_with_fifo),
]


def case_files_removed(args):
    """A teleconference file goes away or becomes unusable under the link:
    the framed report, the error and the file named on standard error, exit
    code 6, the terminal given back, and the node given back by the one
    attempt after the report (the release mode still works after it)."""
    for name, spoil, trigger, code, description in FILE_FAULTS:
        link = harness.Link(args)
        try:
            path = os.path.join(link.work.path, name)
            saved = link.work.read(name)
            spoil(path)
            if trigger:
                link.peer.send(trigger)
            what = "%s spoiled: " % name
            status = link.pane.wait_for_exit(LONG)
            check(status == 6, what + "exit code 6, got %r" % status)
            text = link.pane.everything().replace("\n", "")
            for line in ("-" * 48, "Wirebar Fatal Run-Time Error #%d" % code,
                         "Description: " + description,
                         "Please report any unusual errors to Corwen",
                         "wirebar: %s: fatal run-time error #%d: %s" % (path, code, description),
                         "wirebar: node 1 released"):
                check(line in text, what + "the output holds %r:\n%s" % (line, text[-1500:]))
            check(link.pane.info("#{alternate_on}") == "0", what + "the terminal is given back")
            check(link.work.in_use(1) == 0, what + "the node is given back after the report")
            if os.path.isdir(path):
                os.rmdir(path)
            with open(path, "wb") as f:
                f.write(saved)
            link.release_node(1)
            check(link.work.in_use(1) == 0, what + "the release mode frees the node")
        finally:
            link.close()
        print("ok: %s spoiled" % name)


def case_damaged_node(args):
    """A node in use whose slot table or message file is missing or is not a
    file: the lines from the line still reach the other callers, the link
    goes on, and the window says once that lines to that node are dropped."""
    notice = "Lines to node 3 dropped: it has no slot table or message file"
    for name, spoil in DAMAGED_NODE:
        what = "%s spoiled by %s: " % (name, spoil.__name__)
        link = harness.Link(args)
        try:
            path = os.path.join(link.work.path, name)
            spoil(path)
            for k in range(3):
                link.peer.send("line %d for all\r" % k)
                link.work.wait_for_message(4, harness.said("line %d for all" % k),
                                           what + "Alice's line %d" % k)
            link.pane.wait_for(notice)
            check(link.pane.everything().count(notice) == 1, what + "the notice is shown once")
            check(link.pane.dead_status() is None, what + "the link goes on")
            link.work.tav("say", link.work.path, "4", "Alice is still heard")
            link.peer.wait_for("[From Alice: Alice is still heard]\r")
        finally:
            link.close()
        print("ok: " + what.rstrip(": "))


def case_unread_bound(args):
    """A flood from the line to callers who read nothing: each node keeps at
    most unread_limit unread lines (the settings file's), the window says
    when a node fills, and once the caller has read, the lines he missed
    are counted there; the link goes on."""
    limit, flood = 50, 80
    link = harness.Link(args, start=False)
    try:
        settings = os.path.join(link.folder, "bayside.ini")
        with open(settings, "w") as f:
            f.write("[wirebar]\nsending_delay = 0\nunread_limit = %d\n" % limit)
        link.environment = "WIREBAR_SETTINGS=%s " % settings
        link.start()
        # What each caller can still take: the entry notices wait unread too.
        room = {node: limit - len(link.work.messages(node)) for node in (3, 4)}
        # Each notice is looked for on the screen as the line that fills the
        # node comes: the window scrolls.
        sent = 0
        for node in sorted(room, key=room.get):
            link.peer.send("".join("flood %d\r" % k for k in range(sent, room[node] + 1)))
            sent = room[node] + 1
            link.pane.wait_for("Node %d holds %d unread lines" % (node, limit), LONG)
        link.peer.send("".join("flood %d\r" % k for k in range(sent, flood)))
        link.pane.wait_for("flood %d" % (flood - 1), LONG)
        kept = room[3]
        for node in (3, 4):
            slots = link.work.read("MIDX%03d.TAV" % node)
            check(slots.count(1) == limit, "node %d holds %d unread, got %d"
                  % (node, limit, slots.count(1)))
            check(len(link.work.read("NODE%03d.TAV" % node)) <= limit * harness.MESSAGE_SIZE,
                  "node %d's message file stops growing" % node)
        texts = [m[3] for m in link.work.messages(3) if m[0] == 23]
        check(texts == ["flood %d" % k for k in range(kept)],
              "Bob keeps the first lines, in order: %r" % texts[-3:])
        # Bob reads everything, as the teleconference does: his slots cleared.
        with open(os.path.join(link.work.path, "MIDX003.TAV"), "r+b") as f:
            f.write(bytes(len(slots)))
        link.peer.send("after reading\r")
        link.work.wait_for_message(3, harness.said("after reading"), "the next line")
        link.pane.wait_for("%d lines to node 3 dropped: it held %d unread" % (flood - kept, limit))
        check(link.pane.dead_status() is None, "the link goes on")
    finally:
        link.close()


def case_sigkill_mid_broadcast(link):
    """The link is killed outright while it broadcasts a flood from the line
    to many callers; a later run forced onto its node recovers, and no other
    node's files are damaged."""
    work = link.work
    work.tav("init", work.path, "--nodes", "40")
    work.tav("join", work.path, "3", "Bob")
    work.tav("join", work.path, "4", "Alice", "--female")
    link.start()
    callers = chat(link, callers=30, rate=20, duration=120)
    link.chat = callers
    wait_until(lambda: sum(work.in_use(n) == 1 for n in range(1, 41)) == 33,
               "thirty callers to join", LONG)

    flood = ["flood %d" % k for k in range(5000)]
    flooding = threading.Event()
    flooding.set()

    def send_flood():
        conn = link.peer.conn
        try:
            for text in flood:
                if not flooding.is_set():
                    break
                conn.sendall((text + "\r").encode())
        except OSError:
            pass  # the link is gone

    sender = threading.Thread(target=send_flood, daemon=True)
    sender.start()
    wait_until(lambda: len(texts_at(work, 3)) >= 100, "the flood to reach Bob", LONG)
    pid = link.pane.pid()
    os.kill(pid, 9)
    flooding.clear()
    wait_until(lambda: not os.path.exists("/proc/%d/stat" % pid) or
               open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()[0] == "Z",
               "the link to die")
    stop(callers)

    problems, unwritten = inbox_problems(work, 40, allow_unwritten=True)
    check(not problems, "no node's files are damaged: %s" % problems)
    check(len(unwritten) <= 1, "one post at most was cut between its slot and its record, "
          "got nodes %r" % unwritten)
    if unwritten:
        print("killed between slot and record of a post to node %d" % unwritten[0])
    got = texts_at(work, 3)
    check(got == flood[:len(got)], "Bob has the flood's first lines once each, in order")
    check(work.in_use(1) == 1, "the killed link left its node claimed")

    calls = link.peer.calls
    start_forced(link, 1)
    wait_until(lambda: link.peer.calls > calls, "the forced run to call", LONG)
    wait_until(lambda: link.peer.data().count(b"[ Wirebar v1.00b Activated ]\r") == 2,
               "the forced run to activate", LONG)
    check(work.read("MIDX001.TAV") == b"", "the forced run starts with an empty inbox")
    link.peer.send("after the kill\r")
    work.wait_for_message(4, harness.said("after the kill"), "a line from the forced run")
    work.tav("say", work.path, "3", "to the forced run")
    link.peer.wait_for("[From Bob: to the forced run]\r", LONG)
    link.pane.keys("Escape")
    check(link.pane.wait_for_exit(LONG) == 0, "the forced run exits with code 0")
    check(work.in_use(1) == 0, "the node is free after the forced run")
    problems, _ = inbox_problems(work, 40, allow_unwritten=True)
    check(not problems, "still no damage after the forced run: %s" % problems)


class Poster:
    """Bob says numbered lines at a steady pace, noting when each was said."""

    def __init__(self, work, gap=0.1, prefix="line ", count=10000):
        self.work, self.gap, self.prefix, self.count = work, gap, prefix, count
        self.said = []  # (time.monotonic() after the post, text)
        self.running = True
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        for k in range(self.count):
            if not self.running:
                break
            text = "%s%04d" % (self.prefix, k)
            self.work.tav("say", self.work.path, "3", text)
            self.said.append((time.monotonic(), text))
            time.sleep(self.gap)

    def stop(self):
        self.running = False
        self.thread.join(LONG)


def case_inbox_race(link):
    """Bursts of lines from a caller: each burst reaches the line whole once
    the caller stops, without waiting for somebody else to say something.  A
    post that lands in a slot the link's walk of its inbox has already passed
    must not be left behind when the walk clears the change flag."""
    for burst in range(3):
        poster = Poster(link.work, gap=0.005, prefix="burst %d line " % burst, count=60)
        link.poster = poster
        poster.thread.join(LONG)
        wanted = [("[From Bob: %s]\r" % text).encode() for _, text in poster.said]
        try:
            wait_until(lambda: all(w in link.peer.data() for w in wanted),
                       "the burst to reach the line", LONG)
        except CaseFailed:
            stuck = [m[3] for m in link.work.messages(1)]
            flag = link.work.read("CHGIDX.TAV")[0]
            raise CaseFailed("burst %d: %d lines wait in the link's inbox with its change "
                             "flag at %d: %r" % (burst, len(stuck), flag, stuck[:5]))
        lines = link.peer.data().split(b"\r")
        for _, text in poster.said:
            seen = lines.count(("[From Bob: %s]" % text).encode())
            check(seen == 1, "%r reached the line %d times" % (text, seen))


def displacement(said, peer):
    """How far the lines of said (in the order said) are out of order on the
    line: the largest shift in places, and the longest time a line reached
    the line after a line said later than it.  Every line must be there."""
    data = peer.data()
    with peer.lock:
        arrivals = list(peer.arrivals)
    place, arrived = {}, {}
    at = 0
    for text in said:
        line = ("[From Bob: %s]\r" % text).encode()
        found = data.find(line)
        check(found >= 0, "%r reached the line" % text)
        place[text] = found
        end = found + len(line)
        arrived[text] = next(t for t, total in arrivals if total >= end)
    order = sorted(said, key=lambda t: place[t])
    places = max(abs(i - order.index(t)) for i, t in enumerate(said))
    seconds, earliest_later = 0.0, float("inf")
    for text in reversed(said):
        seconds = max(seconds, arrived[text] - earliest_later)
        earliest_later = min(earliest_later, arrived[text])
    return places, seconds


def case_burst_order(link):
    """Bob says 300 lines 20 ms apart, faster than the line takes them: the
    link's walk of its inbox clears slots behind it that new lines fill while
    later lines are appended ahead of it.  The lines must still reach the line
    in the order said, each once."""
    poster = Poster(link.work, gap=0.02, prefix="burst line ", count=300)
    link.poster = poster
    poster.thread.join(LONG)
    texts = [text for _, text in poster.said]
    wait_until(lambda: all(("[From Bob: %s]\r" % t).encode() in link.peer.data() for t in texts),
               "the burst to reach the line", 3 * LONG)
    lines = link.peer.data().split(b"\r")
    for text in texts:
        seen = lines.count(("[From Bob: %s]" % text).encode())
        check(seen == 1, "%r reached the line %d times" % (text, seen))
    places, seconds = displacement(texts, link.peer)
    print("burst of 300 lines 20 ms apart: largest displacement %d places, %.1f s"
          % (places, seconds))
    # A post passes over a free slot that is the table's last byte and
    # appends after it, and the next post takes that slot: the files then
    # hold two lines one place out of order, which no walk can tell.
    check(places <= 1, "the burst reaches the line in the order said (largest displacement "
          "%d places, %.1f s)" % (places, seconds))


def case_short_message_file(link):
    """The link's slot table marks 40 messages that its message file does
    not hold (posters that died before writing them, or a file cut short).
    The link waits for them once, not a second each, and a line said next
    reaches the line within a few seconds; the slot lock is not held while
    it waits, so the caller's post is not held up either."""
    work = link.work
    with open(os.path.join(work.path, "MIDX001.TAV"), "r+b") as f:
        f.write(b"\1" * 40)
    with open(os.path.join(work.path, "CHGIDX.TAV"), "r+b") as f:
        f.write(b"\1")
    # Bob speaks once the link's walk has reached the damage (it has cleared
    # the first slot), so that his record does not fill the gap first.
    wait_until(lambda: work.read("MIDX001.TAV")[:1] == b"\0", "the walk to reach the slots", LONG)
    started = time.monotonic()
    say = subprocess.Popen([work.tavsim, "say", work.path, "3", "after the gap"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        link.peer.wait_for("[From Bob: after the gap]\r", LONG)
        took = time.monotonic() - started
        print("a line after 40 slots without records reached the line after %.1f s" % took)
        check(took < 10, "the line after the lost records came after %.1f s, not within 10 s"
              % took)
        check(say.wait(LONG) == 0, "the caller's post went through")
    finally:
        if say.poll() is None:
            say.kill()
            say.wait()
    wait_until(lambda: work.read("MIDX001.TAV")[1:40] == b"\0" * 39, "the lost slots to be cleared",
               LONG)
    # The operator is told how many were lost (by one walk or two).
    def told():
        return sum(int(n) for n in re.findall(r"(\d+) messages? to this node w[a-z]+ announced but "
                                              r"never written", link.pane.everything()))
    wait_until(lambda: told() >= 40, "the window to count the 40 lost messages", LONG)
    check(told() == 40, "the window counts 40 lost messages, not %d" % told())


def hang_up(peer):
    peer.conn.shutdown(socket.SHUT_RDWR)


def reset(peer):
    # A line gone dead: no orderly goodbye.
    peer.conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))


def case_remote_drop_and_back(args):
    """The remote side drops the call while a caller talks and another remote
    answers on the same port: the link redials and goes on, and every line
    the teleconference handed it reaches the remote once at most, and exactly
    once unless the line went out just as the remote dropped.  Once with an
    orderly hang-up, once with a reset."""
    for drop in (hang_up, reset):
        # The Sending Delay stays as shipped: lines go out a character at a
        # time, so the drop may well cut one.
        link = harness.Link(args, start=False, options={"checking_delay": 0})
        try:
            link.peer.close()
            link.peer = harness.Peer(port=0)
            link.start()
            remote_drop_and_back(link, drop)
        finally:
            close_link(link)
        print("ok: %s" % drop.__name__)


def remote_drop_and_back(link, drop):
    old = link.peer
    port = old.port
    poster = Poster(link.work, gap=0.2)
    link.poster = poster
    wait_until(lambda: len(poster.said) >= 20, "Bob to say twenty lines", LONG)
    old.wait_for("[From Bob: %s]\r" % poster.said[19][1], LONG)

    closed_at = time.monotonic()
    drop(old)
    # The listener is shut down before it is closed: a thread of the peer
    # waiting in accept would keep it listening, and the redial would reach it.
    old.listener.shutdown(socket.SHUT_RDWR)
    old.close()
    link.pane.wait_for("Connection dropped", LONG)
    noticed_at = time.monotonic()
    time.sleep(1.5)  # lines said now wait for the line to come back
    new = harness.Peer(port=port)
    link.peer = new
    wait_until(lambda: new.conn is not None, "the link to dial the new remote", LONG)
    link.pane.wait_for("Connected to 127.0.0.1:%d" % port, LONG)
    count = len(poster.said)
    wait_until(lambda: len(poster.said) >= count + 20, "Bob to say twenty more lines", LONG)
    poster.stop()
    # A line said while the link walks its inbox may wait there for the next
    # post (see case_inbox_race): Alice nudges until Bob's last line is out.
    # A walk that fetches a nudge fetches everything waiting before it.
    last = ("[From Bob: %s]\r" % poster.said[-1][1]).encode()
    for _ in range(int(LONG)):
        if last in new.data() and b"[From Alice: nudge]\r" in new.data():
            break
        link.work.tav("say", link.work.path, "4", "nudge")
        time.sleep(1)
    new.wait_for(last, LONG)

    old_lines = old.data().split(b"\r")
    new_lines = new.data().split(b"\r")
    for t, text in poster.said:
        line = ("[From Bob: %s]" % text).encode()
        seen = old_lines.count(line) + new_lines.count(line)
        check(seen <= 1, "%r reached the remote %d times" % (text, seen))
        if t < closed_at - 3.0 or t > noticed_at:
            check(seen == 1, "%r, said %.1f s from the hang-up, reached the remote"
                  % (text, t - closed_at))
    # Every line the new remote gets is whole: no tail of a line cut by the
    # hang-up.
    cut = [x for x in new_lines[:-1] if b"line " in x and not x.startswith(b"[From Bob: line ")]
    check(not cut, "the new remote gets whole lines only, got %r" % cut[:3])
    link.pane.keys("Escape")
    check(link.pane.wait_for_exit(LONG) == 0, "wirebar exits with code 0")
    check(b"[ Wirebar v1.00b Deactivated ]\r" in new.data(), "the goodbye reaches the new remote")


# name: (run, takes the arguments rather than a link, Link settings)
CASES = {
    "disk_full": (case_disk_full, False, {"start": False}),
    "stop_on_full_disk": (case_stop_on_full_disk, True, {}),
    "files_removed": (case_files_removed, True, {}),
    "damaged_node": (case_damaged_node, True, {}),
    "unread_bound": (case_unread_bound, True, {}),
    "sigkill_mid_broadcast": (case_sigkill_mid_broadcast, False,
                              {"start": False,
                               "options": {"checking_delay": 0, "sending_delay": 0}}),
    "remote_drop_and_back": (case_remote_drop_and_back, True, {}),
    "inbox_race": (case_inbox_race, False, {"options": {"checking_delay": 0, "sending_delay": 0}}),
    # A Sending Delay of 2 ms a character makes a line take longer than the
    # 20 ms between two of Bob's lines, so the inbox fills as it is walked.
    "burst_order": (case_burst_order, False, {"options": {"sending_delay": 2}}),
    "short_message_file": (case_short_message_file, False, {}),
}

# The cases that mount a tmpfs, in a private mount namespace.
ON_A_SMALL_DISK = {"disk_full", "stop_on_full_disk"}


def close_link(link):
    for name in ("poster", "chat"):
        thing = getattr(link, name, None)
        if thing is not None:
            thing.stop() if name == "poster" else stop(thing)
    if link.pane is not None:
        try:
            if link.pane.dead_status() is None:
                os.kill(link.pane.pid(), 9)
                link.pane.wait_for_exit()
        except (OSError, CaseFailed, ValueError, subprocess.SubprocessError):
            pass
    mounted = getattr(link, "mounted", None)
    try:
        link.close()  # stops tmux first, so nothing holds the mount
    except CaseFailed:
        pane, peer = link.pane, link.peer
        link.pane, link.peer = None, None
        pane.close()
        link.close()
        if peer is not None:
            peer.close()
    if mounted:
        subprocess.run(["umount", "-l", mounted], capture_output=True)
        shutil.rmtree(link.folder, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--wirebar", required=True)
    parser.add_argument("--tavsim", required=True)
    parser.add_argument("--case", required=True, choices=sorted(CASES))
    parser.add_argument("--in-namespace", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.case in ON_A_SMALL_DISK and not args.in_namespace:
        if shutil.which("unshare") is None:
            print("skipped: %s needs unshare to mount a tmpfs" % args.case)
            return SKIP
        probe = subprocess.run(["unshare", "-m", "--propagation", "private", "true"],
                               capture_output=True)
        if probe.returncode != 0:
            print("skipped: no permission for a private mount namespace here")
            return SKIP
        return subprocess.run(["unshare", "-m", "--propagation", "private", sys.executable]
                              + sys.argv + ["--in-namespace"]).returncode
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    run, takes_args, settings = CASES[args.case]
    if takes_args:
        try:
            run(args)
        except CaseSkipped as e:
            print("skipped: %s" % e)
            return SKIP
        except CaseFailed as e:
            print("FAILED: %s: %s" % (args.case, e))
            return 1
        print("ok: " + args.case)
        return 0
    link = harness.Link(args, **settings)
    try:
        run(link)
    except CaseSkipped as e:
        print("skipped: %s" % e)
        return SKIP
    except CaseFailed as e:
        print("FAILED: %s: %s" % (args.case, e))
        if link.pane is not None:
            try:
                print("---- screen ----\n" + "\n".join(link.pane.rows()))
            except subprocess.SubprocessError:
                pass
        if link.peer is not None:
            print("---- line (last 600 bytes) ----\n%r" % link.peer.data()[-600:])
        return 1
    finally:
        close_link(link)
    print("ok: " + args.case)
    return 0


if __name__ == "__main__":
    sys.exit(main())
