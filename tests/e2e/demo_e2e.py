#!/usr/bin/env python3
"""The demo script as a user runs it, in an 80 x 25 tmux pane, on the
programs of this build (its --bin option): it starts the whole link, ESC ends
it, and what it printed must read on an 80-column terminal.

    demo_e2e.py --wirebar PATH --tavsim PATH --case NAME

The build directory is the one that holds the wirebar binary.
"""

import fcntl
import os
import shlex
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from link_harness import Pane, check, run_case_in_folder, wait_until  # noqa: E402

SKIP = 77
DEMO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "demo.sh")


def everything(pane):
    """All the pane has shown, wrapped lines joined again."""
    return pane.tmux("capture-pane", "-p", "-J", "-S", "-", "-t", "e2e")


def start_demo(folder, build, *options):
    """The demo in a pane, with options, once it shows the link screen."""
    status = os.path.join(folder, "exit_status")
    pane = Pane(folder, "env TMPDIR=%s sh %s %s --bin %s; echo $? > %s"
                % (shlex.quote(folder), shlex.quote(DEMO), " ".join(options),
                   shlex.quote(build), status), status)
    try:
        # The demo waits a moment after its banner, Wirebar five seconds
        # after saying that it has no DONTSHOW.TXT.
        wait_until(lambda: "<ESC> Exits Wirebar" in "\n".join(pane.rows()), "the link screen", 30)
    except BaseException:
        pane.close()
        raise
    return pane


def case_banner_fits_80_columns(folder, build):
    pane = start_demo(folder, build)
    try:
        time.sleep(0.3)  # ESC alone, not read as the start of a key sequence
        pane.keys("Escape")
        check(pane.wait_for_exit() == 0, "the demo ends with code 0")
        lines = everything(pane).split("\n")
        start = lines.index("Wirebar demo")
        banner = [line.rstrip() for line in lines[start:lines.index("", start)]]
        check(len(banner) >= 5 and any("127.0.0.1:" in line for line in banner),
              "the banner is all there: %r" % banner)
        wide = ["%d columns: %r" % (len(line), line) for line in banner if len(line) > 80]
        check(not wide, "the banner fits 80 columns: " + "; ".join(wide))
    finally:
        pane.close()


def case_logon_form(folder, build):
    """--logon: the link logs on with the example script before it relays."""
    pane = start_demo(folder, build, "--logon")
    try:
        wait_until(lambda: "Log-on:" in "\n".join(pane.rows()), "the log-on shown", 30)
        wait_until(lambda: "Activated" in "\n".join(pane.rows()), "the link activated", 30)
        check("secret" not in everything(pane), "the demo's password is shown")
        time.sleep(0.3)
        pane.keys("Escape")
        check(pane.wait_for_exit() == 0, "the demo ends with code 0")
    finally:
        pane.close()


def demo_over(line, folder, build):
    """The demo over a secure line: the link screen comes up connected, with
    the remote's users talking, and ESC ends it all."""
    if line == "ssh":
        # One test sshd on the machine at a time (see tests/serial).
        lock = open(os.path.join("/tmp", "wirebar-test-sshd.lock"), "a")
        fcntl.flock(lock, fcntl.LOCK_EX)
    pane = start_demo(folder, build, "--line", line)
    try:
        wait_until(lambda: "Brod" in "\n".join(pane.rows()), "a remote user's line", 60)
        time.sleep(0.3)
        pane.keys("Escape")
        check(pane.wait_for_exit() == 0, "the demo ends with code 0")
        shown = everything(pane)
        check("The line: %s" % line.upper() in shown, "the banner says which line it is")
    finally:
        pane.close()


def case_irc_form(folder, build):
    """--irc: three teleconferences on a local IRC server; the link screen
    shows the callers of the other two talking, and ESC stops everything
    the demo started."""
    if not shutil.which("ngircd", path=os.environ.get("PATH", "") + ":/usr/sbin"):
        raise SystemExit(SKIP)
    pane = start_demo(folder, build, "--irc")
    try:
        # Harbor's callers' names start with H, Lakeview's with L.
        for bbs, letter in (("Harbor", "H"), ("Lakeview", "L")):
            wait_until(lambda: "%s: [From %s" % (bbs, letter) in "\n".join(pane.rows()),
                       "a line from %s's callers" % bbs, 60)
        time.sleep(0.3)
        pane.keys("Escape")
        check(pane.wait_for_exit() == 0, "the demo ends with code 0")
        check("ngircd on 127.0.0.1:" in everything(pane), "the banner says where the server is")
        check(not [n for n in os.listdir(folder) if n.startswith("wirebar-irc-demo.")],
              "the demo's folder is removed")
        check(not subprocess.run(["pgrep", "-f", os.path.join(folder, "wirebar-irc-demo.")],
                                 capture_output=True).stdout,
              "the server and the other links are stopped")
    finally:
        pane.close()


def case_mrc_form(folder, build):
    """--mrc: two teleconferences through the stand-in MRC hub; the link
    screen shows Harbor's callers and the hub's user talking, never the user
    of another room, and ESC stops everything the demo started."""
    pane = start_demo(folder, build, "--mrc")
    try:
        for text in ("Harbor_Pub@Harbor: [From H", "Marge@StandIn: Hello"):
            wait_until(lambda: text in "\n".join(pane.rows()), "a line %r" % text, 60)
        time.sleep(0.3)
        pane.keys("Escape")
        check(pane.wait_for_exit() == 0, "the demo ends with code 0")
        shown = everything(pane)
        check("stand-in hub on 127.0.0.1:" in shown, "the banner says where the hub is")
        check("Gus@" not in shown, "a user of another room is not heard")
        check(not [n for n in os.listdir(folder) if n.startswith("wirebar-mrc-demo.")],
              "the demo's folder is removed")
        check(not subprocess.run(["pgrep", "-f", os.path.join(folder, "wirebar-mrc-demo.")],
                                 capture_output=True).stdout,
              "the hub and the other link are stopped")
    finally:
        pane.close()


def in_build(case):
    """A case run on the build directory that holds the wirebar binary."""
    return lambda args, folder: case(folder, os.path.dirname(os.path.abspath(args.wirebar)))


CASES = {"banner_fits_80_columns": in_build(case_banner_fits_80_columns),
         "logon_form": in_build(case_logon_form),
         "tls_line": in_build(lambda folder, build: demo_over("tls", folder, build)),
         "ssh_line": in_build(lambda folder, build: demo_over("ssh", folder, build)),
         "irc_form": in_build(case_irc_form),
         "mrc_form": in_build(case_mrc_form)}


if __name__ == "__main__":
    sys.exit(run_case_in_folder(CASES, __doc__.split("\n")[0], "wirebar_demo_"))
