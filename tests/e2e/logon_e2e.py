#!/usr/bin/env python3
"""End-to-end tests of log-on scripts and of lines that come back by
themselves.

Each case runs the real wirebar binary in a tmux pane against peers on
loopback or on pseudo-terminals that the case starts itself: the remote-BBS
stand-in asking for a handle and a password (over tcp:, telnet: and ssh:), a fake
modem on the far end of a socat pty pair, a pty that is unplugged and
plugged in again, a far end that sends ^S, and picocom holding a port.  The log-on scripts are run by
the real chat program.

    logon_e2e.py --wirebar PATH --tavsim PATH --case NAME
"""

import getpass
import os
import select
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from link_harness import (END_BOUND, TIMEOUT, CaseFailed, Children, Link, Pane,  # noqa: E402
                          case_arguments, check, free_port, process_seconds, remotebbs,
                          report_failure, run_service, said, set_options, wait_until)
from pty_pair import command as pty_pair_command, wait_until_raw  # noqa: E402
from secure_peers import Servers  # noqa: E402

SKIP = 77
PASSWORD = "Tr0ub4dor&3"
ACTIVATED = b"\r[ Wirebar v1.00b Activated ]\r"
DEACTIVATED = b"\r[ Wirebar v1.00b Deactivated ]\r"
DOWN = "The link is down; what you say waits until it is back."
BACK = "The link is back up."
EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples")
EXAMPLE = os.path.join(EXAMPLES, "bayside.chat")
MODEM_EXAMPLE = os.path.join(EXAMPLES, "modem.chat")


class Skip(Exception):
    pass


def secret_file(folder, password=PASSWORD):
    path = os.path.join(folder, "secret")
    with open(path, "w") as f:
        f.write(password + "\n")
    os.chmod(path, 0o600)
    return path


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return b""


def start_stand_in(link, children, *extra):
    """The stand-in asking for a log-on as Wirebar; returns (port, record)."""
    port_file = os.path.join(link.folder, "bbs.port")
    record = os.path.join(link.folder, "bbs.record")
    children.start([remotebbs(link.args), "--port", "0", "--port-file", port_file,
                    "--logon", "Wirebar", "--password-file", secret_file(link.folder),
                    "--record", record, "--quiet"] + list(extra))
    wait_until(lambda: read(port_file).strip(), "the stand-in to listen")
    return int(read(port_file)), record


def expect_no_secret(link):
    screen = link.pane.everything()
    check(PASSWORD not in screen, "the password is shown on the screen")


# How the stand-in is told to hang up each call, to be dialled again.
STAND_IN_CALL = ["--users", "1", "--rate", "4", "--commands-every", "0", "--hang-up-after", "4"]


def stand_in_case(link, children, kind):
    port, record = start_stand_in(link, children, *STAND_IN_CALL,
                                  *(["--telnet"] if kind == "telnet" else []))
    logs_on_at_every_call(link, "%s:127.0.0.1:%d" % (kind, port), record, kind)


def logs_on_at_every_call(link, line, record, kind):
    """The link on line logs on with the example script, relays, and after
    the stand-in hangs up dials again and logs on again."""
    link.start(wait=False, com1="%s,logon=%s,password-file=%s"
               % (line, EXAMPLE, os.path.join(link.folder, "secret")))
    wait_until(lambda: ACTIVATED in read(record), "the Activated line after the log-on")
    first = read(record)
    before = first[:first.index(ACTIVATED)]
    if kind == "telnet":  # the negotiation is not the link's traffic
        before = bytes(b for b in before if b < 0x80 and b not in (0x00, 0x01, 0x03))
        before = before.replace(b"\xff", b"")
    check(before.replace(b"\x18", b"").endswith(b"Wirebar\r" + PASSWORD.encode() + b"\r"),
          "only the log-on answers go before the Activated line: %r" % before)
    check(b"Wirebar\r" in before and b"[" not in before,
          "no local line reached the remote before the script ended: %r" % before)
    # Chat flows both ways once logged on.
    link.work.tav("say", link.work.path, "3", "hello from Bob")
    wait_until(lambda: b"hello from Bob" in read(record), "Bob's line on the line")
    link.work.wait_for_message(3, lambda m: m[0] == 23 and ":" in m[3],
                               "a remote user's line for Bob")
    # The stand-in hangs up; the link redials, logs on again, greets again.
    link.work.wait_for_message(3, said(DOWN), "the callers told of the drop")
    wait_until(lambda: read(record).count(ACTIVATED) >= 2, "the Activated line again")
    link.work.wait_for_message(3, said(BACK), "the callers told of the return")
    check(read(record).count(b"Wirebar\r") >= 2, "the second call logged on again")
    link.pane.wait_for("Log-on:")
    expect_no_secret(link)
    link.pane.keys("Escape")
    check(link.pane.wait_for_exit() == 0, "wirebar exits with code 0")


def case_stand_in_tcp(link, children, args):
    stand_in_case(link, children, "tcp")


def case_stand_in_telnet(link, children, args):
    stand_in_case(link, children, "telnet")


def case_stand_in_ssh(link, children, args):
    """The stand-in as the forced command of a real sshd: each session logs
    on with the script, and a dropped session is dialled again and logs on
    again."""
    if not os.path.exists("/usr/sbin/sshd"):
        raise Skip()
    servers = Servers(link.folder)
    try:
        port = free_port()
        record = os.path.join(link.folder, "bbs.record")
        servers.sshd(port, " ".join([remotebbs(args), "--stdio", "--logon", "Wirebar",
                                     "--password-file", secret_file(link.folder),
                                     "--record", record, "--quiet"] + STAND_IN_CALL))
        d = servers.ssh_dir
        logs_on_at_every_call(link, "ssh:%s@127.0.0.1:%d,known-hosts=%s,identity=%s"
                              % (getpass.getuser(), port, os.path.join(d, "known_hosts"),
                                 os.path.join(d, "id_ed25519")), record, "ssh")
    finally:
        servers.close()


def case_wrong_password_gives_up(link, children, args):
    """A refused log-on counts against tries= like any failed one, and the
    password is never shown."""
    port, record = start_stand_in(link, children)
    secret_file(link.folder, "not-the-password")
    link.start(wait=False, com1="tcp:127.0.0.1:%d,logon=%s,password-file=%s,tries=1"
               % (port, EXAMPLE, os.path.join(link.folder, "secret")))
    link.pane.wait_for("log-on failed: the remote answer")
    check("not-the-password" not in link.pane.everything(), "the password is shown on the screen")
    check(link.pane.wait_for_exit(TIMEOUT * 2) == 1, "a line that gives up exits with code 1")
    check(read(record).count(b"Wirebar\r") == 1, "one try, then no more")
    check(ACTIVATED not in read(record), "a failed log-on never starts the link")
    check(link.work.in_use(1) == 0, "the node is given back")


def case_wrong_password_backs_off(link, children, args):
    """A log-on the remote refuses (an ABORT string) is not tried again at
    the redial pace, which would lock the account: the next try waits a
    minute, and the window says so."""
    port, record = start_stand_in(link, children)
    secret_file(link.folder, "not-the-password")
    link.start(wait=False, com1="tcp:127.0.0.1:%d,logon=%s,password-file=%s"
               % (port, EXAMPLE, os.path.join(link.folder, "secret")))
    link.pane.wait_for("in 60 s (the remote answered")
    screen = link.pane.everything()
    check("a refused log-on waits a minute before the next" in screen,
          "the window says why the link waits: %s" % screen[-600:])
    # The redial pace would have tried again after 1 s, then 2 s, then 4 s.
    time.sleep(8)
    check(read(record).count(b"Wirebar\r") == 1, "no second log-on within the minute")
    link.pane.keys("Escape")
    check(link.pane.wait_for_exit() == 0, "ESC during the wait ends the link in order")
    check(link.work.in_use(1) == 0, "the node is given back")


def case_echoed_password_is_hidden(link, children, args):
    """A remote that echoes the password, 155 bytes into a line: chat's log
    wraps it in two, and neither half may be shown."""
    script = os.path.join(link.folder, "echo.chat")
    with open(script, "w") as f:
        f.write("'Password:' \\P 'Welcome' ''\n")
    link.start(wait=False, com1="tcp:127.0.0.1:%d,logon=%s,password-file=%s"
               % (link.peer.port, script, secret_file(link.folder)))
    link.peer.send("Password: ")
    link.peer.wait_for(PASSWORD + "\r")
    link.peer.send("x" * 155 + PASSWORD + "\r\nWelcome\r\n")
    link.peer.wait_for(ACTIVATED)
    link.pane.wait_for("Activated ]")
    screen = link.pane.everything()
    pieces = [PASSWORD[i:i + 4] for i in range(len(PASSWORD) - 3)]
    check(not [p for p in pieces if p in screen],
          "a piece of the password is shown: %s" % screen[-1200:])
    check("is not shown" in screen, "the screen says what is not shown")
    link.pane.keys("Escape")
    check(link.pane.wait_for_exit() == 0, "wirebar exits with code 0")


def case_line_with_the_last_expect_string(link, children, args):
    """A line that comes in the same packet as the script's last expect
    string is the first traffic, not swallowed by chat."""
    script = os.path.join(link.folder, "welcome.chat")
    with open(script, "w") as f:
        f.write("'Welcome' \\c\n")
    link.start(wait=False, com1="tcp:127.0.0.1:%d,logon=%s" % (link.peer.port, script))
    wait_until(lambda: link.peer.conn is not None, "the call")
    link.peer.send("Welcome to the board\r\nfirst line after it\r\nand a second\r\n")
    link.peer.wait_for(ACTIVATED)
    for line in ("first line after it", "and a second"):
        link.work.wait_for_message(3, said(line), "the line %r" % line)
    check(not [m for m in link.work.messages(3) if "to the board" in m[3]],
          "the rest of the expect string's line is the log-on's, not passed on")
    link.pane.keys("Escape")
    check(link.pane.wait_for_exit() == 0, "wirebar exits with code 0")


# --- pseudo-terminals ---------------------------------------------------------

def pty_pair(children, folder, ours="com1", theirs="far"):
    """A socat pty pair: wirebar's end at folder/ours, the far end opened."""
    ours, theirs = os.path.join(folder, ours), os.path.join(folder, theirs)
    p = children.start(pty_pair_command(ours, theirs))
    wait_until_raw(p, ours, theirs)
    return p, ours, theirs


class FarEnd:
    """The far end of a pty pair, read and written by the case."""

    def __init__(self, path):
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        self.got = b""

    def pump(self):
        while select.select([self.fd], [], [], 0)[0]:
            try:
                data = os.read(self.fd, 4096)
            except OSError:
                return
            if not data:
                return
            self.got += data

    def wait_for(self, needle, what):
        def seen():
            self.pump()
            return needle in self.got
        wait_until(seen, what)

    def send(self, data):
        os.write(self.fd, data)

    def close(self):
        os.close(self.fd)


def modem_call(modem, answer):
    """The fake modem takes a call from the dial script: OK to the reset,
    then answer to the dial command; a CONNECT goes on to the remote BBS's
    log-on up to the Activated line."""
    modem.wait_for(b"ATZ\r", "the modem reset")
    modem.send(b"ATZ\r\r\nOK\r\n")
    modem.wait_for(b"ATDT5551234\r", "the dial command")
    modem.got = b""
    modem.send(b"\r\n" + answer + b"\r\n")
    if not answer.startswith(b"CONNECT"):
        return
    modem.send(b"Bayside\r\nEnter your handle: ")
    modem.wait_for(b"Wirebar\r", "the handle")
    modem.send(b"Password: ")
    modem.wait_for(PASSWORD.encode() + b"\r", "the password")
    modem.got = b""
    modem.send(b"Welcome, Wirebar!\r\n")
    modem.wait_for(ACTIVATED, "the Activated line once logged on")
    check(b"[" not in modem.got.split(ACTIVATED)[0], "nothing before the Activated line")


def case_fake_modem(link, children, args):
    socat, ours, theirs = pty_pair(children, link.folder)
    # The shipped dial script, and the remote BBS's log-on after it.
    script = os.path.join(link.folder, "modem.chat")
    with open(MODEM_EXAMPLE) as shipped, open(script, "w") as f:
        f.write(shipped.read() + "handle: Wirebar\nPassword: \\P\nWelcome \\c\n")
    modem = FarEnd(theirs)
    # carrier=on, as for a modem: a pty has no carrier, but the dial, the
    # hang-up and the redial must go as without it.
    link.start(wait=False, com1="%s,logon=%s,password-file=%s,carrier=on"
               % (ours, script, secret_file(link.folder)))
    # The first call finds the line busy: the script fails, the device is
    # closed and opened again, and the script dials once more.
    modem_call(modem, b"BUSY")
    link.pane.wait_for("answered \"BUSY\"")
    modem_call(modem, b"CONNECT 9600")
    link.work.tav("say", link.work.path, "3", "hello modem")
    modem.wait_for(b"hello modem", "Bob's line through the modem")
    modem.send(b"the far side talks\r")
    link.work.wait_for_message(3, said("the far side talks"), "the far side's line for Bob")
    # The call drops: the modem says so and hangs up, its end of the line
    # going away.  The device is opened again at the same path, the script
    # dials again, and the remote is greeted again.
    modem.send(b"\r\nNO CARRIER\r\n")
    modem.close()
    children.stop(socat)
    link.work.wait_for_message(3, said(DOWN), "the callers told of the drop")
    socat, ours, theirs = pty_pair(children, link.folder)
    modem = FarEnd(theirs)
    modem_call(modem, b"CONNECT 9600")
    link.work.wait_for_message(3, said(BACK), "the callers told of the return")
    link.work.tav("say", link.work.path, "3", "hello again")
    modem.wait_for(b"hello again", "Bob's line on the second call")
    check(not any(m[0] == 23 and ("OK" in m[3] or "CONNECT" in m[3])
                  for m in link.work.messages(3)), "modem talk reached the teleconference")
    expect_no_secret(link)
    link.pane.keys("Escape")
    check(link.pane.wait_for_exit() == 0, "wirebar exits with code 0")
    modem.close()


def case_usb_unplug(link, children, args):
    socat, ours, theirs = pty_pair(children, link.folder)
    far = FarEnd(theirs)
    link.start(wait=False, com1=ours)
    far.wait_for(ACTIVATED, "the Activated line")
    # Unplugged: the pty pair goes away.
    far.close()
    children.stop(socat)
    link.pane.wait_for("Connection dropped")
    link.work.wait_for_message(3, said(DOWN), "the callers told of the drop")
    link.work.tav("say", link.work.path, "3", "said while unplugged")
    link.pane.wait_for("Redialling")
    # Plugged in again at the same path.
    socat, ours, theirs = pty_pair(children, link.folder)
    far = FarEnd(theirs)
    far.wait_for(ACTIVATED, "the Activated line again")
    far.wait_for(b"said while unplugged", "the line said while it was gone")
    link.work.wait_for_message(3, said(BACK), "the callers told of the return")
    time.sleep(0.5)
    far.pump()
    check(far.got.count(b"said while unplugged") == 1, "the held line arrives once")
    far.send(b"back again\r")
    link.work.wait_for_message(3, said("back again"), "lines flow again")
    link.pane.keys("Escape")
    check(link.pane.wait_for_exit() == 0, "wirebar exits with code 0")
    far.close()


def tty_stopped(device):
    """Whether XOFF has stopped the tty at device: our own write to it is
    refused then."""
    fd = os.open(device, os.O_WRONLY | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        os.write(fd, b"\0")
        return False
    except BlockingIOError:
        return True
    finally:
        os.close(fd)


def case_stuck_tty_loses_lines_not_bytes(link, children, args):
    """A tty that takes no more characters (its far end sent XOFF) as the
    link ends: the goodbye, sent a character at a time, is not waited for
    character by character, its loss is told once, not once per character,
    and the link still ends in order."""
    set_options(link.binary, sending_delay=2)
    _, ours, theirs = pty_pair(children, link.folder)
    far = FarEnd(theirs)

    def while_up():
        far.wait_for(ACTIVATED, "the Activated line")
        far.send(b"\x13")
        wait_until(lambda: tty_stopped(ours), "the tty to stop for XOFF")
    env = dict(os.environ, WIREBAR_COM1=ours + ",flow=xonxoff")
    status, log = run_service([link.binary, "1", "Bayside", link.work.path], env,
                              os.path.join(link.folder, "service.log"), while_up)
    far.close()
    lost = [line for line in log.splitlines() if "Output lost:" in line]
    check(status == 0, "wirebar exits with code 0, not %r:\n%s" % (status, log))
    check("ended at once" not in log and "Wirebar v1.00b ended." in log,
          "the link ends in order:\n%s" % log)
    check(1 <= len(lost) <= 2, "one report per lost line, got %d:\n%s" % (len(lost), log))
    check(link.work.in_use(1) == 0, "the node is given back")


def case_ctrl_s_does_not_stop_output(link, children, args):
    """Without flow=xonxoff a ^S from the remote is only a byte: what the
    callers say still goes out after it, and the link ends in order."""
    _, ours, theirs = pty_pair(children, link.folder)
    far = FarEnd(theirs)

    def while_up():
        far.wait_for(ACTIVATED, "the Activated line")
        far.send(b"\x13")
        time.sleep(0.5)  # the tty has taken the ^S in before Bob speaks
        link.work.tav("say", link.work.path, "3", "after ctrl-s")
        far.wait_for(b"[From Bob: after ctrl-s]\r", "Bob's line after the ^S")
    env = dict(os.environ, WIREBAR_COM1=ours)
    status, log = run_service([link.binary, "1", "Bayside", link.work.path], env,
                              os.path.join(link.folder, "service.log"), while_up)
    far.wait_for(DEACTIVATED, "the Deactivated line")
    far.close()
    check(status == 0, "wirebar exits with code 0, not %r:\n%s" % (status, log))
    check(link.work.in_use(1) == 0, "the node is given back")


def lock_file_of(device):
    """The UUCP lock file the link makes for device, as it names it."""
    return "/var/lock/LCK.." + os.path.realpath(device)[len("/dev/"):].replace("/", "_")


# How the link is stopped while the remote holds its output with ^S: once
# (the orderly end, within its own pauses) or twice (the end at once).
XOFF_STOPS = [("one SIGTERM", 1, "ended."), ("two SIGTERMs", 2, "the link was ended at once")]


def case_xoff_held_output_and_the_stop(link, children, args):
    """With flow=xonxoff a remote that sends ^S and never ^Q holds what the
    callers say: it is reported lost when the link ends, the end is in
    order (the callers are told, the node given back), and every end, the
    one at once included, removes the link's own lock file."""
    if not os.path.isdir("/var/lock") or not os.access("/var/lock", os.W_OK):
        raise Skip()
    for what, signals, says in XOFF_STOPS:
        _, ours, theirs = pty_pair(children, link.folder, "com1_%d" % signals, "far_%d" % signals)
        far = FarEnd(theirs)
        lock = lock_file_of(ours)
        log_path = os.path.join(link.folder, "service_%d.log" % signals)

        def while_up():
            far.wait_for(ACTIVATED, "the Activated line")
            check(os.path.exists(lock), "%s: the link holds %s" % (what, lock))
            far.send(b"\x13")
            time.sleep(0.5)  # the tty has taken the ^S in before Bob speaks
            for k in range(6):
                link.work.tav("say", link.work.path, "3", "held line %d" % k)
            wait_until(lambda: b"Sent [From Bob: held line 5]" in read(log_path),
                       "the link to take Bob's lines")
            # Shown as sent, they wait in the device: the operator is told.
            wait_until(lambda: b"Output waits: " in read(log_path) and
                       b"held by the remote's XOFF" in read(log_path), "the held output told")

        def second_signal(process):  # once the end is under way
            wait_until(lambda: b"Deactivated" in read(log_path), "the end to start")
            process.send_signal(signal.SIGTERM)
        env = dict(os.environ, WIREBAR_COM1=ours + ",flow=xonxoff")
        status, text = run_service([link.binary, "1", "Bayside", link.work.path], env, log_path,
                                   while_up, after_stop=second_signal if signals == 2 else None)
        check(status == 0, "%s: exit code 0, not %r:\n%s" % (what, status, text[-1500:]))
        check(says in text, "%s: the log says %r:\n%s" % (what, says, text[-1500:]))
        check(not os.path.exists(lock), "%s: the lock file %s is removed" % (what, lock))
        check(link.work.in_use(1) == 0, "%s: the node is given back" % what)
        if signals == 1:
            check("Output lost" in text, "the held lines are reported lost:\n%s" % text[-1500:])
            check(24 in [m[0] for m in link.work.messages(3)], "the callers are told the link ended")
        far.close()


def case_xoff_never_stops_the_loop(link, children, args):
    """With flow=xonxoff a remote that sends ^S holds the link's output, not
    the link: its own lines are still posted, what the callers say waits
    and arrives once and in order after ^Q, and while it holds the output
    again ESC ends the link in order, what was held told as lost."""
    _, ours, theirs = pty_pair(children, link.folder)
    far = FarEnd(theirs)
    link.start(wait=False, com1=ours + ",flow=xonxoff")
    far.wait_for(ACTIVATED, "the Activated line")
    link.pane.wait_for("<ESC> Exits Wirebar")
    far.send(b"\x13")
    wait_until(lambda: tty_stopped(ours), "the tty to stop for XOFF")
    far.got = b""
    held = [b"[From Bob: held line %d]\r" % k for k in range(8)]
    for k in range(len(held)):
        link.work.tav("say", link.work.path, "3", "held line %d" % k)
    # The remote talks while it holds the output: its lines are posted.
    for k in range(3):
        far.send(b"far side %d while held\r" % k)
        link.work.wait_for_message(3, said("far side %d while held" % k),
                                   "the remote's line %d posted while it holds the output" % k)
    link.pane.wait_for("held by the remote's XOFF")
    far.pump()
    check(b"held line" not in far.got, "nothing passes a held tty: %r" % far.got)
    # ^Q: everything held goes out, once and in order.
    far.send(b"\x11")
    far.wait_for(held[-1], "the held lines after ^Q")
    time.sleep(0.5)
    far.pump()
    at = [far.got.find(line) for line in held]
    check(all(far.got.count(line) == 1 for line in held) and at == sorted(at),
          "every held line arrives once and in order: %r" % far.got)
    far.send(b"after the hold\r")
    link.work.wait_for_message(3, said("after the hold"), "lines flow after ^Q")
    # Held again, with a caller's line waiting: ESC ends the link in order.
    far.send(b"\x13")
    wait_until(lambda: tty_stopped(ours), "the tty to stop for XOFF again")
    link.work.tav("say", link.work.path, "3", "never sent")
    link.pane.wait_for("never sent")
    started = time.monotonic()
    link.pane.keys("Escape")
    # Shown in the window for the second before the screen is cleared.
    link.pane.wait_for("Output lost")
    check(link.pane.wait_for_exit() == 0, "wirebar exits with code 0")
    took = time.monotonic() - started
    screen = link.pane.everything()
    # The end waits for the held output within its own bound (2 s), not
    # the 5 s bound that ends the link at once.
    check(took < END_BOUND and "ended at once" not in screen,
          "ESC ends the link in order, within its pauses (%.1f s):\n%s" % (took, screen[-1500:]))
    check(24 in [m[0] for m in link.work.messages(3)], "the callers are told the link ended")
    check(link.work.in_use(1) == 0, "the node is given back")
    far.close()


def case_xoff_during_the_logon(link, children, args):
    """A remote that holds the output with ^S while the log-on script runs
    holds the script's answers, not the link: after ^Q the answer goes out
    once, and a stop while the next one is held ends the link in order, not
    at the bound.  A caller's line that waits for the log-on to end does not
    make the link spin meanwhile."""
    _, ours, theirs = pty_pair(children, link.folder)
    far = FarEnd(theirs)
    log_path = os.path.join(link.folder, "service.log")

    def held_answer(prompt, answer):
        far.send(b"\x13")
        wait_until(lambda: tty_stopped(ours), "the tty to stop for XOFF")
        far.pump()  # the test's own probes of the tty before it stopped
        far.got = b""
        far.send(prompt)
        # The link goes on while the answer waits: it shows chat's log.
        wait_until(lambda: b"send (" + answer in read(log_path), "the answer in the log")
        time.sleep(0.5)
        far.pump()
        check(far.got.replace(b"\0", b"") == b"", "nothing passes a held tty: %r" % far.got)

    def while_up():
        # The device is set up (XOFF is honoured) once chat waits for the prompt.
        wait_until(lambda: b"handle:" in read(log_path), "the script to start")
        # A caller's line waits for the log-on to end; the link waits too,
        # without spinning on a device it has nothing to write to yet.
        link.work.tav("say", link.work.path, "3", "said during the log-on")
        wait_until(lambda: b"said during the log-on" in read(log_path), "the caller's line")
        pid = int(subprocess.run(["pgrep", "-f", link.binary], capture_output=True,
                                 text=True).stdout.split()[0])
        before, started = process_seconds(pid), time.monotonic()
        time.sleep(1.5)
        share = (process_seconds(pid) - before) / (time.monotonic() - started)
        check(share < 0.05, "the log-on waits without spinning: %.0f%% of one core" % (100 * share))
        held_answer(b"Bayside\r\nEnter your handle: ", b"Wirebar^M)")
        far.send(b"\x11")
        far.wait_for(b"Wirebar\r", "the handle after ^Q")
        time.sleep(0.5)
        far.pump()
        check(far.got.count(b"Wirebar") == 1, "the handle goes out once: %r" % far.got)
        held_answer(b"Password: ", b"??????)")
    env = dict(os.environ, WIREBAR_COM1="%s,flow=xonxoff,logon=%s,password-file=%s"
               % (ours, EXAMPLE, secret_file(link.folder)))
    status, text = run_service([link.binary, "1", "Bayside", link.work.path], env, log_path,
                               while_up)
    far.close()
    check(status == 0, "wirebar exits with code 0, not %r:\n%s" % (status, text[-1500:]))
    check("ended at once" not in text and "Wirebar v1.00b ended." in text,
          "the link ends in order:\n%s" % text[-1500:])
    check(PASSWORD not in text, "the password is not logged")
    check(link.work.in_use(1) == 0, "the node is given back")


def case_port_held_by_picocom(link, children, args):
    _, ours, theirs = pty_pair(children, link.folder)
    held = Pane(link.folder, "picocom -q %s; sleep 30" % ours,
                os.path.join(link.folder, "picocom_status"))
    try:
        wait_until(lambda: "Terminal ready" in held.everything() or
                   subprocess.run(["fuser", ours], capture_output=True).returncode == 0,
                   "picocom to hold the port")
        time.sleep(0.5)
        link.start(wait=False, com1=ours)
        check(link.pane.wait_for_exit() == 1, "a held port exits with code 1")
        screen = " ".join(link.pane.everything().split())
        check("in use by another program" in screen, "the refusal says why: %s" % screen[-400:])
        check(link.work.in_use(1) == 0, "the node is given back")
    finally:
        held.close()


def case_busybox_login(link, children, args):
    """busybox telnetd with the system's own login, and a test user whose
    shell is the stand-in asking for its own log-on."""
    if os.geteuid() != 0 or not shutil.which("busybox") or not os.path.exists("/bin/login"):
        raise Skip()
    user = "wbe2e%d" % os.getpid()
    home = os.path.join(link.folder, "home")
    os.makedirs(home)
    os.chmod(link.folder, 0o755)
    os.chmod(home, 0o777)
    record = os.path.join(home, "bbs.record")
    secret = secret_file(link.folder)
    shared = os.path.join(home, "bbs.secret")  # the stand-in, run as the user, reads it
    shutil.copy(secret, shared)
    os.chmod(shared, 0o644)
    shell = os.path.join(home, "shell")
    with open(shell, "w") as f:
        f.write("#!/bin/sh\nexec %s --stdio --logon Wirebar --password-file %s --record %s"
                " --users 1 --rate 2 --commands-every 0 --hang-up-after 4\n"
                % (remotebbs(args), shared, record))
    os.chmod(shell, 0o755)
    subprocess.run(["useradd", "-M", "-d", home, "-s", shell, user], check=True,
                   capture_output=True)
    try:
        subprocess.run(["chpasswd"], input="%s:%s\n" % (user, PASSWORD), text=True, check=True)
        port = free_port()
        children.start(["busybox", "telnetd", "-F", "-K", "-b", "127.0.0.1", "-p", str(port),
                        "-l", "/bin/login"])
        time.sleep(0.5)
        script = os.path.join(link.folder, "login.chat")
        with open(script, "w") as f:
            f.write("ABORT 'Login incorrect'\nABORT 'Wrong password'\nTIMEOUT 15\n"
                    "ogin: %s\nassword: \\P\n'handle:' Wirebar\n'Password:' \\P\n"
                    "Welcome \\c\n" % user)
        link.start(wait=False, com1="telnet:127.0.0.1:%d,logon=%s,password-file=%s"
                   % (port, script, secret))
        wait_until(lambda: ACTIVATED in read(record), "the Activated line after both log-ons",
                   TIMEOUT * 2)
        check(b"[" not in read(record).split(ACTIVATED)[0],
              "no local line reached the remote before the script ended")
        link.work.tav("say", link.work.path, "3", "hello through login")
        wait_until(lambda: b"hello through login" in read(record), "Bob's line on the line")
        link.work.wait_for_message(3, lambda m: m[0] == 23 and ":" in m[3],
                                   "a remote user's line for Bob")
        # The stand-in ends the call; login's session ends, telnetd hangs up.
        link.work.wait_for_message(3, said(DOWN), "the callers told of the drop")
        wait_until(lambda: read(record).count(ACTIVATED) >= 2, "the Activated line again",
                   TIMEOUT * 2)
        link.work.wait_for_message(3, said(BACK), "the callers told of the return")
        expect_no_secret(link)
        link.pane.keys("Escape")
        check(link.pane.wait_for_exit() == 0, "wirebar exits with code 0")
    finally:
        subprocess.run(["pkill", "-KILL", "-u", user], capture_output=True)
        subprocess.run(["userdel", user], capture_output=True)


CASES = {
    "busybox_login": case_busybox_login,
    "stand_in_tcp": case_stand_in_tcp,
    "stand_in_telnet": case_stand_in_telnet,
    "stand_in_ssh": case_stand_in_ssh,
    "wrong_password_gives_up": case_wrong_password_gives_up,
    "wrong_password_backs_off": case_wrong_password_backs_off,
    "echoed_password_is_hidden": case_echoed_password_is_hidden,
    "line_with_the_last_expect_string": case_line_with_the_last_expect_string,
    "xoff_held_output_and_the_stop": case_xoff_held_output_and_the_stop,
    "fake_modem": case_fake_modem,
    "usb_unplug": case_usb_unplug,
    "port_held_by_picocom": case_port_held_by_picocom,
    "stuck_tty_loses_lines_not_bytes": case_stuck_tty_loses_lines_not_bytes,
    "ctrl_s_does_not_stop_output": case_ctrl_s_does_not_stop_output,
    "xoff_never_stops_the_loop": case_xoff_never_stops_the_loop,
    "xoff_during_the_logon": case_xoff_during_the_logon,
}


def main():
    args = case_arguments(CASES, __doc__.split("\n")[0])
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    if not all(shutil.which(p) for p in ("socat", "picocom")) or not (
            os.path.exists("/usr/sbin/chat") or shutil.which("chat")):
        return SKIP
    link = Link(args, start=False)
    link.args = args
    children = Children()
    try:
        CASES[args.case](link, children, args)
    except CaseFailed as e:
        report_failure(args.case, e, link)
        return 1
    except Skip:
        return SKIP
    finally:
        children.close()
        link.close()
    print("ok: " + args.case)
    return 0


if __name__ == "__main__":
    sys.exit(main())
