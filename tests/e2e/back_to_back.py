#!/usr/bin/env python3
"""Two Wirebars linked back to back over telnet, as two BBSes on one machine
would run them: each a service with its own teleconference and its own
settings file, their closing markers different.  The callers on both sides
say 150 numbered lines at once; each line reaches the other side's callers
once, none doubled and none carried back to where it was said.  WHO asked on
one side is answered by the other.

    back_to_back.py --wirebar PATH --tavsim PATH --case telnet_pair
"""

import os
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from link_harness import (WorkDirectory, check, free_port, run_case_in_folder,  # noqa: E402
                          run_service, wait_until)

LINES = 150
LONG = 90.0

SETTINGS = """[wirebar]
bbs_name = {name}
sending_delay = 0
checking_delay = 0
opening_marker = {opening}
closing_marker = {closing}
"""


class Side:
    """One BBS: its teleconference with two callers, its settings file, its
    line and the link's log."""

    def __init__(self, folder, tavsim, name, markers, callers, line):
        self.name = name
        self.folder = os.path.join(folder, name.split()[0].lower())
        os.makedirs(self.folder)
        self.work = WorkDirectory(tavsim, os.path.join(self.folder, "work") + "/", nodes=6)
        self.callers = callers  # {node: handle}
        for node, handle in callers.items():
            self.work.tav("join", self.work.path, str(node), handle)
        self.settings = os.path.join(self.folder, "wirebar.ini")
        with open(self.settings, "w") as f:
            f.write(SETTINGS.format(name=name, opening=markers[0], closing=markers[1]))
        self.markers = markers
        self.line = line
        self.log = os.path.join(self.folder, "link.log")

    def composed(self, speaker, text):
        """The line this side's link makes of what a caller said."""
        return "%sFrom %s: %s%s" % (self.markers[0], speaker, text, self.markers[1])

    def command(self, wirebar, link_name):
        return [wirebar, "1", link_name, self.work.path]

    def env(self):
        return dict(os.environ, WIREBAR_COM1=self.line, WIREBAR_SETTINGS=self.settings)

    def relayed(self, node):
        """The texts of the lines the link relayed to a caller (type 23)."""
        return [m[3] for m in self.work.messages(node) if m[0] == 23]

    def say_numbered(self, node, prefix, errors):
        try:
            for n in range(1, LINES + 1):
                self.work.tav("say", self.work.path, str(node), "%s-%03d" % (prefix, n))
        except Exception as e:  # reported by the main thread
            errors.append(e)


def listening(port):
    """True once a socket listens on 127.0.0.1:port (read from the kernel's
    table, so that looking does not take the listener's one call)."""
    wanted = "0100007F:%04X" % port
    with open("/proc/net/tcp") as f:
        return any(line.split()[1] == wanted and line.split()[3] == "0A"
                   for line in f.readlines()[1:])


def expect_each_once(got, sender, speaker, prefix, where):
    wanted = [sender.composed(speaker, "%s-%03d" % (prefix, n)) for n in range(1, LINES + 1)]
    numbered = [t for t in got if " %s-" % prefix in t]
    check(sorted(numbered) == wanted,
          "%s: each of %s's %d lines once (got %d, first missing or extra %r)"
          % (where, speaker, LINES, len(numbered),
             sorted(set(wanted) ^ set(numbered))[:3]))


def case_telnet_pair(args, folder):
    port = free_port()
    alpha = Side(folder, args.tavsim, "Alpha BBS", "[]", {3: "Bob", 4: "Ann"},
                 "telnet-listen:127.0.0.1:%d" % port)
    beta = Side(folder, args.tavsim, "Beta BBS", "<>", {3: "Carl", 4: "Dora"},
                "telnet:127.0.0.1:%d" % port)

    def traffic():
        # Each side's Activated line, passed on by the other, says the pair is up.
        wait_until(lambda: "< Wirebar v1.00b Activated >" in alpha.relayed(3),
                   "Beta's Activated line to reach Alpha's callers", LONG)
        wait_until(lambda: "[ Wirebar v1.00b Activated ]" in beta.relayed(3),
                   "Alpha's Activated line to reach Beta's callers", LONG)
        errors = []
        talkers = [threading.Thread(target=alpha.say_numbered, args=(3, "a", errors)),
                   threading.Thread(target=beta.say_numbered, args=(3, "b", errors))]
        for t in talkers:
            t.start()
        for t in talkers:
            t.join()
        check(not errors, "the callers said their lines: %r" % errors)
        last_a = alpha.composed("Bob", "a-%03d" % LINES)
        last_b = beta.composed("Carl", "b-%03d" % LINES)
        wait_until(lambda: all(last_a in beta.relayed(n) for n in (3, 4)),
                   "Bob's last line to reach Carl and Dora", LONG)
        wait_until(lambda: all(last_b in alpha.relayed(n) for n in (3, 4)),
                   "Carl's last line to reach Bob and Ann", LONG)
        alpha.work.tav("say", alpha.work.path, "4", "(TAV:WHO)")
        wait_until(lambda: "<Carl, Dora.>" in alpha.relayed(3),
                   "Beta's answer to WHO to reach Bob", LONG)

    def both_links():
        status, log = run_service(beta.command(args.wirebar, "Alpha"), beta.env(), beta.log,
                                  traffic)
        check(status == 0, "Beta ends with exit code 0, not %r:\n%s" % (status, log[-2000:]))

    def alpha_up_first():
        wait_until(lambda: listening(port), "Alpha to answer on port %d" % port, LONG)
        both_links()

    status, log = run_service(alpha.command(args.wirebar, "Beta"), alpha.env(), alpha.log,
                              alpha_up_first)
    check(status == 0, "Alpha ends with exit code 0, not %r:\n%s" % (status, log[-2000:]))

    for node in (3, 4):
        expect_each_once(beta.relayed(node), alpha, "Bob", "a", "Beta's node %d" % node)
        expect_each_once(alpha.relayed(node), beta, "Carl", "b", "Alpha's node %d" % node)
        check(not any(" a-" in t for t in alpha.relayed(node)),
              "no line of Alpha's came back to Alpha's node %d" % node)
        check(not any(" b-" in t for t in beta.relayed(node)),
              "no line of Beta's came back to Beta's node %d" % node)
    check("<Looking around Beta BBS you see:>" in alpha.relayed(3),
          "the answer names Beta's BBS: %r" % alpha.relayed(3)[-3:])
    for side in (alpha, beta):
        check(side.work.in_use(1) == 0, "%s's link gave its node back" % side.name)


CASES = {"telnet_pair": case_telnet_pair}


def logs_of(folder):
    """The end of each link's log, for a failed case."""
    text = ""
    for name in ("alpha", "beta"):
        log = os.path.join(folder, name, "link.log")
        if os.path.exists(log):
            with open(log, "rb") as f:
                text += "---- %s's log (end) ----\n%s\n" % (
                    name, f.read()[-1500:].decode("utf-8", "replace"))
    return text


if __name__ == "__main__":
    sys.exit(run_case_in_folder(CASES, __doc__.split("\n")[0], "wirebar_pair_", logs_of))
