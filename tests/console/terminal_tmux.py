#!/usr/bin/env python3
"""The console on a real terminal: an 80 x 25 tmux pane read back with
capture-pane (text, and colours with -e), typed on with send-keys.

  terminal_tmux.py --show CONSOLE_SHOW [--wirebar WIREBAR --tavsim TAVSIM
                                         --remotebbs REMOTEBBS]

With --show it runs the console's own driver (the link screen with lines
from a file, then every key read shown as a line); with --wirebar it runs the
real program's link mode against the remote BBS stand-in on a work directory
made by the teleconference stand-in, its line a socat pty pair (or, without
socat, a TCP connection to the remote BBS stand-in).
"""

import argparse
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import pane_rows  # noqa: E402
import pty_pair  # noqa: E402

WORK = tempfile.mkdtemp(prefix="wirebar-console-")
SOCKET = os.path.join(WORK, "tmux.sock")
CONF = os.path.join(WORK, "tmux.conf")
results = {"passed": 0, "failed": 0}

# The glyphs of CP437 01h-1Fh and 7Fh; 80h-FFh are Python's cp437 codec.
LOW_GLYPHS = ("\u263a\u263b\u2665\u2666\u2663\u2660\u2022\u25d8\u25cb\u25d9\u2642\u2640"
              "\u266a\u266b\u263c\u25ba\u25c4\u2195\u203c\u00b6\u00a7\u25ac\u21a8\u2191"
              "\u2193\u2192\u2190\u221f\u2194\u25b2\u25bc")


def glyph(byte):
    if byte == 0:
        return " "
    if byte < 0x20:
        return LOW_GLYPHS[byte - 1]
    if byte == 0x7F:
        return "\u2302"
    return bytes([byte]).decode("cp437")


def tmux(*args, check=True):
    return subprocess.run(["tmux", "-S", SOCKET, "-f", CONF, *args], check=check,
                          capture_output=True, text=True)


def start(command, env=None):
    tmux("kill-server", check=False)
    prefix = " ".join("%s=%s" % (k, shlex.quote(v)) for k, v in (env or {}).items())
    # The shell stays after the program, so that the pane can still be read.
    tmux("new-session", "-d", "-s", "t", "-x", "80", "-y", "25",
         "env LANG=C.UTF-8 %s %s; echo \"[exit $?]\"; exec sleep 600" % (prefix, command))


def pane(fmt):
    return tmux("display-message", "-p", "-t", "t", fmt).stdout.strip()


screen, wait_until, wait_for = pane_rows.bind(tmux)


def check(condition, what):
    if condition:
        results["passed"] += 1
    else:
        results["failed"] += 1
        print("FAIL:", what)


def cells():
    return pane_rows.coloured_cells(tmux("capture-pane", "-p", "-e", "-t", "t").stdout)


def check_cell(grid, column, row, char, attribute, what):
    problem = pane_rows.cell_problem(grid, column, row, char, attribute)
    check(problem is None, "%s: %s" % (what, problem))


def check_restored(ended_text):
    rows = wait_for(ended_text)
    check(pane("#{alternate_on}") == "0", "the alternate screen is left at the end")
    check(pane("#{cursor_flag}") == "1", "the cursor is shown again at the end")
    return rows


# --- the console's own driver -------------------------------------------------

def test_show(show):
    lines = os.path.join(WORK, "lines.txt")
    every_glyph = bytes(b for b in range(1, 256) if b not in (7, 8, 9, 10, 12, 13, 27))
    with open(lines, "wb") as f:
        f.write(b"plain \x1b[1;31mbright red\x1b[0m grey \x1b[5;44mblink on blue\n")
        f.write(every_glyph[:60] + b"\n")
        f.write(every_glyph[60:120] + b"\n")
        f.write(every_glyph[120:180] + b"\n")
        f.write(every_glyph[180:] + b"\n")
        f.write(b"\x1b]0;pwned\x07\x1b]52;c;aGk=\x07osc gone\n")
    start("%s --file %s --keys" % (shlex.quote(show), shlex.quote(lines)))
    wait_for("<ESC> Exits Wirebar")
    rows = wait_for("osc gone")
    grid = cells()

    check(rows[0].startswith(" " * 10 + "Wirebar v1.00b "), "title row text")
    check_cell(grid, 11, 1, "W", 0x74, "title")
    check_cell(grid, 1, 2, "\u2591", 0x71, "background shade")
    check_cell(grid, 2, 3, "\u250c", 0x1F, "upper box corner")
    check_cell(grid, 72, 3, "\u252c", 0x1F, "divider top")
    check(rows[2][4:17] == " Com Port: 1 ", "com port on the frame")
    check_cell(grid, 78, 10, "\u2591", 0x08, "shadow keeps the character, dark grey")
    check_cell(grid, 4, 24, "\u2591", 0x08, "bottom shadow")
    check_cell(grid, 3, 20, "L", 0x1B, "hot-key letter")
    check_cell(grid, 4, 20, ")", 0x1F, "label")
    check_cell(grid, 15, 20, "B", 0x1E, "value")
    check_cell(grid, 2, 25, "<", 0x70, "ESC row")
    check_cell(grid, 74, 4, "c", 0x1E, "tag")
    check_cell(grid, 3, 4, "p", 0x0F, "message text")
    check_cell(grid, 9, 4, "b", 0x0C, "bright red from ESC [1;31m")
    check_cell(grid, 25, 4, "b", 0x97, "blink on blue from ESC [5;44m")

    shown = "".join(r[2:62] for r in rows[4:7]) + rows[7][2:2 + len(every_glyph) - 180]
    expected = "".join(glyph(b) for b in every_glyph)
    check(shown == expected, "every byte shown as its CP437 glyph")
    check(pane("#{pane_title}") != "pwned", "an OSC title from a line does not reach the terminal")
    check(tmux("list-buffers").stdout.strip() == "", "an OSC 52 clipboard write does not either")
    check((pane("#{cursor_x}"), pane("#{cursor_y}")) == ("2", "9"),
          "cursor at the start of the next free row of the message window, not %s,%s"
          % (pane("#{cursor_x}"), pane("#{cursor_y}")))

    tmux("send-keys", "-t", "t", "Up")
    wait_for("key 48")
    rows = screen()
    check(rows[9][2:8] == "key 00" and rows[10][2:8] == "key 48", "Up arrives as 0 then 48h")
    began = time.time()
    tmux("send-keys", "-t", "t", "Escape")
    wait_for("key 1B", 5)
    waited = time.time() - began
    check(0.08 <= waited < 2.0, "ESC arrives after the short ESC delay (%.3f s)" % waited)
    tmux("send-keys", "-t", "t", "F1", "BSpace", "Enter", "Home", "DC", "\u00e9")
    rows = wait_for("key 82")
    got = [r[2:8] for r in rows if r[2:5] == "key"][-9:]
    check(got == ["key 00", "key 3B", "key 08", "key 0D", "key 00", "key 47", "key 00",
                  "key 53", "key 82"], "F1, Backspace, Enter, Home, Del, typed e-acute: %s" % got)

    tmux("resize-window", "-t", "t", "-x", "60", "-y", "20")
    rows = wait_for("Terminal is 60x20", 5)
    check(rows[0].startswith(" " * 10 + "Wirebar"), "a small terminal shows what fits")
    tmux("resize-window", "-t", "t", "-x", "80", "-y", "25")
    rows = wait_for("<ESC> Exits Wirebar", 5)
    check(not any("Terminal is" in r for r in rows), "growing back redraws the whole screen")

    tmux("send-keys", "-t", "t", "q")
    rows = check_restored("[exit 0]")
    check(rows[0].startswith("console_show ended."), "the closing line is printed after the screen")


# --- the real program ---------------------------------------------------------

def line_over_socat():
    """A pseudo-terminal pair made by socat: the link's serial line and the
    remote end.  Returns (process, line path, remote end as a file descriptor)."""
    line = os.path.join(WORK, "line")
    peer = os.path.join(WORK, "peer")
    process = pty_pair.start(line, peer)
    return process, line, os.open(peer, os.O_RDWR | os.O_NONBLOCK | os.O_NOCTTY)


def line_over_tcp(remotebbs):
    port_file = os.path.join(WORK, "port")
    process = subprocess.Popen([remotebbs, "--port", "0", "--port-file", port_file,
                                "--users", "0", "--quiet"], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    deadline = time.time() + 10
    while not (os.path.exists(port_file) and open(port_file).read().strip()):
        if time.time() > deadline:
            raise AssertionError("remotebbs gave no port")
        time.sleep(0.05)
    return process, "tcp:127.0.0.1:" + open(port_file).read().strip(), None


def read_peer(fd):
    data = b""
    while True:
        try:
            chunk = os.read(fd, 65536)
        except BlockingIOError:
            return data
        if not chunk:
            return data
        data += chunk


def test_wirebar(wirebar, tavsim, remotebbs):
    work = os.path.join(WORK, "tav")
    os.mkdir(work)
    subprocess.run([tavsim, "init", work, "--nodes", "4"], check=True, capture_output=True)
    if shutil.which("socat"):
        remote, line, peer = line_over_socat()
    else:
        remote, line, peer = line_over_tcp(remotebbs)
    try:
        exe = os.path.join(WORK, "wirebar")
        shutil.copy(wirebar, exe)  # settings and DONTSHOW.TXT of its own
        start("%s 1 Bayside %s/" % (shlex.quote(exe), shlex.quote(work)),
              {"WIREBAR_COM1": line, "COMSPEC": "/bin/sh", "PS1": "$ "})
        rows = wait_for("Activated")
        time.sleep(0.3)
        rows = screen()
        grid = cells()
        check(rows[0].startswith(" " * 10 + "Wirebar v1.00b "), "wirebar: title row")
        check(rows[2][4:17] == " Com Port: 1 ", "wirebar: com port")
        check(re.search(r" Node: \d+ ", rows[2][59:]) is not None, "wirebar: node")
        check(rows[19][2:21] == "L)inked to: Bayside", "wirebar: link name")
        check(rows[24][1:44] == "<ESC> Exits Wirebar and disengages the link", "wirebar: ESC row")
        check("[ Wirebar v1.00b Activated ]" in rows[3], "wirebar: the Activated line shown")
        check(rows[3][72:76] == "Sent", "wirebar: its tag")
        check_cell(grid, 11, 1, "W", 0x74, "wirebar: title")
        check_cell(grid, 79, 12, "\u2591", 0x08, "wirebar: shadow")
        check_cell(grid, 3, 20, "L", 0x1B, "wirebar: hot-key letter")
        check_cell(grid, 15, 20, "B", 0x1E, "wirebar: link name value")
        check_cell(grid, 3, 4, "[", 0x0F, "wirebar: message text")
        check_cell(grid, 73, 4, "S", 0x1E, "wirebar: tag colour")
        check_cell(grid, 73, 10, " ", 0x1F, "wirebar: tag column")
        # Row 2 of the message window; a remote BBS stand-in echoes the
        # Activated line, which takes that row.
        rows_below = ("4",) if peer is not None else ("4", "5")
        check(pane("#{cursor_x}") == "2" and pane("#{cursor_y}") in rows_below,
              "wirebar: cursor at column 1 of the next free row of the message window (%s,%s)"
              % (pane("#{cursor_x}"), pane("#{cursor_y}")))
        if peer is not None:
            time.sleep(0.2)
            sent = read_peer(peer)
            check(b"[ Wirebar v1.00b Activated ]\r" in sent, "wirebar: the Activated line sent")
            os.write(peer, b"\x1b[1;33mhello from afar\x1b]0;pwned\x07\r")
            rows = wait_for("hello from afar")
            grid = cells()
            check(rows[4][2:17] == "hello from afar" and rows[4][72:76] == "Brod",
                  "wirebar: a line from the remote side, broadcast")
            check_cell(grid, 3, 5, "h", 0x0E, "wirebar: its colour sequence shown as colour")
            check(pane("#{pane_title}") != "pwned", "wirebar: no title from the line")

        # The shell key: the terminal is handed to a shell and taken back.
        tmux("send-keys", "-t", "t", "$")
        rows = wait_for("Type EXIT to return to Wirebar...")
        check(pane("#{alternate_on}") == "0", "wirebar: the shell gets the normal screen")
        tmux("send-keys", "-t", "t", "echo shell-$((6*7))", "Enter")
        wait_for("shell-42")
        tmux("send-keys", "-t", "t", "exit", "Enter")
        rows = wait_for("<ESC> Exits Wirebar")
        check(rows[3][2:30] == "[ Wirebar v1.00b Activated ]"[:28] and rows[19][2:21] ==
              "L)inked to: Bayside", "wirebar: the whole screen is back after the shell")
        check(pane("#{alternate_on}") == "1", "wirebar: back on the alternate screen")

        began = time.time()
        tmux("send-keys", "-t", "t", "Escape")
        rows = check_restored("[exit 0]")
        check(time.time() - began < 10, "wirebar: ESC ends the link")
        check(any(r.startswith("Wirebar v1.00b ended.") for r in rows),
              "wirebar: the closing line is printed again after the screen")
    finally:
        remote.terminate()
        remote.wait()
        if peer is not None:
            os.close(peer)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--show")
    parser.add_argument("--wirebar")
    parser.add_argument("--tavsim")
    parser.add_argument("--remotebbs")
    args = parser.parse_args()
    if shutil.which("tmux") is None:
        print("SKIPPED: tmux is not installed")
        return 0
    with open(CONF, "w") as f:
        f.write("set -g default-terminal tmux-256color\nset -g escape-time 0\n"
                "set -g status off\nset -g history-limit 0\n")
    try:
        for name, run in (("console driver", lambda: test_show(args.show) if args.show else None),
                          ("real program", lambda: test_wirebar(args.wirebar, args.tavsim,
                                                                 args.remotebbs)
                           if args.wirebar else None)):
            try:
                run()
            except AssertionError as e:
                results["failed"] += 1
                print("FAIL: %s: %s" % (name, e))
    finally:
        tmux("kill-server", check=False)
        shutil.rmtree(WORK, ignore_errors=True)
    print("%d passed, %d failed" % (results["passed"], results["failed"]))
    return 1 if results["failed"] else 0


if __name__ == "__main__":
    sys.exit(main())
