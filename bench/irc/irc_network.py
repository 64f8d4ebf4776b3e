#!/usr/bin/env python3
"""Ten teleconferences on one IRC network of two linked servers.

Starts two linked ngircd servers on loopback ports and ten BBSes (a
teleconference made by the stand-in with one caller, and the real wirebar in
a tmux pane on an irc: line; five BBSes on each server, Checking Delay 0,
the flood limit at ngircd's own pace).  Measures:

  latency   from a caller's post (just before the stand-in is started) to
            the record at the other nine teleconferences: median and worst
            over all arrivals;
  rate      every caller posts a batch at once; lines per second the
            network carries until every line is at every other
            teleconference;
  cpu       processor time of each wirebar over the rate run (the
            scheduler's nanoseconds), per line it handled (its own lines
            sent plus the others' received).

    bench/irc/irc_network.py [--wirebar PATH] [--tavsim PATH] [--posts N] [--batch N]
"""

import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "link"))
from link_bench_common import cpu_ns  # noqa: E402  (also puts tests/support on the path)
from irc_harness import CHANNEL, IrcBbs, IrcNetwork, wait_until  # noqa: E402

NAMES = ["Bayside", "Harbor", "Lakeview", "Northgate", "Oakridge", "Pinecrest",
         "Quarry", "Riverbend", "Stonehill", "Tidewater"]
# ngircd takes about three commands a second from a client.
FLOOD_BURST, FLOOD_MS = 5, 350
FLOOD = "flood=%d/%d" % (FLOOD_BURST, FLOOD_MS)


def arrived(bbs, texts):
    """The texts among texts that reached bbs's caller."""
    have = set(bbs.relayed())
    return {t for t in texts if t in have}


def measure_latency(bbses, posts):
    latencies = []
    for k in range(posts):
        sender = bbses[k % len(bbses)]
        text = "latency probe %d" % k
        expected = "%s: [From %s: %s]" % (sender.name, sender.callers[0], text)
        others = [b for b in bbses if b is not sender]
        started = time.monotonic()
        sender.say(1, text)
        pending = set(range(len(others)))
        deadline = started + 30
        while pending and time.monotonic() < deadline:
            for i in list(pending):
                if expected in others[i].relayed():
                    latencies.append(time.monotonic() - started)
                    pending.discard(i)
            time.sleep(0.002)
        if pending:
            print("probe %d did not reach %d teleconferences" % (k, len(pending)))
    return latencies


def measure_rate(bbses, batch):
    before = {b.name: cpu_ns(b.pid()) for b in bbses}
    lines = {b.name: ["%s: [From %s: batch line %d]" % (b.name, b.callers[0], k)
                      for k in range(batch)] for b in bbses}
    started = time.monotonic()
    for k in range(batch):
        for b in bbses:
            b.say(1, "batch line %d" % k)
    for b in bbses:
        expected = [l for other in bbses if other is not b for l in lines[other.name]]
        wait_until(lambda: len(arrived(b, expected)) == len(expected),
                   "the batch at " + b.name, 600)
    elapsed = time.monotonic() - started
    handled = batch * len(bbses)  # each wirebar sends batch and receives the rest
    cpu = {b.name: (cpu_ns(b.pid()) - before[b.name]) / 1e9 / handled for b in bbses}
    return batch * len(bbses) / elapsed, elapsed, cpu


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--wirebar", default="build/release/wirebar")
    parser.add_argument("--tavsim", default="build/release/tools/tavsim/tavsim")
    parser.add_argument("--posts", type=int, default=30)
    parser.add_argument("--batch", type=int, default=30)
    args = parser.parse_args()
    network = IrcNetwork(2)
    bbses = []
    try:
        for i, name in enumerate(NAMES):
            server = network.servers[i % 2]
            line = "irc:127.0.0.1:%d/%s,%s" % (server.port, CHANNEL, FLOOD)
            bbses.append(IrcBbs(args, name, line, ["Caller%d" % i],
                                options={"checking_delay": 0}))
            # One at a time: the others' joins would scroll the notice away.
            bbses[-1].wait_in_channel(60)
        time.sleep(2)  # the joins and Activated lines settle
        latencies = measure_latency(bbses, args.posts)
        rate, elapsed, cpu = measure_rate(bbses, args.batch)
    finally:
        for b in bbses:
            b.close()
        network.close()
    latencies.sort()
    print("irc network: 10 wirebars, 2 linked ngircd servers, %s, Checking Delay 0" % FLOOD)
    if latencies:
        print("latency post to record at the other nine: median %.0f ms, worst %.0f ms "
              "(%d arrivals)" % (statistics.median(latencies) * 1000, latencies[-1] * 1000,
                                 len(latencies)))
    print("rate: %d lines in %.1f s, %.1f lines/s through the channel (the flood limit "
          "lets the ten links send %.1f lines/s after their bursts)"
          % (args.batch * len(NAMES), elapsed, rate, len(NAMES) * 1000.0 / FLOOD_MS))
    per_line = sorted(cpu.values())
    print("cpu per line handled: median %.2f ms, most %.2f ms (%s)"
          % (statistics.median(per_line) * 1000, per_line[-1] * 1000,
             max(cpu, key=cpu.get)))


if __name__ == "__main__":
    main()
