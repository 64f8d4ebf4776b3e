#!/usr/bin/env python3
"""A backlog of the callers' lines, longer than the line carries at once.

The link runs at the shipped Sending Delay (6 ms a character); a caller
posts more lines than go out in a few seconds.  The link fetches only a few
lines ahead of the wire, so the rest waits in its slot table: a stop during
the backlog ends the link in order at once, and the lines not fetched are
still there for the next link; a backlog that outlasts a drop of the line
goes on in order once the line is back.

    backlog_e2e.py --wirebar PATH --tavsim PATH --case NAME
"""

import os
import re
import signal
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import link_harness as e2e  # noqa: E402
from link_harness import CaseFailed, check  # noqa: E402

LINES = 80
# The lines fetched ahead of the wire (the paced output's watermark): a stop
# loses at most these.
AHEAD = 4
LINE = re.compile(rb"\[From Bob: backlog (\d+)\]\r")


def post_backlog(link):
    for n in range(LINES):
        link.work.tav("say", link.work.path, "3", "backlog %d" % n)


def on_the_line(link):
    return [int(n) for n in LINE.findall(link.peer.data())]


def case_stop_during_backlog(link):
    post_backlog(link)
    e2e.wait_until(lambda: len(on_the_line(link)) >= 5, "the backlog to start going out")
    started = time.monotonic()
    e2e.send_signal(link.pane.pid(), signal.SIGTERM)
    link.expect_ended()
    check(time.monotonic() - started < 4.0, "the stop ended the link within its closing pauses")
    sent = on_the_line(link)
    check(sent == list(range(len(sent))), "the lines went out in order, once each: %r" % sent)
    data = link.peer.data()
    check(data.rfind(b"[From Bob:") < data.rfind(b"Deactivated"), "the goodbye comes last")
    # The table holds them in its slots' order, which is not the order they
    # were posted in.
    left = sorted(int(m[3].split()[1]) for m in link.work.messages(1)
                  if m[0] == 1 and m[3].startswith("backlog "))
    check(left, "the backlog not fetched is still in the link's slot table")
    check(left == list(range(left[0], LINES)), "what is left is the whole tail: %r" % left)
    lost = left[0] - len(sent)
    check(0 <= lost <= AHEAD, "at most the lines fetched ahead are lost, not %d" % lost)
    check(link.work.read("CHGIDX.TAV")[0] == 1, "the link's change flag stays set for the rest")


def case_backlog_outlasts_line_drop(link):
    post_backlog(link)
    e2e.wait_until(lambda: len(on_the_line(link)) >= 10, "the backlog to start going out")
    link.peer.hang_up()
    # The link redials; the backlog goes on once the line is back.
    e2e.wait_until(lambda: link.peer.calls >= 2, "the link to call again")
    e2e.wait_until(lambda: LINES - 1 in on_the_line(link), "the last line of the backlog", 60)
    sent = on_the_line(link)
    check(len(set(sent)) == len(sent), "no line goes out twice: %r" % sent)
    check(sent == sorted(sent), "the lines go out in order: %r" % sent)
    missing = sorted(set(range(LINES)) - set(sent))
    # The line the drop cut, and what the dying connection swallowed, are
    # lost; nothing else.
    check(len(missing) <= 2 and (not missing or missing[-1] - missing[0] <= 1),
          "only the lines at the drop are missing: %r" % missing)
    link.pane.keys("Escape")
    link.expect_ended()


CASES = {
    "stop_during_backlog": (case_stop_during_backlog, {"options": {"sending_delay": 6}}),
    "backlog_outlasts_line_drop": (case_backlog_outlasts_line_drop,
                                   {"options": {"sending_delay": 6}}),
}


if __name__ == "__main__":
    sys.exit(e2e.run_link_cases(CASES, __doc__.split("\n")[0]))
