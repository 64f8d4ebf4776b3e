#!/usr/bin/env python3
"""End-to-end tests of a running link.

Each case copies the wirebar binary into a temporary folder of its own (so
that its DONTSHOW.TXT and its settings are the case's own), makes a work
directory with the teleconference stand-in, listens on a free loopback port
as the remote side, and runs wirebar in a tmux pane of a tmux server of its
own, dialling that port.  The case then talks to the link from both sides,
types on the pane, reads the pane back and reads the work directory's files.
Everything the case started is stopped and removed when it ends.

    link_e2e.py --wirebar PATH --tavsim PATH --case NAME
"""

import os
import random
import re
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import pane_rows  # noqa: E402
from link_harness import (LINK_NAME, TIMEOUT, CaseFailed, Link, case_arguments,  # noqa: E402
                          check, run_link_cases, run_service, said, send_signal, wait_until)


# --- the cases ---------------------------------------------------------------

def case_relay_to_line(link):
    link.work.tav("say", link.work.path, "3", "hi")
    link.peer.wait_for("[From Bob: hi]\r")
    link.pane.wait_for("[From Bob: hi]")
    check(any("[From Bob: hi]" in r and "Sent" in r for r in link.pane.rows()),
          "the line is shown with Sent")


def case_relay_from_line(link):
    link.peer.send("Greetings from afar\r\n")
    for node in (3, 4):
        got = link.work.wait_for_message(node, said("Greetings from afar"), "the line")
        check(got[0][1:3] == (1, LINK_NAME), "type 23 from the link's node under its name")
    check(link.work.messages(1) == [], "nothing is posted to the link's own node")
    link.pane.wait_for("Greetings from afar")
    check(any("Greetings from afar" in r and "Brod" in r for r in link.pane.rows()),
          "the line is shown with Brod")


def case_show_bbs_name_off(link):
    link.peer.send("Nameless hello\r")
    got = link.work.wait_for_message(3, lambda m: m[3] == "Nameless hello", "the line")
    check(got[0][0] == 9 and got[0][2] == "", "type 9 with an empty name, got %r" % (got[0],))


def case_echoes_and_ignored_lines(link):
    link.peer.send("[From Bob: hi]\r")
    link.peer.send("Hello\r")
    link.peer.send("marker line\r")
    link.work.wait_for_message(3, said("marker line"), "the marker line")
    texts = [m[3] for m in link.work.messages(3)]
    check("[From Bob: hi]" not in texts and "Hello" not in texts,
          "echoes and ignored lines are not passed on, got %r" % texts)
    # The teleconference may have the marker line before the screen shows it.
    for text in ("[From Bob: hi]", "Hello"):
        wait_until(lambda: any(r[2:71].rstrip() == text and "Rcvd" in r
                               for r in link.pane.rows()),
                   "%r to be shown with Rcvd" % text)


def case_remote_commands(link):
    link.peer.send("Marge: (tav:who) anyone?\r")
    link.peer.wait_for("[Looking around An Unknown System you see:]\r[Bob, Alice.]\r")
    link.peer.send("(TAV:VER)\r")
    link.peer.wait_for("[ Wirebar v1.00b by Corwen ]\r")
    # A line is shown once it has gone out.
    link.pane.wait_for("-Ver")
    check("-Who" in "\n".join(link.pane.rows()), "the answers are shown with -Who and -Ver")


def check_line_ends(link, sent, expected, last):
    """Every line of expected goes out whole, each with its own end, and so
    does the short line last sent after them: none ran into the next one.
    The order is the fetch walk's, not checked here."""
    expected = expected + [last]

    def all_whole():
        lines = link.peer.data().split(b"\r")
        return all(lines.count(line) >= expected.count(line) for line in expected)
    try:
        wait_until(all_whole, "every line of %s" % sent)
    except CaseFailed:
        lines = link.peer.data().split(b"\r")
        raise CaseFailed("lines of %s keep their end: got lengths %r"
                         % (sent, [len(l) for l in lines if l[:3] in (e[:3] for e in expected)]))
    check(all(len(l) <= 254 for l in link.peer.data().split(b"\r")),
          "no line passes 255 characters with its CR")


def case_long_lines_keep_their_end(link):
    # Wire lines of 253 to 256 characters and more, as the link would make
    # them: the body is cut so that "]" and the CR always go out.
    say = "From Bob: "
    lengths = (251, 252, 253, 254, 255)  # of the rendered text
    for n in lengths:
        link.work.tav("say", link.work.path, "3", "z" * (n - len(say)))
    expected = [b"[" + (say + "z" * (n - len(say)))[:252].encode() + b"]" for n in lengths]
    link.work.tav("say", link.work.path, "3", "after")
    check_line_ends(link, "rendered messages", expected, b"[From Bob: after]")

    # Direct text goes out without markers: up to 254 characters and a CR.
    # A text field of 256 characters without its NUL still ends.
    for n in (253, 254):
        link.work.tav("direct", link.work.path, "3", "1", "d" * n)
    link.work.post_raw(1, 6, 3, 1, "Bob", "*" + "d" * 255)
    expected = [b"d" * 253, b"d" * 254, b"d" * 254]
    link.work.tav("say", link.work.path, "3", "done")
    check_line_ends(link, "direct text", expected, b"[From Bob: done]")


def case_who_batches_keep_their_end(link):
    # Node order: the link (1), Bob (3), Alice (4), six 30-character
    # handles and one of 14 bring the list to exactly 220 characters; the
    # handle on node 12 then makes the batch line 253 to 256 characters long.
    for node in range(5, 12):
        handle = chr(ord("A") + node) * (30 if node < 11 else 14)
        link.work.tav("join", link.work.path, str(node), handle)
    link.work.tav("join", link.work.path, "12", "Last")
    head = b"[Looking around An Unknown System you see:]"
    for length in (27, 28, 29, 30):
        link.work.set_handle(12, "L" * length)
        answers = link.peer.data().count(b"[That is everyone.]\r")
        link.peer.send("(TAV:WHO)\r")
        wait_until(lambda: link.peer.data().count(b"[That is everyone.]\r") > answers,
                   "the WHO answer")
        listed = "".join(link.work.handle(n) + ", " for n in (3, 4) + tuple(range(5, 13)))
        batch = b"[" + (listed + ",")[:252].encode() + b"]"
        lines = link.peer.data().split(b"\r")
        end = len(lines) - 1 - lines[::-1].index(b"[That is everyone.]")
        check(lines[end - 2:end] == [head, batch],
              "a WHO batch of %d characters keeps its end:\n%r"
              % (len(listed) + 3, [(len(l), l[-12:]) for l in lines[end - 2:end + 1]]))


def case_direct_text_from_a_node_without_tables(link):
    # A sender inside 1 to 255 for whom the teleconference keeps no files:
    # the reply is dropped and said so, and the link goes on.
    link.work.post_raw(1, 6, 200, 1, "Ghost", "*boo")
    link.peer.wait_for("boo\r")
    link.pane.wait_for("Reply to node 200 dropped: it has no slot table")
    check(any("Reply to node 200 dropped" in r and "DTxt" in r for r in link.pane.rows()),
          "the dropped reply is shown with DTxt")
    link.work.tav("say", link.work.path, "3", "still linked")
    link.peer.wait_for("[From Bob: still linked]\r")
    check(link.pane.dead_status() is None, "wirebar is still running")
    check(not os.path.exists(os.path.join(link.work.path, "MIDX200.TAV")),
          "no slot table is made for the sender")
    link.pane.keys("Escape")
    link.expect_ended()


def case_toggle_keys(link):
    steps = [("a", 21, "A)nsi Stripping is: On "), ("b", 21, "B)BS Name Displaying is: Off"),
             ("s", 22, "S)end TAV codes: On "), ("d", 22, "D)irect Text is: Off"),
             ("S", 22, "S)end TAV codes: Off ")]
    for key, row, text in steps:
        link.pane.typed(key)
        wait_until(lambda: text in link.pane.row(row), "row %d to read %r" % (row, text))
    # Show BBS Name is off now: a line from the peer goes out as type 9.
    link.peer.send("after the toggles\r")
    got = link.work.wait_for_message(3, lambda m: m[3] == "after the toggles", "the line")
    check(got[0][0] == 9, "the B key took effect at once")


def case_link_name_key(link):
    link.pane.typed("l")
    # The key is read in the next idle wait; the editor then puts the cursor
    # in the name's field on row 20.
    wait_until(lambda: link.pane.info("#{cursor_y}") == "19", "the link name to be edited")
    link.pane.keys("BSpace")
    link.pane.typed("Harbor")
    link.pane.keys("Enter")
    wait_until(lambda: "L)inked to: Harbor " in link.pane.row(20), "the new name on row 20")
    wait_until(lambda: link.work.handle(1) == "Harbor", "the node record to name Harbor")
    link.work.wait_for_message(3, lambda m: m[0] == 22 and m[3] == "Harbor", "the type-22 notice")
    link.peer.send("under the new name\r")
    got = link.work.wait_for_message(3, lambda m: m[3] == "under the new name", "the line")
    check(got[0][2] == "Harbor", "relayed lines carry the new name")


def case_shell_key(link):
    link.pane.typed("$")
    link.pane.wait_for("Type EXIT to return to Wirebar...")
    time.sleep(0.5)
    link.pane.typed("echo shell-$((6*7))")
    link.pane.keys("Enter")
    link.pane.wait_for("shell-42")
    link.peer.send("while away\r")  # waits with the line until the shell ends
    link.pane.typed("exit")
    link.pane.keys("Enter")
    link.pane.wait_for("<ESC> Exits Wirebar")
    check("Bayside" in link.pane.row(20), "the link screen is back")
    link.work.wait_for_message(3, said("while away"), "the line held during the shell")


def case_esc_ends_link(link):
    link.pane.keys("Escape")
    link.expect_ended()


def case_sigterm_ends_link(link):
    os.kill(link.pane.pid(), signal.SIGTERM)
    link.expect_ended()


def case_lines_before_the_stop_are_posted(link):
    """Lines the remote sent before the stop, still unread when it came,
    reach the callers before the end notice; so does a last line without
    its end."""
    pid = link.pane.pid()
    os.kill(pid, signal.SIGSTOP)
    try:
        link.peer.send("last line 1\r\nlast line 2\r\nlast line 3\r\nno end")
        time.sleep(0.5)  # in the link's socket before it runs again
        os.kill(pid, signal.SIGTERM)
    finally:
        os.kill(pid, signal.SIGCONT)
    link.expect_ended()
    texts = [m[3] for m in link.work.messages(3) if m[0] in (23, 24)]
    check(texts[-5:] == ["last line 1", "last line 2", "last line 3", "no end", LINK_NAME],
          "the last lines, then the end notice: %r" % texts[-6:])


def case_what_comes_during_the_end(link):
    """The end takes a second or more after the goodbye.  Lines the remote
    sends meanwhile reach the callers before the end notice; a caller's line
    posted to the link's node meanwhile is never sent, and is counted."""
    def after_stop(process):
        link.peer.wait_for("[ Wirebar v1.00b Deactivated ]\r")
        time.sleep(0.3)  # past the read that follows the goodbye at once
        link.peer.send("after the goodbye 1\r\nafter the goodbye 2\r\n")
        link.work.tav("say", link.work.path, "3", "too late")

    env = dict(os.environ, WIREBAR_COM1="tcp:127.0.0.1:%d" % link.peer.port)
    status, log = run_service(
        [link.binary, "1", LINK_NAME, link.work.path], env,
        os.path.join(link.folder, "service.log"),
        lambda: link.peer.wait_for("[ Wirebar v1.00b Activated ]\r"), after_stop=after_stop)
    check(status == 0, "wirebar exits with code 0, not %r" % status)
    texts = [m[3] for m in link.work.messages(4) if m[0] in (23, 24)]
    check(texts[-3:] == ["after the goodbye 1", "after the goodbye 2", LINK_NAME],
          "the remote's last lines, then the end notice: %r" % texts[-4:])
    check(b"too late" not in link.peer.data(), "nothing goes out after the goodbye")
    check("1 message to this node was left unread when the link ended" in log,
          "the caller's late line is counted:\n%s" % log[-1500:])


def case_a_remote_talking_through_the_end(link):
    """A remote that says a line every 5 ms from before the stop until the
    line closes: each line reaches the callers or is within the bytes the
    link counts as dropped at its end.  The last line written may meet the
    line already closed."""
    sent = []

    def talk():
        link.peer.wait_for("[ Wirebar v1.00b Activated ]\r")
        try:
            for n in range(1, 100000):
                line = "talk %d" % n
                link.peer.conn.sendall((line + "\r\n").encode())
                sent.append(line)
                time.sleep(0.005)
        except (OSError, AttributeError):
            pass  # the link hung up

    talker = threading.Thread(target=talk, daemon=True)
    talker.start()
    env = dict(os.environ, WIREBAR_COM1="tcp:127.0.0.1:%d" % link.peer.port)
    status, log = run_service(
        [link.binary, "1", LINK_NAME, link.work.path], env,
        os.path.join(link.folder, "service.log"), lambda: time.sleep(1.5))
    talker.join(timeout=TIMEOUT)
    check(status == 0, "wirebar exits with code 0, not %r" % status)
    posted = {m[3] for m in link.work.messages(4) if m[0] == 23}
    missing = [line for line in sent[:-1] if line not in posted]
    counted = sum(int(n) for n in re.findall(r"(\d+) bytes? from the line dropped", log))
    check(sum(len(line) + 2 for line in missing) <= counted,
          "%d of %d lines missing (%r ...), %d bytes counted:\n%s"
          % (len(missing), len(sent), missing[:3], counted, log[-800:]))


def case_second_signal_ends_at_once(link):
    # The peer stops reading and the teleconference floods the line, so that
    # the goodbye may find a line that takes no more characters.
    link.peer.stop_reading()
    flood = subprocess.Popen([link.work.tavsim, "chat", link.work.path, "--callers", "3",
                              "--rate", "500", "--duration", "4"],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(2)
        pid = link.pane.pid()
        send_signal(pid, signal.SIGTERM)
        time.sleep(0.2)
        if link.pane.dead_status() is None:
            os.kill(pid, signal.SIGTERM)
        check(link.pane.wait_for_exit() == 0, "wirebar exits with code 0")
    finally:
        flood.kill()
        flood.wait()
    check(link.work.in_use(1) == 0, "the node is released")
    # Standard error says what the end at once left undone.
    said = link.pane.everything()
    check("wirebar: a second stop signal came: the link was ended at once" in said
          and "node 1 was released" in said, "the end at once is explained:\n" + said[-800:])
    check("Wirebar v1.00b ended." not in said or any(m[0] == 24 for m in link.work.messages(3)),
          "an end in order, if it got so far, posted the type-24 notice")


def case_line_drop_and_redial(link):
    link.peer.hang_up()
    link.pane.wait_for("Connection dropped")
    wait_until(lambda: link.peer.calls == 2, "the link to dial again")
    link.pane.wait_for("Connected to 127.0.0.1:%d" % link.peer.port)
    rows = link.pane.rows()
    for text in ("Connection dropped", "Redialling", "Connected to"):
        check(any(text in r and "Line" in r for r in rows), "%r is shown with Line" % text)
    link.peer.send("back again\r")
    link.work.wait_for_message(3, said("back again"), "a line over the new call")


STAMP = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d ")


def service_log(link, traffic, journal=False):
    """Runs the link as a service until it is activated and traffic() is
    done, ends it with SIGTERM (exit code 0) and returns its log."""
    def while_up():
        link.peer.wait_for("[ Wirebar v1.00b Activated ]\r")
        traffic()
    env = dict(os.environ, WIREBAR_COM1="tcp:127.0.0.1:%d" % link.peer.port)
    status, log = run_service([link.binary, "1", LINK_NAME, link.work.path], env,
                              os.path.join(link.folder, "service.log"), while_up, journal)
    check(status == 0, "wirebar exits with code 0, not %r" % status)
    return log


def case_service_without_terminal(link):
    # Every shown line is a log line on standard output, each with the time
    # in front, and SIGTERM ends the link in order.
    def traffic():
        link.peer.send("logged line\r")
        link.work.wait_for_message(3, said("logged line"), "the line")
    log = service_log(link, traffic)
    for text in ("Activated", "logged line", "Brod", "Deactivated", "Wirebar v1.00b ended."):
        check(text in log, "the log holds %r:\n%s" % (text, log))
    check(link.work.in_use(1) == 0, "the node is released")
    check("\x1b" not in log, "no escape sequence in the log")
    after_banner = log.split("Logging onto TAV", 1)[1].splitlines()[1:]
    check(after_banner and all(STAMP.match(line) for line in after_banner),
          "every line of the link's log starts with the time:\n%s" % log)


def case_service_in_the_journal(link):
    # The journal stamps lines itself, and nobody reads the missing ignore
    # list's report: one line, and the link goes on at once.
    log = service_log(link, lambda: None, journal=True)
    check(not any(STAMP.match(line) for line in log.splitlines()),
          "no line carries a stamp of its own:\n%s" % log)
    report = [l for l in log.splitlines() if "could not be found/read" in l]
    check(len(report) == 1 and report[0].endswith("; all text will be shown."),
          "the missing ignore list is one log line:\n%s" % log)
    check("All text will be shown." not in log, "not the terminal's four lines:\n%s" % log)


def case_fatal_signal_gives_node_back(link):
    # A fault ends in the report; the node is given back and standard error
    # says so; the exit code is the fatal error's.
    os.kill(link.pane.pid(), signal.SIGSEGV)
    check(link.pane.wait_for_exit() == 6, "wirebar exits with code 6")
    text = link.pane.everything()
    for line in ("Wirebar Fatal Run-Time Error #216", "Description: General Protection fault.",
                 "wirebar: fatal run-time error #216: General Protection fault.",
                 "wirebar: node 1 released"):
        check(line in text, "the pane shows %r:\n%s" % (line, text[-1500:]))
    check(link.work.in_use(1) == 0, "the node is free again")
    check(link.pane.info("#{alternate_on}") == "0", "the terminal is given back")


def case_hostile_input(link):
    rng = random.Random(1994)
    title = link.pane.row(1)
    link.peer.send(bytes(rng.randrange(256) for _ in range(50000)))
    link.peer.send(b"\0" * 100000)
    link.peer.send(b"\x1b[" * 20000 + b"\x1b]0;owned\x07\x1bc\x1b[?1049l\x1b[2J")
    link.peer.send(b"\r" + b"A" * 5000 + b"\r")
    link.peer.send("still here\r")
    link.work.wait_for_message(3, said("still here"), "a line after the garbage")
    check(link.pane.dead_status() is None, "wirebar is still running")
    check(link.pane.row(1) == title, "the title row is untouched")
    check("<ESC> Exits Wirebar" in link.pane.row(25), "the bottom row is untouched")
    check("owned" not in link.pane.info("#{pane_title}"), "no title sequence reached tmux")
    check(link.pane.info("#{alternate_on}") == "1", "the link screen is still up")
    long_lines = [m[3] for m in link.work.messages(3) if m[3].startswith("AAAA")]
    check(long_lines and all(len(t) == 255 for t in long_lines), "long lines are cut at 255")
    link.pane.keys("Escape")
    link.expect_ended()


# The colours of the link screen and of the configuration editor, cell by
# cell: (column, row, character, PC attribute).  Light grey on black is the
# terminal's own pair; the bright foregrounds are bold on eight-colour
# terminals.
LINK_SCREEN_CELLS = [
    (11, 1, "W", 0x74),       # title
    (1, 2, "\u2591", 0x71),   # background shade
    (2, 3, "\u250c", 0x1F),   # upper box corner
    (72, 3, "\u252c", 0x1F),  # divider top
    (79, 12, "\u2591", 0x08),  # shadow: the character stays, dark grey
    (3, 20, "L", 0x1B),       # hot-key letter
    (4, 20, ")", 0x1F),       # label
    (15, 20, "B", 0x1E),      # value
    (2, 25, "<", 0x70),       # ESC row
    (3, 4, "[", 0x0F),        # the Activated line
    (73, 4, "S", 0x1E),       # its tag
    (73, 10, " ", 0x1F),      # tag column
]
# The line from the remote side, with its own colours: (column, character,
# attribute) on the row it is shown on.
REMOTE_LINE = "plain \x1b[1;31mbright red\x1b[0m grey \x1b[5;44mblink on blue\r"
REMOTE_LINE_CELLS = [
    (3, "p", 0x0F),
    (9, "b", 0x0C),   # ESC [1;31m: bright red
    (20, "g", 0x07),  # ESC [0m: light grey on black
    (25, "b", 0x97),  # ESC [5;44m: blink on blue
]
EDITOR_CELLS = [
    (2, 1, "W", 0x74),        # title
    (1, 2, "\u2591", 0x71),   # background shade
    (4, 3, "\u250c", 0x7F),   # box corner
    (61, 5, None, 0x08),      # box shadow
    (6, 4, "Y", 0x2E),        # the bar on item 1: it must differ from the box
    (23, 4, None, 0x2E),
    (6, 5, "A", 0x70),        # a label off the bar
    (26, 5, "O", 0x1E),       # its value
    (2, 25, "E", 0x74),       # help line: ESC
    (6, 25, "E", 0x70),       # help line: Exit
]


def check_cells(link, cells, what):
    grid = pane_rows.coloured_cells(link.pane.tmux("capture-pane", "-p", "-e", "-t", "e2e"))
    problems = [pane_rows.cell_problem(grid, *cell) for cell in cells]
    problems = [p for p in problems if p]
    check(not problems, "%s under TERM=%s: %s" % (what, link.term, "; ".join(problems)))


def case_colours(link):
    link.peer.send(REMOTE_LINE)
    link.pane.wait_for("blink on blue")
    row = next(n for n, r in enumerate(link.pane.rows(), 1) if "blink on blue" in r)
    check_cells(link, LINK_SCREEN_CELLS + [(c, row, ch, a) for c, ch, a in REMOTE_LINE_CELLS],
                "link screen")
    link.pane.keys("Escape")
    link.expect_ended()
    link.start_editor()
    link.pane.wait_for("The name of your BBS system")
    check_cells(link, EDITOR_CELLS, "configuration editor")
    link.pane.keys("Escape")
    link.pane.wait_for("Save Changes (Y/N)")
    link.pane.typed("n")
    check(link.pane.wait_for_exit() == 0, "the editor exits with code 0")

# Lines from the remote side and the screen row, counted from the row of the
# first, where each must start in the message window.
ROWS_OF_LINES = [
    ("mark\r", 0),
    ("down\x1b[5Bfar\r", 1),   # the cursor moved down: "far" stands 5 rows lower
    ("next\r", 2),              # on the row below the start of "down", not below "far"
    ("w" * 100 + "\r", 3),      # continued on the next row
    ("after\r", 5),             # below the continuation: lines never overwrite each other
    ("two\nrows\r", 6),        # a line feed of the line's own
    ("last\r", 8),
]


def case_rows_of_shown_lines(link):
    for text, _ in ROWS_OF_LINES:
        link.peer.send(text)
    link.pane.wait_for("last")
    rows = link.pane.rows()
    first = next(n for n, r in enumerate(rows) if r[2:].startswith("mark"))
    for text, offset in ROWS_OF_LINES:
        start = text.split("\x1b")[0].split("\n")[0].rstrip("\r")[:5]
        row = rows[first + offset]
        check(row[2:].startswith(start) and row[72:76] == "Brod",
              "%r starts on row %d of the screen with its tag, which shows %r"
              % (text, first + offset + 1, row))
    check(rows[first + 6][6:9] == "far", "the text after the cursor movement stands 5 rows down")


def case_missing_ignore_file(link):
    # The report stands for five seconds before the link screen comes up.
    link.start(wait=False)
    link.pane.wait_for("could not be found/read", timeout=5)
    link.pane.wait_for("All text will be shown.")
    check("DONTSHOW.TXT" in "".join(link.pane.rows()), "the report names the file")
    link.wait_for_link()


CASES = {
    "relay_to_line": (case_relay_to_line, {}),
    "relay_from_line": (case_relay_from_line, {}),
    "show_bbs_name_off": (case_show_bbs_name_off, {"options": {"show_bbs_name": 0}}),
    "echoes_and_ignored_lines": (case_echoes_and_ignored_lines, {}),
    "remote_commands": (case_remote_commands, {}),
    "long_lines_keep_their_end": (case_long_lines_keep_their_end,
                                  {"options": {"sending_delay": 0}}),
    "who_batches_keep_their_end": (case_who_batches_keep_their_end, {"nodes": 12}),
    "direct_text_from_a_node_without_tables": (case_direct_text_from_a_node_without_tables, {}),
    "toggle_keys": (case_toggle_keys, {}),
    "link_name_key": (case_link_name_key, {}),
    "shell_key": (case_shell_key, {}),
    "esc_ends_link": (case_esc_ends_link, {}),
    "sigterm_ends_link": (case_sigterm_ends_link, {}),
    "lines_before_the_stop_are_posted": (case_lines_before_the_stop_are_posted, {}),
    "what_comes_during_the_end": (case_what_comes_during_the_end, {"start": False}),
    "a_remote_talking_through_the_end": (case_a_remote_talking_through_the_end,
                                         {"start": False}),
    "second_signal_ends_at_once": (case_second_signal_ends_at_once,
                                   {"options": {"sending_delay": 0}, "receive_buffer": 4096}),
    "line_drop_and_redial": (case_line_drop_and_redial, {}),
    "hostile_input": (case_hostile_input, {}),
    "service_without_terminal": (case_service_without_terminal, {"start": False}),
    "service_in_the_journal": (case_service_in_the_journal, {"dontshow": None, "start": False}),
    "fatal_signal_gives_node_back": (case_fatal_signal_gives_node_back, {}),
    "missing_ignore_file": (case_missing_ignore_file, {"dontshow": None, "start": False}),
    "rows_of_shown_lines": (case_rows_of_shown_lines, {}),
    # Eight colours and 64 pairs, then 256 colours.
    "colours_linux": (case_colours, {"term": "linux"}),
    "colours_xterm": (case_colours, {"term": "xterm"}),
    "colours_screen": (case_colours, {"term": "screen"}),
    "colours_putty": (case_colours, {"term": "putty"}),
    "colours_rxvt": (case_colours, {"term": "rxvt"}),
    "colours_xterm_256": (case_colours, {"term": "xterm-256color"}),
}


def main():
    return run_link_cases(CASES, __doc__.split("\n")[0])


if __name__ == "__main__":
    sys.exit(main())
