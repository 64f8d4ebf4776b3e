#!/usr/bin/env python3
"""Processor time of an idle link over tcp:, tls: and ssh:.

Runs the real binary on the link screen in a tmux pane, as
bench/link/idle_cpu.py does, once over each kind of line against real peers on
loopback (a silent plain peer; socat's TLS listener in front of it; OpenSSH's
sshd running the remote BBS stand-in with no users), with two callers who say
nothing, and measures the user and system time the process uses over a quiet
stretch (30 s by default).  The goal is under 0.2% of one core for every kind.

    bench/serial/secure_idle.py [--wirebar PATH] [--tavsim PATH] [--seconds S]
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
        pid = link.pane.pid()
        before, started = common.process_seconds(pid), time.monotonic()
        time.sleep(args.seconds)
        return common.process_seconds(pid) - before, time.monotonic() - started
    finally:
        servers.close()
        link.close()


def main():
    args = common.arguments(__doc__.split("\n")[0], lambda p: (
        p.add_argument("--seconds", type=float, default=30.0),
        p.add_argument("--kinds", default="tcp,tls,ssh")))
    for kind in args.kinds.split(","):
        used, elapsed = measure(kind, args)
        print("idle link over %-5s %.3f s of processor in %.1f s = %.3f%% of one core"
              % (kind + ":", used, elapsed, 100.0 * used / elapsed))


if __name__ == "__main__":
    main()
