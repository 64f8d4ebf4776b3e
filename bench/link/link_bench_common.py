"""What the link benchmarks share: the end-to-end harness's link (a copy of
the binary with its own settings, a work directory made by the stand-in, a
peer on loopback and a tmux pane), the command line, and the processor time
and wake-ups of idle processes measured over windows."""

import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "tests", "support"))
import link_harness  # noqa: E402


def arguments(description, extra=None):
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--wirebar", default="build/release/wirebar")
    parser.add_argument("--tavsim", default="build/release/tools/tavsim/tavsim")
    if extra:
        extra(parser)
    return parser.parse_args()


def cpu_ns(pid):
    """Processor time of a process so far in nanoseconds, from the
    scheduler's own count: the ticks of /proc/PID/stat are 10 ms each, more
    than an idle process uses in seconds."""
    with open("/proc/%d/schedstat" % pid) as f:
        return int(f.read().split()[0])


def switches(pid):
    """Context switches of a process so far: its wake-ups, and the times it
    was made to give way."""
    total = 0
    with open("/proc/%d/status" % pid) as f:
        for row in f:
            if row.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                total += int(row.split()[1])
    return total


def measure(pids, seconds, windows):
    """Per name of pids (name to process id): a list of (ns per second,
    wake-ups per second), a window each; the windows follow one another and
    every process is read in each."""
    figures = {name: [] for name in pids}
    for _ in range(windows):
        before = {n: (cpu_ns(p), switches(p)) for n, p in pids.items()}
        started = time.monotonic()
        time.sleep(seconds)
        elapsed = time.monotonic() - started
        for n, p in pids.items():
            ns, woke = cpu_ns(p) - before[n][0], switches(p) - before[n][1]
            figures[n].append((ns / elapsed, woke / elapsed))
    return figures


def summary(values):
    """Median, lowest and highest."""
    return statistics.median(values), min(values), max(values)
