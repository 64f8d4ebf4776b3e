#!/usr/bin/env python3
"""Latency through a running link, both ways, at Checking Delay 0, 1 and 5.

Runs the real binary (Sending Delay 0) in a tmux pane, linked to a peer on
loopback.  One way, a caller on node 3 posts a line to the link's node the
way the teleconference does (slot marked, record written, change flag set
last); the time runs from the change flag's write to the moment the peer
receives the first byte of the rendered line.  The other way, the peer sends
a line; the time runs from its send to the moment the record reaches Bob's
message file.  Each comes at a random moment.  The goals: a median under
5 ms and a worst case under 20 ms each way, judged on the worst case.

    bench/link/latency.py [--wirebar PATH] [--tavsim PATH] [--samples N]
                          [--delays 0,1,5]
"""

import os
import random
import struct
import time

import link_bench_common as common

harness = common.link_harness
MESSAGE_SIZE = 297


def post_to_link(work, from_node, text):
    """Posts a type-1 record to node 1 in the teleconference's order; returns
    the moment the change flag was set."""
    record = bytearray(MESSAGE_SIZE)
    struct.pack_into("<hhhH", record, 0, 1, from_node - 1, -1, 0)
    record[8:8 + 3] = b"Bob"
    encoded = text.encode("latin-1")
    record[39:39 + len(encoded)] = encoded
    struct.pack_into("<h", record, 295, -1)
    with open(os.path.join(work, "MIDX001.TAV"), "r+b") as slots:
        table = slots.read()
        slot = table.find(b"\0")
        slot = len(table) if slot < 0 else slot
        slots.seek(slot)
        slots.write(b"\1")
        slots.flush()
        with open(os.path.join(work, "NODE001.TAV"), "r+b") as messages:
            messages.seek(slot * MESSAGE_SIZE)
            messages.write(record)
    with open(os.path.join(work, "CHGIDX.TAV"), "r+b") as flags:
        flags.write(b"\1")
        flags.flush()
        return time.monotonic()


def post_to_line(link, i):
    with link.peer.lock:
        seen = len(link.peer.received)
    posted = post_to_link(link.work.path, 3, "ping %d" % i)
    harness.wait_until(lambda: any(size > seen for _, size in link.peer.arrivals[-5:]),
                       "the line")
    with link.peer.lock:
        arrived = next(t for t, size in link.peer.arrivals if size > seen)
    return (arrived - posted) * 1000.0


def line_to_teleconference(link, i):
    bob = os.path.join(link.work.path, "NODE003.TAV")
    size = os.stat(bob).st_size
    sent = time.monotonic()
    link.peer.send("pong %d\r" % i)
    deadline = sent + 10
    while os.stat(bob).st_size == size:
        if time.monotonic() > deadline:
            raise harness.CaseFailed("the line never reached the teleconference")
        time.sleep(0.0002)
    return (time.monotonic() - sent) * 1000.0


def measure(args, checking_delay):
    link = harness.Link(args, options={"checking_delay": checking_delay, "sending_delay": 0})
    rng = random.Random(18 + checking_delay)
    out, back = [], []
    try:
        time.sleep(1)
        for i in range(args.samples):
            time.sleep(0.2 + rng.random() * 0.3)
            out.append(post_to_line(link, i))
            time.sleep(0.2 + rng.random() * 0.3)
            back.append(line_to_teleconference(link, i))
        link.pane.keys("Escape")
        link.pane.wait_for_exit()
    finally:
        link.close()
    return out, back


def main():
    args = common.arguments(__doc__.split("\n")[0], lambda p: (
        p.add_argument("--samples", type=int, default=30),
        p.add_argument("--delays", default="0,1,5")))
    for delay in (int(d) for d in args.delays.split(",")):
        out, back = measure(args, delay)
        for label, values in (("post to first byte on the line", out),
                              ("line to the teleconference's record", back)):
            values.sort()
            n = len(values)
            print("%s, Checking Delay %d, %d samples: median %.2f ms, 90th %.2f ms, worst %.2f ms"
                  % (label, delay, n, values[n // 2], values[int(n * 0.9)], values[-1]))


if __name__ == "__main__":
    main()
