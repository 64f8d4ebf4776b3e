#!/usr/bin/env python3
"""Waits that another program can prolong, and traffic that must keep moving.

Each case runs the real wirebar (in a tmux pane, or as a service with its
standard output taken by the case) linked over TCP to a peer on loopback, on
a work directory made by the teleconference stand-in, and holds the link up
from outside: a teleconference file or the whole work directory goes away,
another process keeps the slot lock, the remote stops reading, nobody reads
the log, the remote floods the line.  The link must stay stoppable, say what
it lost, and keep both directions moving.

    link_waits.py --wirebar PATH --tavsim PATH --case NAME
"""

import argparse
import array
import fcntl
import os
import re
import shutil
import signal
import subprocess
import sys
import termios
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import link_harness as e2e  # noqa: E402
from link_harness import CaseFailed, check, wait_until  # noqa: E402

BOUND = e2e.END_BOUND
SLOT_LOCK_OFFSET = 0x7FFFFFFF


def cpu_share(pid, seconds):
    before, t = e2e.process_seconds(pid), time.monotonic()
    time.sleep(seconds)
    return (e2e.process_seconds(pid) - before) / (time.monotonic() - t)


def check_wait_backs_off(link, what):
    """The link, once in its wait, uses little processor time; returns its
    process id."""
    time.sleep(1)
    pid = link.pane.pid()
    share = cpu_share(pid, 2)
    print("waiting on %s: %.2f%% of one core" % (what, 100 * share))
    check(share < 0.05, "the wait on %s backs off: %.1f%% of one core" % (what, 100 * share))
    return pid


def wait_for_exit_within(link, seconds, what, expected=0):
    started = time.monotonic()
    code = link.pane.wait_for_exit(timeout=seconds)
    check(code == expected, "wirebar exits with code %d after %s, got %d" % (expected, what, code))
    return time.monotonic() - started


def case_file_gone(link):
    # NODEIDX2.TAV goes away; a line from the remote makes the broadcast wait
    # for it.  The wait backs off, and a single SIGTERM still ends the link.
    os.rename(os.path.join(link.work.path, "NODEIDX2.TAV"),
              os.path.join(link.folder, "NODEIDX2.saved"))
    link.peer.send("into a missing table\r")
    pid = check_wait_backs_off(link, "a missing file")
    os.kill(pid, signal.SIGTERM)
    # The node could not be released: not an orderly end.
    took = wait_for_exit_within(link, BOUND + 5, "one SIGTERM", expected=3)
    said = link.pane.everything()
    check("did not end within a few seconds of the stop signal" in said, "the bound is named:\n"
          + said[-600:])
    check("node 1 could not be released (NODEIDX2.TAV: the file is gone)" in said,
          "standard error says the node could not be released:\n" + said[-600:])
    print("ended %.1f s after the signal" % took)


def case_slot_lock_held(link):
    # Another process keeps the slot lock of Bob's slot table; a line from
    # the remote makes the broadcast wait for it.  Two SIGTERMs end the link
    # at once, and the node is released.
    holder = open(os.path.join(link.work.path, "MIDX003.TAV"), "r+b")
    try:
        fcntl.lockf(holder, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, SLOT_LOCK_OFFSET)
        link.peer.send("behind a held lock\r")
        pid = check_wait_backs_off(link, "a held slot lock")
        check(link.pane.dead_status() is None, "the link waits for the lock")
        e2e.send_signal(pid, signal.SIGTERM)
        time.sleep(0.3)
        os.kill(pid, signal.SIGTERM)
        took = wait_for_exit_within(link, BOUND, "two SIGTERMs")
        check(took < 3, "the second signal ends the link at once (%.1f s)" % took)
        check(link.work.in_use(1) == 0, "the node is released")
        said = link.pane.everything()
        check("a second stop signal came" in said and "node 1 was released" in said
              and "the end notice was not posted" in said,
              "standard error says what was not done:\n" + said[-600:])
    finally:
        holder.close()


def held_slot_lock(link):
    holder = open(os.path.join(link.work.path, "MIDX003.TAV"), "r+b")
    fcntl.lockf(holder, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, SLOT_LOCK_OFFSET)
    return holder.close


def missing_in_use_table(link):
    os.rename(os.path.join(link.work.path, "NODEIDX2.TAV"),
              os.path.join(link.folder, "NODEIDX2.saved"))
    return lambda: None


# What keeps the broadcast waiting, the exit code, and how the node ends.
ESCAPE_WAITS = [
    (held_slot_lock, 0, "node 1 was released"),
    (missing_in_use_table, 3, "node 1 could not be released (NODEIDX2.TAV: the file is gone)"),
]


def case_escape_in_file_waits(first):
    # The link loop reads no keys while a retried file operation waits; ESC
    # must still end the link, as a first stop signal does: at the bound,
    # saying what was not done.
    arguments = argparse.Namespace(wirebar=first.binary, tavsim=first.work.tavsim)
    for k, (spoil, code, node) in enumerate(ESCAPE_WAITS):
        what = "ESC while %s: " % spoil.__name__.replace("_", " ")
        link = first if k == 0 else e2e.Link(arguments)
        undo = spoil(link)
        try:
            link.peer.send("into the wait\r")
            check_wait_backs_off(link, spoil.__name__)
            link.pane.keys("Escape")
            wait_for_exit_within(link, BOUND + 5, what + "ESC", expected=code)
            said = link.pane.everything()
            check("did not end within a few seconds of ESC" in said and node in said,
                  what + "standard error says why and what became of the node:\n" + said[-600:])
        finally:
            undo()
            if link is not first:
                link.close()


def send_queue(remote_port):
    """Bytes the link's connection to remote_port holds unread by the
    remote (0 when there is no such connection)."""
    with open("/proc/net/tcp") as f:
        for row in f.read().splitlines()[1:]:
            fields = row.split()
            if int(fields[2].split(":")[1], 16) == remote_port:
                return int(fields[4].split(":")[0], 16)
    return 0


def case_remote_stops_reading(link):
    # The remote reads nothing while it asks WHO again and again: the
    # answers pile up in the connection.  The keys and the other direction
    # are still served on the same stuck connection, and ESC ends the link
    # in order within the bound.
    link.peer.stop_reading()
    link.peer.send("(TAV:WHO)\r" * 5000)
    wait_until(lambda: send_queue(link.peer.port) > 100000,
               "the connection to hold 100 kB the remote has not read", 40)
    link.pane.typed("a")
    wait_until(lambda: "A)nsi Stripping is: On " in link.pane.row(21),
               "the A key while the line takes nothing", 3)
    # A caller's post is still fetched: its slot and the change flag are
    # cleared, the line going to the outbox.
    link.work.tav("say", link.work.path, "3", "said while stuck")
    wait_until(lambda: 1 not in link.work.read("MIDX001.TAV")
               and link.work.read("CHGIDX.TAV")[0] == 0, "the link to fetch the post", 5)
    check(link.peer.calls == 1 and send_queue(link.peer.port) > 0,
          "all this on the same stuck connection")
    link.pane.keys("Escape")
    wait_for_exit_within(link, BOUND, "ESC")
    check(link.work.in_use(1) == 0, "the node is released")
    check(any(m[0] == 24 for m in link.work.messages(4)), "the type-24 notice is posted")


def service(link, stdout, stderr=subprocess.PIPE):
    env = dict(os.environ, WIREBAR_COM1="tcp:127.0.0.1:%d" % link.peer.port)
    env.pop("COMSPEC", None)
    return subprocess.Popen([link.binary, "1", e2e.LINK_NAME, link.work.path],
                            stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr, env=env)


def lost_bytes(log, why):
    return sum(int(n) for n in re.findall(r"Output lost: (\d+) bytes?%s" % why, log))


def case_losses_reported_at_the_end(link):
    # A remote that stops reading while the teleconference talks: every byte
    # the link sent either reached the remote or is counted in a loss report
    # in the log, the last ones as the link ends.
    link.peer.stop_reading()
    log_path = os.path.join(link.folder, "service.log")
    with open(log_path, "wb") as log:
        process = service(link, log, subprocess.DEVNULL)
    flood = None
    try:
        wait_until(lambda: link.peer.conn is not None, "the call")
        flood = subprocess.Popen([link.work.tavsim, "chat", link.work.path, "--callers", "3",
                                  "--rate", "300", "--duration", "10"],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        flood.wait(timeout=60)
        time.sleep(1)
        process.send_signal(signal.SIGTERM)
        check(process.wait(timeout=BOUND) == 0, "wirebar exits with code 0")
    finally:
        if flood is not None and flood.poll() is None:
            flood.kill()
        if process.poll() is None:
            process.kill()
            process.wait()
    with open(log_path, "rb") as f:
        log = f.read().decode("utf-8", "replace")
    # Every Sent line with its CR, and the lone CR before each announcement.
    sent = sum(len(m) + 1 for m in re.findall(r"^(?:\S+ \S+ )?Sent (.*)$", log, re.M)) + 2
    # The remote never reads again: what reached it is what it read and what
    # waits in its socket.
    received = len(link.peer.data())
    if link.peer.conn is not None:
        waiting = array.array("i", [0])
        fcntl.ioctl(link.peer.conn.fileno(), termios.FIONREAD, waiting, True)
        received += waiting[0]
    lost = lost_bytes(log, ", the oldest first") + lost_bytes(log, " the line had not taken")
    unread = lost_bytes(log, " the remote had not yet read")
    print("sent %d bytes: %d reached the remote, %d reported lost, %d reported unread"
          % (sent, received, lost, unread))
    check(lost + unread > 0, "losses are reported")
    # Bytes the remote had not read may still reach it after the link has
    # gone: they are either way accounted for.
    check(sent - lost - unread <= received <= sent - lost,
          "every byte is either received or reported: %d received, %d sent, %d lost, %d unread"
          % (received, sent, lost, unread))
    check(log.rindex("Output lost") < log.rindex("Wirebar v1.00b ended."),
          "the last loss report comes before the end")


def case_log_nobody_reads(link):
    # The service's standard output is a pipe nobody reads; the remote's
    # lines fill it, and a SIGTERM still ends the link within the bound.
    process = service(link, subprocess.PIPE)
    try:
        wait_until(lambda: link.peer.conn is not None, "the call")
        for k in range(6000):
            link.peer.send("filling the log, line %d of a remote that talks a lot\r" % k)
        # Once the pipe is full, the link stands still in a write to it.
        counts = []

        def standing_still():
            counts.append(len(link.work.messages(3)))
            time.sleep(0.5)
            return len(counts) > 2 and counts[-1] == counts[-3] and counts[-1] > 0
        wait_until(standing_still, "the log to fill up", 60)
        check(process.poll() is None, "wirebar still runs")
        started = time.monotonic()
        process.send_signal(signal.SIGTERM)
        try:
            code = process.wait(timeout=BOUND)
        except subprocess.TimeoutExpired:
            raise CaseFailed("wirebar did not end within %.0f s of SIGTERM" % BOUND)
        check(code == 0, "wirebar exits with code 0")
        print("ended %.1f s after the signal" % (time.monotonic() - started))
        err = process.stderr.read().decode("utf-8", "replace")
        check("node 1 was released" in err or link.work.in_use(1) == 0,
              "the node is released:\n" + err)
        check(link.work.in_use(1) == 0, "the node is free")
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()


def moved_away(path):
    os.rename(path, path.rstrip("/") + ".moved")
    return path.rstrip("/") + ".moved/"


def removed(path):
    shutil.rmtree(path)
    return None


# How the work directory goes, and how many stop signals end the link.
WORK_DIRECTORY_GONE = [(spoil, signals) for spoil in (moved_away, removed) for signals in (1, 2)]


def case_work_directory_gone(first):
    # The work directory goes away under a running service; the end of the
    # link then waits for the files it posts the end notice to and releases
    # its node in.  One SIGTERM ends it at the bound, a second at once; either
    # way with one line on standard error that says the node could not be
    # released, and the release mode frees it where the directory went.
    arguments = argparse.Namespace(wirebar=first.binary, tavsim=first.work.tavsim)
    for k, (spoil, signals) in enumerate(WORK_DIRECTORY_GONE):
        what = "work directory %s, %d SIGTERM: " % (spoil.__name__.replace("_", " "), signals)
        link = first if k == 0 else e2e.Link(arguments, start=False)
        process = service(link, subprocess.DEVNULL)
        try:
            link.peer.wait_for("[ Wirebar v1.00b Activated ]\r")
            moved_to = spoil(link.work.path)
            started = time.monotonic()
            e2e.send_signal(process.pid, signal.SIGTERM)
            if signals == 1:
                share = cpu_share(process.pid, 2)
                check(share < 0.05, what + "the wait backs off: %.1f%% of one core" % (100 * share))
            else:
                time.sleep(0.5)  # the end is in its wait
                os.kill(process.pid, signal.SIGTERM)
            try:
                code = process.wait(timeout=BOUND)
            except subprocess.TimeoutExpired:
                raise CaseFailed(what + "wirebar did not end within %.0f s" % BOUND)
            took = time.monotonic() - started
            check(code == 3, what + "a node left claimed ends in code 3, got %d" % code)
            if signals == 2:
                check(took < 3, what + "the second signal ends the link at once (%.1f s)" % took)
            err = process.stderr.read().decode("utf-8", "replace")
            why = ("the link did not end within a few seconds of the stop signal"
                   if signals == 1 else "a second stop signal came")
            check(err.count("\n") == 1 and err.startswith("wirebar: %s: " % why)
                  and err.endswith("; node 1 could not be released (NODEIDX2.TAV: the file is "
                                   "gone): release it with /NODEKILL\n"),
                  what + "one line on standard error names the node left claimed:\n" + err)
            if moved_to:
                with open(moved_to + "NODEIDX2.TAV", "rb") as f:
                    check(f.read(1) == b"\1", what + "the node is left claimed")
                link.release_node(1, moved_to)
                with open(moved_to + "NODEIDX2.TAV", "rb") as f:
                    check(f.read(1) == b"\0",
                          what + "the release mode frees the node where the directory went")
            print("%sended %.1f s after the first signal" % (what, took))
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
            if link is not first:
                link.close()


def case_flood_does_not_starve(link):
    # The remote floods the line without a pause; a caller's lines still
    # reach the remote while the flood goes on.
    stop_flood = threading.Event()

    def flood():
        k = 0
        while not stop_flood.is_set():
            try:
                link.peer.send("".join("flood %d\r" % (k + i) for i in range(50)))
            except (OSError, CaseFailed):
                return
            k += 50
    thread = threading.Thread(target=flood, daemon=True)
    thread.start()
    try:
        time.sleep(1)
        said = ["said during the flood %d" % k for k in range(10)]
        for text in said:
            link.work.tav("say", link.work.path, "3", text)
        for text in said:
            link.peer.wait_for("[From Bob: %s]\r" % text, timeout=20)
        check(thread.is_alive(), "the flood still runs")
    finally:
        stop_flood.set()
        thread.join(timeout=10)


def case_connected_before_data(link):
    # The remote greets at once on a new call: the connection event is shown
    # (and logged) before the greeting it carried.
    log_path = os.path.join(link.folder, "service.log")
    with open(log_path, "wb") as log:
        process = service(link, log, subprocess.DEVNULL)
    try:
        link.peer.wait_for("[ Wirebar v1.00b Activated ]\r")
        link.peer.greeting = b"first words on the new call\r"
        link.peer.hang_up()
        wait_until(lambda: link.peer.calls == 2, "the link to dial again")
        link.work.wait_for_message(3, e2e.said("first words on the new call"), "the greeting")
        process.send_signal(signal.SIGTERM)
        check(process.wait(timeout=BOUND) == 0, "wirebar exits with code 0")
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    with open(log_path, "rb") as f:
        log = f.read().decode("utf-8", "replace")
    connected = [m.start() for m in re.finditer(r"Connected to", log)]
    greeting = log.find("first words on the new call")
    check(len(connected) >= 1 and greeting >= 0, "both are logged:\n" + log)
    check(connected[-1] < greeting, "the connection event comes before its data:\n" + log)


CASES = {
    "file_gone": (case_file_gone, {}),
    "slot_lock_held": (case_slot_lock_held, {}),
    "escape_in_file_waits": (case_escape_in_file_waits, {}),
    "remote_stops_reading": (case_remote_stops_reading,
                             {"options": {"sending_delay": 0}, "receive_buffer": 4096}),
    "losses_reported_at_the_end": (case_losses_reported_at_the_end,
                                   {"options": {"sending_delay": 0}, "start": False,
                                    "receive_buffer": 4096}),
    "log_nobody_reads": (case_log_nobody_reads, {"start": False}),
    "work_directory_gone": (case_work_directory_gone, {"start": False}),
    "flood_does_not_starve": (case_flood_does_not_starve, {"options": {"sending_delay": 0}}),
    "connected_before_data": (case_connected_before_data, {"start": False}),
}


def main():
    return e2e.run_link_cases(CASES, __doc__.split("\n")[0])


if __name__ == "__main__":
    sys.exit(main())
