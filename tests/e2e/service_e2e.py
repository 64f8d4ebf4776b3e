#!/usr/bin/env python3
"""End-to-end tests of a link run as a service runs it.

Each case copies the wirebar binary into a temporary folder of its own, makes
a work directory with the teleconference stand-in, listens on a loopback
port as the remote side, and runs wirebar as a service manager does:
standard input from /dev/null, standard output and error into a pipe the
case reads, no terminal.  The case then signals it, changes its files and
reads its log, the line and the work directory.

    service_e2e.py --wirebar PATH --tavsim PATH --case NAME
"""

import os
import pwd
import select
import signal
import subprocess
import sys
import termios
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from link_harness import (LINK_NAME, TIMEOUT, END_BOUND, CaseFailed, check,  # noqa: E402
                          free_port, run_link_cases, said, send_signal, wait_until)

ACTIVATED = b"[ Wirebar v1.00b Activated ]\r"
DEACTIVATED = b"[ Wirebar v1.00b Deactivated ]\r"
SKIP = 77


class Skip(Exception):
    pass


class Service:
    """wirebar run with standard input closed and its output in a pipe."""

    def __init__(self, link, env=None, user=None, node=None, com1=None):
        command = [link.binary, "1", LINK_NAME, link.work.path]
        if node is not None:
            command.append(str(node))
        if user is not None:
            command = ["setpriv", "--reuid=" + user, "--regid=" + user_group(user),
                       "--clear-groups", "--"] + command
        environment = dict(os.environ)
        for name in ("COMSPEC", "JOURNAL_STREAM", "WIREBAR_SETTINGS"):
            environment.pop(name, None)
        environment["WIREBAR_COM1"] = com1 or "tcp:127.0.0.1:%d" % link.peer.port
        environment.update(env or {})
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        env=environment)
        self.output = bytearray()
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        while True:
            data = self.process.stdout.read1(65536)
            if not data:
                return
            with self.lock:
                self.output += data

    def log(self):
        with self.lock:
            return self.output.decode("utf-8", "replace")

    def wait_for_log(self, text, timeout=TIMEOUT):
        wait_until(lambda: text in self.log(), "the log to say %r" % text, timeout)

    def signal(self, sig):
        send_signal(self.process.pid, sig)

    def wait(self, timeout=END_BOUND):
        try:
            status = self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise CaseFailed("wirebar did not end:\n" + self.log())
        self.reader.join(TIMEOUT)
        return status

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def user_group(user):
    return str(pwd.getpwnam(user).pw_gid)


def service(link, **kw):
    """A Service for the link, stopped with it."""
    s = Service(link, **kw)
    link.services.append(s)
    return s


def open_to_user(link):
    """The case's folder made usable by another user: the program and the
    work directory readable, the work directory writable."""
    for root, dirs, files in os.walk(link.folder):
        os.chmod(root, 0o755)
        for name in files:
            path = os.path.join(root, name)
            os.chmod(path, os.stat(path).st_mode | 0o644)
    for root, dirs, files in os.walk(link.work.path):
        os.chmod(root, 0o777)
        for name in files:
            os.chmod(os.path.join(root, name), 0o666)


# --- the ignore list ---------------------------------------------------------

def case_ignore_list_of_root(link):
    # The service user may only read the ignore list (root's, mode 644): the
    # list is still used, and nothing says all text will be shown.
    if os.geteuid() != 0:
        raise Skip("needs root to run the link as another user")
    open_to_user(link)
    dontshow = os.path.join(link.folder, "bin", "DONTSHOW.TXT")
    os.chown(dontshow, 0, 0)
    os.chmod(dontshow, 0o644)
    s = service(link, user="nobody")
    link.peer.wait_for(ACTIVATED)
    link.peer.send("Hello\r")
    link.peer.send("passed on\r")
    link.work.wait_for_message(3, said("passed on"), "the line after the ignored one")
    check(not [m for m in link.work.messages(3) if m[3] == "Hello"],
          "the ignored line is not passed on")
    s.wait_for_log("passed on")
    check("all text will be shown" not in s.log(), "the list is read:\n" + s.log())
    s.signal(signal.SIGTERM)
    check(s.wait() == 0, "an orderly end:\n" + s.log())


# --- signals -------------------------------------------------------------------

def expect_orderly_end(link, s):
    """SIGTERM ends the service in order: exit 0, the Deactivated line, the
    end notice at Bob, the node free."""
    s.signal(signal.SIGTERM)
    check(s.wait() == 0, "an orderly end:\n" + s.log())
    check(DEACTIVATED in link.peer.data(), "the Deactivated line reaches the line")
    check([m for m in link.work.messages(3) if m[0] == 24], "the end notice reaches Bob")
    check(link.work.in_use(1) == 0, "the node is free again")
    check("Deactivated" in s.log(), "the log says so:\n" + s.log())


def case_stray_signals_change_nothing(link):
    # SIGUSR1 and SIGUSR2, and a SIGALRM sent by kill (the link's own alarm
    # bounds its end), neither end nor disturb the link.
    s = service(link)
    link.peer.wait_for(ACTIVATED)
    for sig in (signal.SIGUSR1, signal.SIGUSR2, signal.SIGALRM):
        s.signal(sig)
        text = "still here after %s" % signal.Signals(sig).name
        link.peer.send(text + "\r")
        link.work.wait_for_message(3, said(text), "a line after %s" % signal.Signals(sig).name)
        check(s.process.poll() is None, "the link runs on after %s" % signal.Signals(sig).name)
    expect_orderly_end(link, s)


# --- reload ----------------------------------------------------------------------

def relayed(link, text, types=(23,)):
    """Waits for the line's text to reach Bob as one of types."""
    link.work.wait_for_message(3, lambda m: m[0] in types and m[3] == text,
                               "%r from the line" % text)


def case_hang_up_reloads_a_service(link):
    """Without a terminal SIGHUP reads the settings file and the ignore list
    again, the line staying up; a file that cannot be used is refused with
    the reason in the log, and what runs is kept."""
    folder = link.folder
    settings = os.path.join(folder, "bayside.ini")
    dontshow = os.path.join(folder, "bayside.dontshow")

    def write(path, text):
        with open(path, "w") as f:
            f.write(text)
    write(settings, "[wirebar]\nignore_list = bayside.dontshow\n")
    write(dontshow, "first\n")
    s = service(link, env={"WIREBAR_SETTINGS": settings})
    link.peer.wait_for(ACTIVATED)
    link.peer.send("first\rsecond\r")
    relayed(link, "second")
    check(not [m for m in link.work.messages(3) if m[3] == "first"], "the ignored line passed")

    # New settings and a new list: "second" is ignored now, and lines come
    # without the link's name (type 9) since show_bbs_name is off.
    write(settings, "[wirebar]\nignore_list = bayside.dontshow\nshow_bbs_name = off\n")
    write(dontshow, "second\nthird\n")
    s.signal(signal.SIGHUP)
    s.wait_for_log("Reload: the ignore list %s was read: 2 lines." % dontshow)
    check("Reload: the settings were read from %s." % settings in s.log(), s.log())
    link.peer.send("second\rfirst again\r")
    relayed(link, "first again", (9,))
    check(len([m for m in link.work.messages(3) if m[3] == "second"]) == 1,
          "the newly ignored line passed")

    # A settings file that no longer parses and a list that is gone: both
    # refused, the running ones kept.
    write(settings, "[wirebar]\nshow_bbs_name = maybe\n")
    os.remove(dontshow)
    s.signal(signal.SIGHUP)
    s.wait_for_log("the running list of 2 lines is kept.")
    check(("Reload refused: %s:2: show_bbs_name: " % settings) in s.log()
          and "; the running settings are kept." in s.log(), "the refusal is logged:\n" + s.log())
    link.peer.send("third\rstill relayed\r")
    relayed(link, "still relayed", (9,))
    check(not [m for m in link.work.messages(3) if m[3] == "third"], "the kept list is used")
    check(link.peer.calls == 1 and s.process.poll() is None,
          "the line stayed up through the reloads")
    expect_orderly_end(link, s)


# --- the node ----------------------------------------------------------------------

def node_kill(link, node):
    return subprocess.run([link.binary, "/NODEKILL", str(node), link.work.path],
                          stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          timeout=TIMEOUT)


def case_a_node_is_never_shared(link):
    """Two env files naming one node: the second link is refused while the
    first runs, and /NODEKILL does not free the node under it; a node left
    by a crash (nobody holds it) is freed and taken as before."""
    first = service(link, node=5)
    link.peer.wait_for(ACTIVATED)
    # The link's announcement comes after its node record names it.
    link.work.wait_for_message(3, lambda m: m[0] == 22, "the link's announcement")
    second = service(link, node=5)
    check(second.wait(TIMEOUT) == 2, "a forced node a running link holds is refused:\n"
          + second.log())
    check("Node 5 is held by a running link (Bayside): give each link a node of its own"
          in second.log(), "the refusal names the running link:\n" + second.log())
    check("Logging onto TAV" not in second.log() and link.peer.calls == 1,
          "the refused link claimed nothing and dialled nothing")
    out = node_kill(link, 5)
    check(out.returncode == 2 and "Node 5 is held by a running link (Bayside): end that link"
          in out.stdout, "/NODEKILL of a running link's node is refused:\n" + out.stdout)
    check(link.work.in_use(5) == 1, "the running link keeps its node")
    link.peer.send("still linked\r")
    link.work.wait_for_message(3, said("still linked"), "a line after the refusals")
    # A crash: the node stays marked taken, but nobody holds it.
    first.process.kill()
    first.wait()
    check(link.work.in_use(5) == 1, "the killed link left its node claimed")
    out = node_kill(link, 5)
    check(out.returncode == 0 and link.work.in_use(5) == 0,
          "/NODEKILL frees a node left by a crash:\n" + out.stdout)
    third = service(link, node=5)
    third.wait_for_log("Logging onto TAV as node 5")
    third.signal(signal.SIGTERM)
    check(third.wait() == 0 and link.work.in_use(5) == 0, "the node is taken and given back")


# --- the log -------------------------------------------------------------------

def case_a_waiting_line_is_not_logged_as_sent(link):
    """While the line is down, a caller's line waits in the outbox: the log
    says Wait, not Sent."""
    s = service(link, com1="tcp:127.0.0.1:%d" % free_port())
    s.wait_for_log("Redialling")
    link.work.tav("say", link.work.path, "3", "said while down")
    s.wait_for_log("said while down")
    line = [l for l in s.log().splitlines() if "said while down" in l][0]
    check(" Wait [From " in line and " Sent " not in line, "the waiting line's tag: %r" % line)
    s.signal(signal.SIGTERM)
    check(s.wait() == 0, "an orderly end:\n" + s.log())


def case_same_markers_are_told(link):
    """Lines that end in the link's own closing marker are dropped as
    echoes; one it never sent means the other side uses the same markers,
    and the log says so once, naming the setting."""
    s = service(link)
    link.peer.wait_for(ACTIVATED)
    # The remote echoes the link's own line: no notice.
    link.peer.send("[ Wirebar v1.00b Activated ]\r")
    link.work.tav("say", link.work.path, "3", "hi")
    link.peer.wait_for(b"[From Bob: hi]\r")
    link.peer.send("Wirebar: [From Bob: hi]\r")
    link.peer.send("a plain line\r")
    link.work.wait_for_message(3, said("a plain line"), "the plain line")
    check("never sent" not in s.log(), "an echo is no other side:\n" + s.log())
    # Another Wirebar's lines, with the same markers.
    link.peer.send("[From Alice: hello]\r[From Carol: again]\r")
    s.wait_for_log("[From Carol: again]")
    log = s.log()
    check(log.count("A line ends in ']' that this link never sent") == 1
          and "Give one side another closing_marker" in log, "told once:\n" + log)
    check(not [m for m in link.work.messages(3) if "Alice" in m[3]],
          "the line is still taken for an echo")
    expect_orderly_end(link, s)


# --- the serial port and line ends -------------------------------------------------

def pty_pair():
    master, slave = os.openpty()
    return master, slave, os.ttyname(slave)


def kept_flags(flags):
    """The c_cflag bits of flags a pseudo-terminal here keeps when set (some
    kernels keep only some: no parity, no other data bits)."""
    master, slave, path = pty_pair()
    try:
        attrs = termios.tcgetattr(slave)
        attrs[2] |= flags
        termios.tcsetattr(slave, termios.TCSANOW, attrs)
        return termios.tcgetattr(slave)[2] & flags
    finally:
        os.close(master)
        os.close(slave)


def read_until(fd, text, timeout=TIMEOUT):
    got = b""
    deadline = time.time() + timeout
    while text not in got and time.time() < deadline:
        ready, _, _ = select.select([fd], [], [], 0.2)
        if ready:
            try:
                got += os.read(fd, 4096)
            except OSError:
                break
    return got


def case_serial_speed_framing_and_line_ends(link):
    """speed= and framing= set a device's port, which is otherwise left as
    the system set it; eol=crlf ends every line sent with CR LF."""
    # Eight data bits throughout: a pseudo-terminal need not keep other sizes,
    # and the parity bits are checked where it keeps them.
    kept = kept_flags(termios.PARENB | termios.PARODD | termios.CSTOPB)
    cases = [  # (options, speed, parity on, odd, two stop bits)
        (",speed=9600,framing=8E2", termios.B9600, True, False, True),
        (",speed=115200,framing=8o1", termios.B115200, True, True, False),
        (",framing=8N1", termios.B38400, False, False, False),
        ("", termios.B38400, True, False, True),  # as the test set it
    ]
    for options, speed, parity, odd, two_stop in cases:
        master, slave, path = pty_pair()
        try:
            attrs = termios.tcgetattr(slave)
            attrs[2] |= termios.PARENB | termios.CSTOPB
            attrs[4] = attrs[5] = termios.B38400
            termios.tcsetattr(slave, termios.TCSANOW, attrs)
            s = service(link, com1=path + options)
            check(ACTIVATED in read_until(master, ACTIVATED), "the link is up on %s" % options)
            iflag, oflag, cflag, lflag, ispeed, ospeed, cc = termios.tcgetattr(slave)
            check(ispeed == speed and ospeed == speed, "%r: the speed %r" % (options, ospeed))
            check(cflag & termios.CSIZE == termios.CS8, "%r: the data bits" % options)
            for flag, wanted, what in ((termios.PARENB, parity, "the parity"),
                                       (termios.PARODD, odd, "odd parity"),
                                       (termios.CSTOPB, two_stop, "the stop bits")):
                check(not (kept & flag) or bool(cflag & flag) == wanted,
                      "%r: %s (c_cflag %#o)" % (options, what, cflag))
            s.signal(signal.SIGTERM)
            check(s.wait() == 0, "an orderly end:\n" + s.log())
        finally:
            os.close(master)
            os.close(slave)
    # CR LF on a network line: the greeting, a caller's line, the goodbye.
    s = service(link, com1="tcp:127.0.0.1:%d,eol=crlf" % link.peer.port)
    link.peer.wait_for(b"\r\n[ Wirebar v1.00b Activated ]\r\n")
    link.work.tav("say", link.work.path, "3", "ends in crlf")
    link.peer.wait_for(b"ends in crlf]\r\n")
    s.signal(signal.SIGTERM)
    check(s.wait() == 0, "an orderly end:\n" + s.log())
    check(b"Deactivated ]\r\n" in link.peer.data(), "the goodbye ends CR LF")
    check(b"\r[" not in link.peer.data().replace(b"\r\n", b""), "no bare CR: %r"
          % link.peer.data())


CASES = {
    "stray_signals_change_nothing": (case_stray_signals_change_nothing, {"start": False}),
    "ignore_list_of_root": (case_ignore_list_of_root, {"start": False}),
    "hang_up_reloads_a_service": (case_hang_up_reloads_a_service, {"start": False}),
    "a_node_is_never_shared": (case_a_node_is_never_shared, {"start": False}),
    "a_waiting_line_is_not_logged_as_sent": (case_a_waiting_line_is_not_logged_as_sent,
                                             {"start": False}),
    "serial_speed_framing_and_line_ends": (case_serial_speed_framing_and_line_ends,
                                           {"start": False}),
    "same_markers_are_told": (case_same_markers_are_told, {"start": False}),
}


def prepare(link, args):
    link.services = []
    close = link.close

    def close_all():
        for s in link.services:
            s.stop()
        close()
    link.close = close_all


def main():
    try:
        return run_link_cases(CASES, __doc__.split("\n")[0], prepare)
    except Skip as e:
        print("skipped: %s" % e)
        return SKIP


if __name__ == "__main__":
    sys.exit(main())
