#!/usr/bin/env python3
"""An idle link beside idle peers, in the same run.

Runs, at the same time and for the same windows: the real binary idle on its
link screen in a tmux pane (Checking Delay 1, Give Time Slices on, a silent
peer on loopback, two callers who say nothing); the bare loop that makes
only one Checking Delay poll's file operations a second (idle_floor); and,
where installed, picocom and tio idle on a pseudo-terminal in panes of their
own and socat idle between a pseudo-terminal and a TCP peer.  For each it
reads the processor time in nanoseconds from /proc/PID/schedstat and the
wake-ups (context switches) from /proc/PID/status over every window, and
prints the median per second with the spread (lowest to highest window).

Goals: the link at most 1 wake-up per Checking Delay, and at most 1.5 x the
processor time of the bare loop.

    bench/link/idle_cpu.py [--wirebar PATH] [--tavsim PATH] [--floor PATH]
                           [--seconds S] [--windows N]
"""

import os
import shutil
import socket
import subprocess
import time

import link_bench_common as common

harness = common.link_harness


def pane_child(pane):
    return pane.pid()


class Pty:
    """A pseudo-terminal pair kept open by the benchmark: the peer programs
    open the far side as their serial port."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        self.path = os.ttyname(self.slave)

    def close(self):
        os.close(self.master)
        os.close(self.slave)


def start_peers(folder, listener_port):
    """The idle peers that are installed: name to process id, and what to
    stop afterwards."""
    peers, stops = {}, []
    for name, command in (("picocom", "picocom -q -b 115200 %s"), ("tio", "tio %s")):
        if shutil.which(name) is None:
            continue
        pty = Pty()
        status = os.path.join(folder, name + ".status")
        pane = harness.Pane(folder, "%s; echo $? > %s" % (command % pty.path, status), status)
        stops += [pane.close, pty.close]
        peers[name] = pane_child(pane)
    if shutil.which("socat"):
        process = subprocess.Popen(["socat", "-d0", "PTY,raw,echo=0",
                                    "TCP:127.0.0.1:%d" % listener_port],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        stops.append(lambda: (process.kill(), process.wait()))
        peers["socat"] = process.pid
    return peers, stops


def main():
    args = common.arguments(__doc__.split("\n")[0], lambda p: (
        p.add_argument("--floor", default="build/release/bench/link/link_idle_floor"),
        p.add_argument("--seconds", type=float, default=6.0),
        p.add_argument("--windows", type=int, default=5)))
    link = harness.Link(args, options={"give_time_slices": 1, "checking_delay": 1})
    floor = subprocess.Popen([args.floor, link.work.path])
    sink = socket.socket()
    sink.bind(("127.0.0.1", 0))
    sink.listen(1)
    peers, stops = start_peers(link.folder, sink.getsockname()[1])
    try:
        time.sleep(3)  # past the start-up of everyone
        pids = {"wirebar": link.pane.pid(), "floor": floor.pid}
        pids.update(peers)
        figures = common.measure(pids, args.seconds, args.windows)
        link.pane.keys("Escape")
        link.pane.wait_for_exit()
    finally:
        for stop in stops:
            stop()
        floor.kill()
        floor.wait()
        sink.close()
        link.close()
    print("idle, %d windows of %.0f s, all side by side; median (lowest to highest)"
          % (args.windows, args.seconds))
    for name, rows in figures.items():
        ns, ns_low, ns_high = common.summary([r[0] for r in rows])
        woke, woke_low, woke_high = common.summary([r[1] for r in rows])
        print("%-8s %10.0f ns/s (%.0f to %.0f) = %.5f%% of one core, %.2f wake-ups/s (%.2f to %.2f)"
              % (name + ":", ns, ns_low, ns_high, ns / 1e7, woke, woke_low, woke_high))
    ratios = [w[0] / f[0] for w, f in zip(figures["wirebar"], figures["floor"]) if f[0] > 0]
    if ratios:
        r, low, high = common.summary(ratios)
        print("wirebar against the floor: %.2f x (%.2f to %.2f), a ratio per window" % (r, low, high))


if __name__ == "__main__":
    main()
