#!/usr/bin/env python3
"""Soak: a link left running under traffic, its memory and descriptors watched.

Runs the real wirebar in a tmux pane for a set time (10 minutes by default),
dialled into the remote BBS stand-in (remotebbs) whose users talk fast, with
three callers chatting in the teleconference (tavsim chat), a watcher
fetching for every caller's node, and the operator's toggle keys pressed now
and then.  Every few seconds it samples the link's resident memory and open
file descriptors from /proc.  At the end it counts what crossed the link both
ways (no line lost or doubled) and prints the samples and a verdict.  The exit
code is 0 only when memory and descriptors stayed flat and nothing was lost or
doubled.

    bench/soak/soak.py [--seconds S] [--interval S] [--wirebar PATH]
                       [--tavsim PATH] [--remotebbs PATH]
"""

import argparse
import collections
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "tests", "support"))
import link_harness as harness  # noqa: E402

CHAT_PHRASES = ("hi all", "anyone here from the other board?", "brb", "lol",
                "what's new tonight?", "the weather is awful here", "colour test",
                "who is on the link?", "waves.", "grins.", "orders a round.", "yawns.")
WATCHED = (2, 3, 4, 5, 6)  # Bob, Alice and the three chatting callers
KEYS = "absd"
# Memory may settle in the first stretch (buffers reaching their size); the
# verdict looks at what follows.
WARM_UP = 0.2
RSS_SLACK_KB = 128
# What the link itself tells the callers when its line drops and comes back.
LINK_NOTICES = ("The link is down; what you say waits until it is back.",
                "The link is back up.")


def status_kb(pid, field):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def sample(pid):
    return status_kb(pid, "VmRSS"), len(os.listdir("/proc/%d/fd" % pid))


def slope(points):
    """Least-squares slope of (t, v) points, per second."""
    n = len(points)
    if n < 2:
        return 0.0
    mt = sum(t for t, _ in points) / n
    mv = sum(v for _, v in points) / n
    den = sum((t - mt) ** 2 for t, _ in points)
    return sum((t - mt) * (v - mv) for t, v in points) / den if den else 0.0


def verdict(samples):
    """(rss growing, fds growing, text)."""
    start = int(len(samples) * WARM_UP)
    settled = samples[start:]
    third = max(1, len(settled) // 3)
    rss = [(t, r) for t, r, _ in settled]
    fds = [(t, f) for t, _, f in settled]
    rss_slope = slope(rss) * 60
    fd_slope = slope(fds) * 60
    first = sorted(r for _, r in rss[:third])[third // 2]
    last = sorted(r for _, r in rss[-third:])[third // 2]
    rss_growing = last - first > RSS_SLACK_KB and rss_slope > 0
    # A sample may catch a post with its three files open; only a floor that
    # rises counts.
    fds_growing = min(f for _, f in fds[-third:]) > max(f for _, f in fds[:third])
    text = ("resident memory %s: %+.1f KiB/min (median %d KiB in the first third, %d KiB in "
            "the last); descriptors %s: %+.2f/min"
            % ("GROWING" if rss_growing else "flat", rss_slope, first, last,
               "GROWING" if fds_growing else "flat", fd_slope))
    return rss_growing, fds_growing, text


def run(args):
    link = harness.Link(args, start=False, options={"sending_delay": 0})
    helpers = []
    try:
        link.peer.close()  # remotebbs is the remote here
        port_file = os.path.join(link.folder, "port")
        record = os.path.join(link.folder, "remote.rec")
        remote_log = open(os.path.join(link.folder, "remote.log"), "w")
        remote = subprocess.Popen([args.remotebbs, "--port", "0", "--port-file", port_file,
                                   "--record", record, "--users", "5", "--rate", "10",
                                   "--duration", str(args.seconds + 20)],
                                  stdout=remote_log, stderr=subprocess.STDOUT)
        helpers.append(remote)
        harness.wait_until(lambda: os.path.exists(port_file), "remotebbs to listen")
        with open(port_file) as f:
            link.peer.port = int(f.read())
        link.start(wait=False)
        link.pane.wait_for("<ESC> Exits Wirebar", timeout=60)
        pid = link.pane.pid()

        path = link.work.path
        watch_logs = {n: os.path.join(link.folder, "watch%d.log" % n) for n in WATCHED}
        for n, log in watch_logs.items():
            helpers.append(subprocess.Popen([args.tavsim, "watch", path, str(n), "--for",
                                             str(int(args.seconds + 60))],
                                            stdout=open(log, "w"), stderr=subprocess.DEVNULL))
        chat = subprocess.Popen([args.tavsim, "chat", path, "--callers", "3", "--rate", "5",
                                 "--duration", str(int(max(5, args.seconds - 10)))],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        helpers.append(chat)

        samples, started, presses = [], time.monotonic(), 0
        next_key = started + 7
        print("%8s %10s %5s" % ("t (s)", "RSS (KiB)", "fds"))
        for _ in range(int(args.seconds / args.interval) + 1):
            t = time.monotonic() - started
            if t > args.seconds:
                break
            rss, fds = sample(pid)
            samples.append((t, rss, fds))
            print("%8.1f %10d %5d" % (t, rss, fds), flush=True)
            while time.monotonic() >= next_key:
                link.pane.typed(KEYS[presses % len(KEYS)])
                presses += 1
                next_key += 7
            time.sleep(max(0.0, started + (len(samples)) * args.interval - time.monotonic()))

        said_by_callers = chat.communicate(timeout=60)[0]
        # A post that lands in a slot a walk has passed waits for the next
        # post: Alice speaks until her line is through, which flushes the rest.
        for k in range(20):
            link.work.tav("say", path, "4", "soak over %d" % k)
            time.sleep(1)
            with open(record, "rb") as f:
                if b"soak over" in f.read():
                    break
        remote.wait(timeout=args.seconds + 120)
        link.work.tav("say", path, "4", "last nudge")
        time.sleep(2)
        peak_kb = status_kb(pid, "VmHWM")
        link.pane.keys("Escape")
        status = link.pane.wait_for_exit(60)
        for h in helpers:
            if h.poll() is None:
                h.terminate()
                h.wait(timeout=30)

        # What crossed the link.
        with open(record, "rb") as f:
            to_remote = f.read().decode("latin-1").split("\r")
        callers_lines = int(said_by_callers.split("said ")[1].split()[0])
        # With TAV code sending on, the colour codes go out too.
        relayed_out = sum(1 for line in to_remote if line.startswith("[")
                          and "Caller" in line and any(p in line for p in CHAT_PHRASES))
        with open(os.path.join(link.folder, "remote.log")) as f:
            remote_said = collections.Counter(line[4:].rstrip("\n") for line in f
                                              if line.startswith(">>> "))
        at_bob = collections.Counter()
        with open(watch_logs[3]) as f:
            for line in f:
                fields = dict(x.split("=", 1) for x in line.rstrip("\n").split("\t") if "=" in x)
                # The link's own notices that the line went down or came
                # back (the remote hangs up once it has said its lines) are
                # not lines of the remote's.
                if (fields.get("type") in ("9", "23") and fields.get("from") == "1"
                        and fields.get("text", "") not in LINK_NOTICES):
                    at_bob[fields.get("text", "")] += 1
        lost_in = sum((remote_said - at_bob).values())
        doubled_in = sum((at_bob - remote_said).values())
        return {"samples": samples, "status": status, "presses": presses,
                "callers_lines": callers_lines, "relayed_out": relayed_out,
                "remote_lines": sum(remote_said.values()), "at_bob": sum(at_bob.values()),
                "lost_in": lost_in, "doubled_in": doubled_in, "peak_kb": peak_kb}
    finally:
        for h in helpers:
            if h.poll() is None:
                h.kill()
                h.wait()
        link.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--seconds", type=float, default=600.0)
    parser.add_argument("--interval", type=float, default=5.0)
    parser.add_argument("--wirebar", default="build/release/wirebar")
    parser.add_argument("--tavsim", default="build/release/tools/tavsim/tavsim")
    parser.add_argument("--remotebbs", default="build/release/tools/remotebbs/remotebbs")
    args = parser.parse_args()
    r = run(args)
    rss_growing, fds_growing, text = verdict(r["samples"])
    print("soak of %.0f s, %d operator keys pressed, wirebar exit code %s"
          % (args.seconds, r["presses"], r["status"]))
    print("teleconference to remote: %d lines said by callers, %d reached the remote (%+d)"
          % (r["callers_lines"], r["relayed_out"], r["relayed_out"] - r["callers_lines"]))
    print("remote to teleconference: %d lines said by the remote, %d reached Bob "
          "(%d lost, %d extra)" % (r["remote_lines"], r["at_bob"], r["lost_in"],
                                   r["doubled_in"]))
    print("peak resident memory (VmHWM): %d KiB" % r["peak_kb"])
    print("verdict: " + text)
    lossless = (r["relayed_out"] == r["callers_lines"] and r["lost_in"] == 0
                and r["doubled_in"] == 0)
    print("verdict: messages %s" % ("none lost or doubled" if lossless else "LOST OR DOUBLED"))
    return 0 if not rss_growing and not fds_growing and lossless and r["status"] == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
