#!/usr/bin/env python3
"""Processor time of an idle link over tcp:, tls: and ssh:.

Runs the real binary on the link screen in a tmux pane, as
bench/link/idle_cpu.py does, once over each kind of line against real peers on
loopback (a silent plain peer; socat's TLS listener in front of it; OpenSSH's
sshd running the remote BBS stand-in with no users), with two callers who say
nothing.  Over a quiet stretch of windows (5 of 6 s by default) it reads the
processor time in nanoseconds from /proc/PID/schedstat and the wake-ups
(context switches) in each window, and prints the median per second with the
spread (lowest to highest window).  The goal is under 0.2% of one core for
every kind.

    bench/serial/secure_idle.py [--wirebar PATH] [--tavsim PATH] [--seconds S]
                                [--windows N] [--kinds tcp,tls,ssh]
"""

import getpass
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "link"))
import link_bench_common as common  # noqa: E402
import secure_peers  # noqa: E402  (found beside the harness)


def start(kind, link, servers, args):
    if kind == "tcp":
        secure_peers.start_link(link, "tcp:127.0.0.1:%d" % link.peer.port)
        link.wait_for_link()
    elif kind == "tls":
        servers.make_pki()
        port = common.link_harness.free_port()
        servers.tls_server(port, "server", link.peer.port)
        secure_peers.start_link(link, "tls:localhost:%d,ca=%s" % (port, servers.file("ca.pem")))
        link.wait_for_link()
    else:
        port = common.link_harness.free_port()
        servers.sshd(port, "%s --stdio --users 0" % common.link_harness.remotebbs(args))
        d = servers.ssh_dir
        secure_peers.start_link(link, "ssh:%s@127.0.0.1:%d,identity=%s,known-hosts=%s"
                                % (getpass.getuser(), port, os.path.join(d, "id_ed25519"),
                                   os.path.join(d, "known_hosts")))
        link.pane.wait_for("<ESC> Exits Wirebar")


def measure(kind, args):
    link = common.link_harness.Link(args, start=False, options={"give_time_slices": 1})
    servers = secure_peers.Servers(link.folder)
    try:
        start(kind, link, servers, args)
        time.sleep(2)  # past the start-up
        return common.measure({"wirebar": link.pane.pid()}, args.seconds, args.windows)["wirebar"]
    finally:
        servers.close()
        link.close()


def main():
    args = common.arguments(__doc__.split("\n")[0], lambda p: (
        p.add_argument("--seconds", type=float, default=6.0),
        p.add_argument("--windows", type=int, default=5),
        p.add_argument("--kinds", default="tcp,tls,ssh")))
    for kind in args.kinds.split(","):
        rows = measure(kind, args)
        ns, ns_low, ns_high = common.summary([r[0] for r in rows])
        woke, woke_low, woke_high = common.summary([r[1] for r in rows])
        print("idle link over %-5s %10.0f ns/s (%.0f to %.0f) = %.5f%% of one core, "
              "%.2f wake-ups/s (%.2f to %.2f), %d windows of %.0f s"
              % (kind + ":", ns, ns_low, ns_high, ns / 1e7, woke, woke_low, woke_high,
                 args.windows, args.seconds))


if __name__ == "__main__":
    main()
