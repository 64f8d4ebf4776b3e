#!/usr/bin/env python3
"""Processor time of an idle link.

Runs the real binary on the link screen in a tmux pane, linked to a silent
peer, with two callers in the teleconference who say nothing, and measures
the user and system time the process uses over a quiet stretch (30 s by
default).  The goal with Give Time Slices on is under 0.2% of one core.

    bench/link/idle_cpu.py [--wirebar PATH] [--tavsim PATH] [--seconds S]
                           [--time-slices on|off|both]
"""

import time

import link_bench_common as common


def measure(args, give_time_slices):
    link = common.link_e2e.Link(args, options={"give_time_slices": give_time_slices})
    try:
        time.sleep(2)  # past the start-up
        pid = link.pane.pid()
        before, started = common.process_seconds(pid), time.monotonic()
        time.sleep(args.seconds)
        used, elapsed = common.process_seconds(pid) - before, time.monotonic() - started
        link.pane.keys("Escape")
        link.pane.wait_for_exit()
        return used, elapsed
    finally:
        link.close()


def main():
    args = common.arguments(__doc__.split("\n")[0], lambda p: (
        p.add_argument("--seconds", type=float, default=30.0),
        p.add_argument("--time-slices", choices=["on", "off", "both"], default="on")))
    settings = {"on": [1], "off": [0], "both": [1, 0]}[args.time_slices]
    for give in settings:
        used, elapsed = measure(args, give)
        print("idle link, Give Time Slices %-3s: %.3f s of processor in %.1f s = %.3f%% of one core"
              % ("on" if give else "off", used, elapsed, 100.0 * used / elapsed))


if __name__ == "__main__":
    main()
