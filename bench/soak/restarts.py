#!/usr/bin/env python3
"""Soak with restarts: every line either arrives once or is counted as lost.

The soak's set-up (bench/soak/soak.py: the real wirebar dialled into the
remote BBS stand-in, remotebbs, whose users talk fast, and callers chatting
in the teleconference), with restarts on both ends: every --every seconds
either the peer is killed (SIGKILL) and started again on the same port, or
the link is stopped with SIGTERM and started again on the same work
directory; every --link-every-th restart is one of the link, the others are
of the peer.  The link runs as a service does (no terminal, its log on
standard output), so that every line it shows, its loss reports among them,
is kept.

Every line is told apart: the callers say "outN ..." (N counting up), the
remote's users end their lines with " #pK.N" (K the peer's run).  At the end
it counts, each way:

- the lines sent: to the remote, those said while the link's node was in use
  (a line said while it was free never reaches the link, and one said while
  it changed is counted apart as uncertain); to the teleconference, those the
  remote said (its "(TAV:WHO)" and "(TAV:VER)" commands carry no number and
  are left out);
- how many of them arrived once, twice or more (must be none) and not at
  all;
- the losses the link itself reported: "Output lost: ...", "... announced but
  never written", "... left unread when the link ended",
  "... to node N dropped: it held ...", "... from the line dropped: the link
  was ending";

and names, for every line missing, the restart it is nearest to.  The
verdict holds when no line arrived twice and each way the lines missing are
no more than the reported losses cover (a count in bytes covers at most as
many lines as the shortest line of that way fits into it).  The exit code is
0 only when the verdict holds both ways.  A line the link logged as Sent
into the socket of a peer killed before its program read it is lost where
no link can know (TCP acknowledges what the peer's system took, not what its
program read); when the verdict fails, a second line says whether it holds
but for those.  The missing lines are also counted by moment (a link stop, a
peer kill, the end of a call).

    bench/soak/restarts.py [--seconds S] [--every S] [--link-every K]
                           [--wirebar PATH] [--tavsim PATH] [--remotebbs PATH]
                           [--keep]

--seconds is the time under traffic (600 by default), --every the time
between restarts (25 s by default: 24 restarts in 10 minutes), --link-every
which restarts are of the link (2: every second one); --keep leaves the
folder with the logs and names it.
"""

import argparse
import collections
import os
import re
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from soak import CHAT_PHRASES, LINK_NOTICES, harness  # noqa: E402

CALLERS = (5, 6, 7)
CALLER_RATE = 5.0   # lines a second from the callers together
REMOTE_RATE = 10.0  # lines a second from the remote's users together
LINK_NODE = 1
BOB = 3

IN_TAG = re.compile(r" #(p\d+\.\d+)")
OUT_TAG = re.compile(r"\bout(\d+)\b")
LOSS_PATTERNS = (  # (way, unit, pattern of a report of the link's)
    ("out", "bytes", re.compile(r"Output lost: (\d+) bytes?")),
    ("out", "lines", re.compile(r"(\d+) messages? to this node (?:was|were) announced but never "
                                r"written")),
    ("out", "lines", re.compile(r"(\d+) messages? to this node (?:was|were) left unread when the "
                                r"link ended")),
    ("in", "lines", re.compile(r"(\d+) lines? to node %d dropped: it held" % BOB)),
    ("in", "bytes", re.compile(r"(\d+) bytes?(?: or more)? from the line dropped: the link was "
                               r"ending")),
)


class Callers(threading.Thread):
    """Callers on CALLERS say numbered lines at CALLER_RATE; each line is
    noted with whether the link's node was in use before and after it was
    posted."""

    def __init__(self, work):
        super().__init__(daemon=True)
        self.work = work
        self.stopping = threading.Event()
        self.said = []  # (n, text, in use before, in use after, wall time)

    def run(self):
        n, gap = 0, 1.0 / CALLER_RATE
        next_at = time.monotonic()
        while not self.stopping.is_set():
            n += 1
            node = CALLERS[n % len(CALLERS)]
            text = "out%d %s" % (n, CHAT_PHRASES[n % len(CHAT_PHRASES)])
            before = self.work.in_use(LINK_NODE)
            self.work.tav("say", self.work.path, str(node), text)
            after = self.work.in_use(LINK_NODE)
            self.said.append((n, text, before, after, time.time()))
            next_at += gap
            time.sleep(max(0.0, next_at - time.monotonic()))


class Remote:
    """remotebbs on a fixed port, each run with a tag of its own."""

    def __init__(self, args, folder, port, seconds):
        self.args, self.folder, self.port, self.seconds = args, folder, port, seconds
        self.record = os.path.join(folder, "remote.rec")
        self.log = os.path.join(folder, "remote.log")
        self.runs = 0
        self.process = None

    def start(self):
        self.runs += 1
        with open(self.log, "a") as log:
            self.process = subprocess.Popen(
                [self.args.remotebbs, "--port", str(self.port), "--record", self.record,
                 "--users", "5", "--rate", str(REMOTE_RATE), "--tag", "p%d" % self.runs,
                 "--duration", str(self.seconds)],
                stdout=log, stderr=subprocess.STDOUT)
        harness.wait_until(lambda: self.log_text().count("listening on") >= self.runs,
                           "remotebbs to listen")

    def log_text(self):
        with open(self.log, encoding="latin-1") as f:
            return f.read()

    def stop(self, sig):
        if self.process is not None and self.process.poll() is None:
            self.process.send_signal(sig)
            self.process.wait(timeout=30)


class Service:
    """The link as a service: no terminal, its log appended to one file."""

    def __init__(self, link, port):
        self.link = link
        self.log = os.path.join(link.folder, "link.log")
        self.env = dict(os.environ, WIREBAR_COM1="tcp:127.0.0.1:%d" % port)
        self.env.pop("COMSPEC", None)
        self.env.pop("JOURNAL_STREAM", None)
        self.process = None
        self.statuses = []
        self.ends = []  # seconds from SIGTERM to the end

    def start(self):
        with open(self.log, "ab") as log:
            self.process = subprocess.Popen(
                [self.link.binary, str(LINK_NODE), harness.LINK_NAME, self.link.work.path],
                stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT, env=self.env)
        harness.wait_until(lambda: self.link.work.in_use(LINK_NODE) == 1,
                           "the link to claim its node", timeout=60)

    def stop(self):
        started = time.monotonic()
        self.process.send_signal(signal.SIGTERM)
        try:
            self.statuses.append(self.process.wait(timeout=harness.END_BOUND * 2))
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.statuses.append("killed after %.0f s" % (harness.END_BOUND * 2))
            self.process.wait()
        self.ends.append(time.monotonic() - started)

    def log_text(self):
        with open(self.log, "rb") as f:
            return f.read().decode("utf-8", "replace")


def reported_losses(log):
    """{(way, unit): total} of the link's loss reports, and the report lines."""
    totals = collections.Counter()
    lines = []
    for line in log.splitlines():
        for way, unit, pattern in LOSS_PATTERNS:
            m = pattern.search(line)
            if m:
                totals[(way, unit)] += int(m.group(1))
                lines.append(line)
    return totals, lines


def remote_lines(log):
    """The remote's tagged lines {tag: line}, and for each where it was said:
    its run, its call and how many lines before that call's end."""
    said, calls, run, call = {}, [], 0, None
    for line in log.splitlines():
        if line.startswith("remotebbs: listening"):
            if call is not None:
                calls.append((call, "the peer was killed"))
            run, call = run + 1, None
        elif line.startswith("remotebbs: the link called in"):
            call = []
        elif line.startswith("remotebbs: the link hung up"):
            if call is not None:
                calls.append((call, "the link hung up"))
            call = None
        elif line.startswith(">>> "):
            m = IN_TAG.search(line)
            if m:
                said[m.group(1)] = line[4:]
                if call is not None:
                    call.append(m.group(1))
    if call is not None:
        calls.append((call, "the peer was stopped at the end"))
    where = {}
    for number, (tags, end) in enumerate(calls, 1):
        for k, tag in enumerate(tags):
            where[tag] = ("call ended as " + end,
                          "call %d, %d lines before %s" % (number, len(tags) - k - 1, end))
    return said, where


def nearest_event(when, events):
    """The restart nearest to wall time when: (its kind, or "no restart"
    when none is within 3 s; a text that names it)."""
    if not events:
        return "no restart", "no restart"
    t, what = min(events, key=lambda e: abs(e[0] - when))
    kind = " ".join(what.split()[:2]) if abs(when - t) < 3 else "no restart within 3 s"
    return kind, "%+.1f s from %s at %s" % (when - t, what, time.strftime("%H:%M:%S",
                                                                           time.gmtime(t)))


def covered(missing, totals, way, shortest):
    """Lines the reported losses of a way can cover."""
    return totals[(way, "lines")] + totals[(way, "bytes")] // max(1, shortest)


def run(args):
    link = harness.Link(args, start=False, options={"sending_delay": 0})
    link.peer.close()  # remotebbs is the remote here
    folder = link.folder
    path = link.work.path
    port = harness.free_port()
    remote = Remote(args, folder, port, args.seconds + 120)
    service = Service(link, port)
    callers = Callers(link.work)
    watch = None
    events = []  # (wall time, what)
    try:
        for node in CALLERS:
            link.work.tav("join", path, str(node), "Caller%d" % node)
        remote.start()
        service.start()
        watch_log = os.path.join(folder, "watch%d.log" % BOB)
        watch = subprocess.Popen([args.tavsim, "watch", path, str(BOB), "--for",
                                  str(int(args.seconds + 180))],
                                 stdout=open(watch_log, "w"), stderr=subprocess.DEVNULL)
        callers.start()
        started = time.monotonic()
        restarts = 0
        while True:
            next_at = started + (restarts + 1) * args.every
            if next_at > started + args.seconds:
                break
            time.sleep(max(0.0, next_at - time.monotonic()))
            restarts += 1
            if restarts % args.link_every == 0:
                events.append((time.time(), "link stop %d" % restarts))
                service.stop()
                print("%6.1f s: link stopped with SIGTERM (exit %s in %.1f s), started again"
                      % (time.monotonic() - started, service.statuses[-1], service.ends[-1]),
                      flush=True)
                service.start()
            else:
                events.append((time.time(), "peer kill %d" % restarts))
                remote.stop(signal.SIGKILL)
                remote.start()
                print("%6.1f s: peer killed and started again" % (time.monotonic() - started),
                      flush=True)
        time.sleep(max(0.0, started + args.seconds - time.monotonic()))
        callers.stopping.set()
        callers.join(timeout=30)
        # A post that lands in a slot a walk has passed waits for the next
        # post: Alice speaks until her line is through, which flushes the rest.
        for k in range(30):
            link.work.tav("say", path, "4", "restarts over %d" % k)
            time.sleep(1)
            with open(remote.record, "rb") as f:
                if b"restarts over" in f.read():
                    break
        time.sleep(3)
        events.append((time.time(), "link stop %d (the last)" % (restarts + 1)))
        service.stop()
        remote.stop(signal.SIGTERM)
        time.sleep(2)
        watch.terminate()
        watch.wait(timeout=30)

        # What crossed the link, each way.
        with open(remote.record, "rb") as f:
            record = f.read().decode("latin-1")
        arrived_out = collections.Counter(int(n) for n in OUT_TAG.findall(record))
        sent_out = {n: (text, when) for n, text, before, after, when in callers.said
                    if before == 1 and after == 1}
        unsure_out = {n: (text, when) for n, text, before, after, when in callers.said
                      if before != after}
        free_out = [n for n, _, before, after, _ in callers.said if before == 0 and after == 0]

        said_in, where_in = remote_lines(remote.log_text())
        with open(watch_log, encoding="latin-1") as f:
            at_bob = collections.Counter()
            for line in f:
                fields = dict(x.split("=", 1) for x in line.rstrip("\n").split("\t") if "=" in x)
                if fields.get("type") in ("9", "23") and fields.get("from") == "1" \
                        and fields.get("text", "") not in LINK_NOTICES:
                    for tag in IN_TAG.findall(fields.get("text", "")):
                        at_bob[tag] += 1
        # When each of the remote's lines was said: the peer's log has no
        # clock, so a line is placed by the run it belongs to.
        log = service.log_text()
        totals, loss_lines = reported_losses(log)
        written_out = {int(n) for n in re.findall(r" Sent \[From Caller\d+: out(\d+) ", log)}
        return {
            "written_out": written_out,
            "restarts": restarts, "events": events, "remote_runs": remote.runs,
            "statuses": service.statuses, "ends": service.ends,
            "sent_out": sent_out, "unsure_out": unsure_out, "free_out": free_out,
            "arrived_out": arrived_out, "said_in": said_in, "where_in": where_in, "at_bob": at_bob,
            "totals": totals, "loss_lines": loss_lines, "folder": folder,
        }
    finally:
        callers.stopping.set()
        for p in (watch, remote.process, service.process):
            if p is not None and p.poll() is None:
                p.kill()
                p.wait()
        if not args.keep:
            link.close()


def report_way(name, sent, arrived, totals, way, shortest, where, unknowable=lambda k: False):
    """Prints one way's figures; returns whether its verdict holds, and
    whether it holds for the lines but those unknowable(k) says the link
    could not know were lost."""
    once = [k for k in sent if arrived[k] == 1]
    doubled = [k for k in sent if arrived[k] > 1]
    missing = [k for k in sent if arrived[k] == 0]
    strays = [k for k in arrived if k not in sent]
    can_cover = covered(missing, totals, way, shortest)
    print("%s: %d lines sent, %d arrived once, %d twice or more, %d missing; the link reported "
          "%d lines and %d bytes lost (covering at most %d lines)"
          % (name, len(sent), len(once), len(doubled), len(missing), totals[(way, "lines")],
             totals[(way, "bytes")], can_cover))
    for label, lines in (("doubled", doubled), ("missing", missing)):
        moments = collections.Counter(where(k)[0] for k in lines)
        if moments:
            print("  %s, by moment: %s" % (label, ", ".join(
                "%d at a %s" % (n, m) for m, n in moments.most_common())))
    for k in doubled[:20]:
        print("  doubled (%d times): %s  [%s]" % (arrived[k], sent[k][0], where(k)[1]))
    for k in missing[:40]:
        print("  missing: %s  [%s]" % (sent[k][0], where(k)[1]))
    if strays:
        print("  %d lines arrived that were not counted as sent: %s"
              % (len(strays), ", ".join(str(k) for k in sorted(strays)[:20])))
    known = [k for k in missing if not unknowable(k)]
    if len(known) < len(missing):
        print("  %d of the lines missing the link could not know of: it wrote them into the "
              "socket of a peer killed before it read them" % (len(missing) - len(known)))
    return (not doubled and len(missing) <= can_cover,
            not doubled and len(known) <= can_cover)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--seconds", type=float, default=600.0)
    parser.add_argument("--every", type=float, default=25.0)
    parser.add_argument("--link-every", type=int, default=2)
    parser.add_argument("--wirebar", default="build/release/wirebar")
    parser.add_argument("--tavsim", default="build/release/tools/tavsim/tavsim")
    parser.add_argument("--remotebbs", default="build/release/tools/remotebbs/remotebbs")
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    r = run(args)
    events = r["events"]
    links = sum(1 for _, what in events if what.startswith("link") and "the last" not in what)
    print("restarts: %d in all, %d of the peer (SIGKILL), %d of the link (SIGTERM; exit codes %s "
          "with the last stop's; ends took %s s)" % (r["restarts"], r["restarts"] - links, links,
                               " ".join(str(s) for s in r["statuses"]),
                               " ".join("%.1f" % e for e in r["ends"])))
    sent_out = r["sent_out"]
    shortest_out = min((len("[From CallerN: %s]\r" % t) for t, _ in sent_out.values()),
                       default=1)
    written = r["written_out"]

    def where_out(k):
        kind, text = nearest_event(sent_out[k][1], events)
        if k in written:
            return kind + " (logged as Sent)", text + "; logged as Sent"
        return kind, text

    out_ok, out_known_ok = report_way(
        "teleconference to remote", sent_out, r["arrived_out"], r["totals"], "out", shortest_out,
        where_out, lambda k: k in written and where_out(k)[0].startswith("peer kill"))
    unsure = r["unsure_out"]
    print("  (%d lines said while the link's node was free, %d while it changed: %d of those "
          "arrived)" % (len(r["free_out"]), len(unsure),
                        sum(1 for k in unsure if r["arrived_out"][k] > 0)))
    for k, (text, when) in sorted(unsure.items())[:20]:
        print("  said while the node changed: %s, arrived %d times  [%s]"
              % (text, r["arrived_out"][k], nearest_event(when, events)[1]))
    said_in = r["said_in"]
    shortest_in = min((len(t) + 2 for t in said_in.values()), default=1)
    in_ok, in_known_ok = report_way("remote to teleconference", {k: (t, None) for k, t in said_in.items()},
                       r["at_bob"], r["totals"], "in", shortest_in,
                       lambda k: r["where_in"].get(k, ("outside a call", "outside a call")))
    print("the link's loss reports:")
    for line in r["loss_lines"]:
        print("  " + line)
    if args.keep:
        print("logs kept in " + r["folder"])
    ok = out_ok and in_ok
    print("verdict: %s" % ("every line arrived once or is counted as lost, each way" if ok
                           else "LINES DOUBLED OR LOST WITHOUT A COUNT"))
    if not ok:
        print("verdict, but for the lines the link wrote into a killed peer's socket: %s"
              % ("holds" if out_known_ok and in_known_ok else "FAILS too"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
