#!/usr/bin/env python3
"""The idle wait of a running link ends when something happens.

With a Checking Delay of 20 seconds, a wait that ran its full time would
make each of these cases take 20 s or more; each must instead be seen within
a few seconds: a caller's post (its change flag), a line from the remote, a
key, a stop signal.  ESC acts at the end of the wait it was typed in (with a
Checking Delay of 5 s), unless another key followed it.  Where the host gives no change notices (the link
runs with a library that refuses them), a post still goes out, at the next
Checking Delay poll.

    link_wait_e2e.py --wirebar PATH --tavsim PATH --case NAME [--preload LIB]
"""

import os
import signal
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import link_harness as e2e  # noqa: E402
from link_harness import CaseFailed, check  # noqa: E402

SOON = 5.0  # far less than the 20 s a full wait would take


def case_ends_on_post_line_and_key(link):
    started = time.monotonic()
    link.work.tav("say", link.work.path, "3", "woken by the flag")
    link.peer.wait_for("[From Bob: woken by the flag]\r", timeout=SOON)
    link.peer.send("woken by the line\r")
    link.work.wait_for_message(3, e2e.said("woken by the line"), "the line")
    link.pane.typed("a")
    e2e.wait_until(lambda: "A)nsi Stripping is: On " in link.pane.row(21), "the A key", SOON)
    check(time.monotonic() - started < 3 * SOON, "each wait ended when something happened")
    started = time.monotonic()
    os.kill(link.pane.pid(), signal.SIGTERM)
    link.expect_ended()
    check(time.monotonic() - started < SOON, "the stop signal ended the wait at once")


def start_of_a_wait(link, what):
    """Wakes the link's wait with a line from the remote and returns once
    the line is posted: a new wait has just begun."""
    link.peer.send(what + "\r")
    link.work.wait_for_message(3, e2e.said(what), "the line")


def case_esc_then_key_goes_on(link):
    # ESC and then another key in the same wait (Checking Delay 5): only the
    # last key of a wait counts, so the link goes on.  The key comes later
    # than the terminal's escape delay, so it is a key of its own.
    start_of_a_wait(link, "a new wait")
    link.pane.keys("Escape")
    time.sleep(0.25)
    link.pane.typed("x")
    time.sleep(5.5)
    check(link.pane.dead_status() is None, "the link still runs after its wait ended")
    check(b"Deactivated" not in link.peer.data(), "no goodbye on the line")
    link.peer.send("still here\r")
    link.work.wait_for_message(3, e2e.said("still here"), "a line after the ESC")


def case_ends_on_esc(link):
    # ESC alone acts at the end of the wait it was typed in: within the
    # Checking Delay (5 s) and the closing pauses.
    start_of_a_wait(link, "a new wait")
    started = time.monotonic()
    link.pane.keys("Escape")
    link.expect_ended()
    check(time.monotonic() - started < 5 + SOON, "ESC ended the link at the end of its wait")


def case_polls_without_notices(link):
    mark = os.path.join(link.folder, "notice_refused")
    check(os.path.exists(mark), "the link asked for change notices and was refused")
    # Checking Delay 2: the post goes out at the next poll, within about 2.2 s.
    for k in range(3):
        link.work.tav("say", link.work.path, "3", "polled %d" % k)
        link.peer.wait_for("[From Bob: polled %d]\r" % k, timeout=2.2 + SOON)
    link.pane.keys("Escape")
    link.expect_ended()


CASES = {
    "ends_on_post_line_and_key": (case_ends_on_post_line_and_key, 20),
    "esc_then_key_goes_on": (case_esc_then_key_goes_on, 5),
    "ends_on_esc": (case_ends_on_esc, 5),
    "polls_without_notices": (case_polls_without_notices, 2),
}


def start(link, args):
    if args.preload:
        # The sanitizer build's runtime wants to come first among the loaded
        # libraries; the preloaded one only replaces two calls, so its order
        # does not matter and the check is turned off.
        link.environment = ("LD_PRELOAD=%s WIREBAR_TEST_NOTICE_REFUSED=%s "
                            "ASAN_OPTIONS=verify_asan_link_order=0 " % (
                                args.preload, os.path.join(link.folder, "notice_refused")))
    link.start()


def main():
    cases = {name: (run, {"options": {"checking_delay": delay, "sending_delay": 0},
                          "start": False})
             for name, (run, delay) in CASES.items()}
    return e2e.run_link_cases(
        cases, __doc__.split("\n")[0], prepare=start,
        more_arguments=lambda p: p.add_argument("--preload", help="a library to load into wirebar"))


if __name__ == "__main__":
    sys.exit(main())
