#!/usr/bin/env python3
"""The link under overload: callers say more than the line carries.

Runs the real binary at its shipped settings (the Sending Delay spaces the
characters on the wire) in a tmux pane, dialled into a peer on loopback.
Three callers on nodes 5 to 7 say numbered lines for --seconds seconds at
each of the --rates (lines a second, the three together), while the remote
says a numbered line every 0.25 s until the backlog has drained.  Measured:

- how long a remote line takes from its send to its record at Bob's node
  (median and worst), while the backlog drains;
- how long an operator key (A, the ANSI stripping toggle) takes to show on
  the status line, pressed a few times during the backlog;
- that every caller line reaches the remote once and in order;
- the drain rate: the time from the first caller line on the wire to the
  last, against the bytes sent in that time times the Sending Delay;
- a stop (SIGTERM) in the middle of a backlog: how long the link takes to
  end, whether it ended in order (the goodbye on the line, the node given
  back), and where the backlog went (on the line, left in the slot table,
  lost).

    bench/link/overload.py [--wirebar PATH] [--tavsim PATH] [--rates 5,20,50]
                           [--seconds 10] [--stop-rate 50]
"""

import os
import re
import statistics
import struct
import subprocess
import threading
import time

import link_bench_common as common

harness = common.link_harness
MESSAGE_SIZE = harness.MESSAGE_SIZE
REMOTE_EVERY = 0.25
CALLERS = (5, 6, 7)
BOB = 3
KEY_PRESSES = 4


def shipped_delays(binary):
    with open(binary, "rb") as f:
        image = f.read()
    at = harness.config_offset(image)
    return (image[at + harness.OPTION_OFFSETS["sending_delay"]],
            image[at + harness.OPTION_OFFSETS["checking_delay"]])


class RemoteLines:
    """Follows Bob's message file for the remote's numbered lines; nobody
    fetches for Bob, so records only ever come at the end."""

    def __init__(self, work):
        self.path = os.path.join(work.path, "NODE%03d.TAV" % BOB)
        self.done = 0
        self.arrived = {}

    def look(self):
        with open(self.path, "rb") as f:
            f.seek(self.done * MESSAGE_SIZE)
            data = f.read()
        now = time.monotonic()
        whole = len(data) // MESSAGE_SIZE
        for k in range(whole):
            raw = data[k * MESSAGE_SIZE:(k + 1) * MESSAGE_SIZE]
            msg_type, = struct.unpack_from("<h", raw, 0)
            text = harness.c_field(raw[39:295])
            m = re.match(r"remote (\d+)$", text)
            if msg_type == 23 and m:
                self.arrived.setdefault(int(m.group(1)), now)
        self.done += whole


def key_latency(link):
    """Presses A and returns the seconds until the status line shows the
    new value."""
    row = link.pane.row(21)
    before = "On" if ")nsi Stripping is: On" in row else "Off"
    after = "Off" if before == "On" else "On"
    pressed = time.monotonic()
    link.pane.keys("a")
    harness.wait_until(lambda: (")nsi Stripping is: " + after) in link.pane.row(21),
                       "the key to take effect", timeout=120)
    return time.monotonic() - pressed


def run(args, rate):
    link = harness.Link(args, nodes=8)
    sending_delay, checking_delay = shipped_delays(link.binary)
    for i, node in enumerate(CALLERS):
        link.work.tav("join", link.work.path, str(node), "Caller%d" % (i + 1))
    remote = RemoteLines(link.work)
    sent_at = {}
    stop_remote = threading.Event()

    def say_remote():
        i = 0
        while not stop_remote.is_set():
            sent_at[i] = time.monotonic()
            link.peer.send("remote %d\r" % i)
            i += 1
            stop_remote.wait(REMOTE_EVERY)

    posted = []
    caller_done = []

    def callers():
        started = time.monotonic()
        n = 0
        while time.monotonic() - started < args.seconds:
            node = CALLERS[n % len(CALLERS)]
            text = "c%d n%d" % (node, n)
            subprocess.run([args.tavsim, "say", link.work.path, str(node), text], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            posted.append(text)
            n += 1
            wait = started + n / rate - time.monotonic()
            if wait > 0:
                time.sleep(wait)
        caller_done.append(time.monotonic())

    try:
        time.sleep(1)
        remote_thread = threading.Thread(target=say_remote, daemon=True)
        remote_thread.start()
        caller_thread = threading.Thread(target=callers, daemon=True)
        caller_thread.start()
        keys = []
        started = time.monotonic()
        next_key = started + 1.5
        pattern = re.compile(rb"\[From Caller\d: (c\d n\d+)\]\r")
        drained_at = None
        deadline = started + args.seconds + 600
        while time.monotonic() < deadline:
            remote.look()
            if len(keys) < KEY_PRESSES and time.monotonic() >= next_key:
                keys.append(key_latency(link))
                next_key = time.monotonic() + args.seconds / KEY_PRESSES
            if not caller_thread.is_alive():
                seen = pattern.findall(link.peer.data())
                if len(seen) >= len(posted):
                    drained_at = time.monotonic()
                    break
            time.sleep(0.005)
        stop_remote.set()
        remote_thread.join()
        time.sleep(1)
        remote.look()
        link.pane.keys("Escape")
        link.pane.wait_for_exit(timeout=60)
    finally:
        link.close()

    data = link.peer.data()
    seen = [m.decode() for m in pattern.findall(data)]
    in_order = seen == posted
    differ = next((k for k, (a, b) in enumerate(zip(seen, posted)) if a != b), None)
    if not in_order:
        print("  caller lines differ from line %s: on the line %r, posted %r; %d distinct of %d"
              % (differ, seen[differ:differ + 3] if differ is not None else seen[len(posted):][:3],
                 posted[differ:differ + 3] if differ is not None else [], len(set(seen)),
                 len(seen)), flush=True)
    latencies = [remote.arrived[i] - sent_at[i] for i in sorted(sent_at) if i in remote.arrived]
    missing = len([i for i in sent_at if i not in remote.arrived])
    # The drain: the backlog the callers left when they stopped, from that
    # moment to the last caller line's arrival.
    arrivals = link.peer.arrivals
    last = data.rfind(b"[From Caller")
    last_end = data.find(b"]\r", last) + 2
    done_at = caller_done[0]
    first = max([size for t, size in arrivals if t <= done_at] or [0])
    elapsed = next(t for t, size in arrivals if size >= last_end) - done_at
    drained_bytes = max(0, last_end - first)
    ideal = drained_bytes * sending_delay / 1000.0
    return {
        "rate": rate, "sending_delay": sending_delay, "checking_delay": checking_delay,
        "posted": len(posted), "seen": len(seen), "in_order": in_order,
        "latencies": latencies, "missing": missing, "keys": keys,
        "drain_s": elapsed, "drain_bytes": drained_bytes, "ideal_s": ideal,
        "drained": drained_at is not None,
    }


def stop_run(args, rate):
    """Callers say rate lines a second for 3 s; once they are done, SIGTERM."""
    link = harness.Link(args, nodes=8)
    for i, node in enumerate(CALLERS):
        link.work.tav("join", link.work.path, str(node), "Caller%d" % (i + 1))
    total = int(rate * 3)
    try:
        time.sleep(1)
        started = time.monotonic()
        for n in range(total):
            node = CALLERS[n % len(CALLERS)]
            subprocess.run([args.tavsim, "say", link.work.path, str(node), "c%d n%d" % (node, n)],
                           check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            wait = started + (n + 1) / rate - time.monotonic()
            if wait > 0:
                time.sleep(wait)
        stopped = time.monotonic()
        os.kill(link.pane.pid(), 15)
        status = link.pane.wait_for_exit(timeout=30)
        took = time.monotonic() - stopped
        data = link.peer.data()
        on_line = len(re.findall(rb"\[From Caller\d: c\d n\d+\]\r", data))
        left = len([m for m in link.work.messages(1) if m[0] == 1])
        goodbye = b"Deactivated" in data
        released = link.work.in_use(1) == 0
    finally:
        link.close()
    print("stop during a backlog of %d lines (%d lines/s for 3 s): ended in %.2f s, exit code %d, "
          "goodbye on the line: %s, node released: %s; %d lines on the line, %d left in the "
          "slot table, %d lost" % (total, rate, took, status, "yes" if goodbye else "no",
                                   "yes" if released else "no", on_line, left,
                                   total - on_line - left), flush=True)


def main():
    args = common.arguments(__doc__.split("\n")[0], lambda p: (
        p.add_argument("--rates", default="5,20,50"),
        p.add_argument("--seconds", type=float, default=10.0),
        p.add_argument("--stop-rate", type=int, default=50)))
    for rate in (int(r) for r in args.rates.split(",")):
        r = run(args, rate)
        lat = r["latencies"] or [float("nan")]
        print("overload %d lines/s for %.0f s (Sending Delay %d ms, Checking Delay %d s): "
              "remote line to a caller's node median %.0f ms, worst %.0f ms (%d lines, %d lost); "
              "operator key median %.0f ms, worst %.0f ms; caller lines %d posted, %d on the "
              "line, %s; drain of the backlog left, %d bytes in %.2f s against %.2f s (ratio %.3f)"
              % (rate, args.seconds, r["sending_delay"], r["checking_delay"],
                 statistics.median(lat) * 1000, max(lat) * 1000, len(r["latencies"]),
                 r["missing"], statistics.median(r["keys"]) * 1000 if r["keys"] else -1,
                 max(r["keys"]) * 1000 if r["keys"] else -1, r["posted"], r["seen"],
                 "once each and in order" if r["in_order"] else "NOT once each in order",
                 r["drain_bytes"], r["drain_s"], r["ideal_s"],
                 r["drain_s"] / r["ideal_s"] if r["ideal_s"] else float("nan")), flush=True)
    if args.stop_rate > 0:
        stop_run(args, args.stop_rate)


if __name__ == "__main__":
    main()
