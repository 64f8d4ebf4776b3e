#!/usr/bin/env python3
"""Latency from a caller's post to the first byte on the line.

Runs the real binary with Checking Delay 0 in a tmux pane, linked to a peer
on loopback.  A caller on node 3 posts a line to the link's node the way the
teleconference does (slot marked, record written, change flag set last); the
time runs from the change flag's write to the moment the peer receives the
first byte of the rendered line.  Posts come at random moments, so they fall
anywhere in the link's tick.  The goal is within one tick (1/18.2 s, 55 ms).

    bench/link/post_latency.py [--wirebar PATH] [--tavsim PATH] [--posts N]
"""

import os
import random
import struct
import time

import link_bench_common as common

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


def main():
    args = common.arguments(__doc__.split("\n")[0], lambda p: p.add_argument(
        "--posts", type=int, default=60))
    link = common.link_e2e.Link(args, options={"checking_delay": 0})
    rng = random.Random(18)
    latencies = []
    try:
        time.sleep(1)
        for i in range(args.posts):
            time.sleep(0.2 + rng.random() * 0.1)
            with link.peer.lock:
                seen = len(link.peer.received)
            posted = post_to_link(link.work.path, 3, "ping %d" % i)
            common.link_e2e.wait_until(
                lambda: any(size > seen for _, size in link.peer.arrivals[-5:]), "the line")
            with link.peer.lock:
                arrived = next(t for t, size in link.peer.arrivals if size > seen)
            latencies.append((arrived - posted) * 1000.0)
        link.pane.keys("Escape")
        link.pane.wait_for_exit()
    finally:
        link.close()
    latencies.sort()
    n = len(latencies)
    print("post to first byte on the line, Checking Delay 0, %d posts: median %.1f ms, "
          "90th %.1f ms, max %.1f ms (one tick is 54.9 ms)"
          % (n, latencies[n // 2], latencies[int(n * 0.9)], latencies[-1]))


if __name__ == "__main__":
    main()
