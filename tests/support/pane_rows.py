"""Reading an 80 x 25 tmux pane in the terminal tests.

Each function takes the script's own tmux(*args) runner, so that every script
keeps its own server and configuration."""

import re
import time

# The PC colour numbers as ANSI colour numbers.
PC_TO_ANSI = [0, 4, 2, 6, 1, 5, 3, 7]


def screen(tmux):
    """The pane's 25 rows as text, each padded to 80 columns."""
    out = tmux("capture-pane", "-p", "-t", "t").stdout.split("\n")[:25]
    rows = [line.ljust(80) for line in out]
    return rows + [" " * 80] * (25 - len(rows))


def wait_until(tmux, done, what, seconds=15):
    """Polls the pane until done(rows) holds; raises AssertionError with the
    pane's rows when it never does."""
    deadline = time.time() + seconds
    while True:
        rows = screen(tmux)
        if done(rows):
            return rows
        if time.time() >= deadline:
            raise AssertionError("timed out waiting for %s; the pane shows:\n%s"
                                 % (what, "\n".join(rows)))
        time.sleep(0.03)


def wait_for(tmux, text, seconds=15):
    """Waits until some row of the pane holds text."""
    return wait_until(tmux, lambda rows: any(text in row for row in rows), repr(text), seconds)


def bind(tmux):
    """screen(), wait_until(done, what, seconds) and wait_for(text, seconds)
    bound to one script's tmux runner."""
    return (lambda: screen(tmux),
            lambda done, what, seconds=15: wait_until(tmux, done, what, seconds),
            lambda text, seconds=15: wait_for(tmux, text, seconds))


def coloured_cells(captured):
    """The rows of a capture-pane -e as lists of (character, fg, bg, blink);
    fg and bg are ANSI colour numbers 0-15 (a bold colour below 8 counts as
    its bright form, as on an eight-colour terminal), None for the default."""
    grid = []
    fg = bg = None  # tmux carries the colours over from one row to the next
    bold = blink = False
    for line in captured.split("\n")[:25]:
        row = []
        for part in re.split(r"(\x1b\[[0-9;]*m)", line):
            if part.startswith("\x1b["):
                codes = [int(c) if c else 0 for c in part[2:-1].split(";")]
                i = 0
                while i < len(codes):
                    c = codes[i]
                    if c == 0:
                        fg = bg = None
                        bold = blink = False
                    elif c == 1:
                        bold = True
                    elif c == 5:
                        blink = True
                    elif c == 22:
                        bold = False
                    elif c == 25:
                        blink = False
                    elif 30 <= c <= 37:
                        fg = c - 30
                    elif c == 39:
                        fg = None
                    elif 40 <= c <= 47:
                        bg = c - 40
                    elif c == 49:
                        bg = None
                    elif 90 <= c <= 97:
                        fg = c - 90 + 8
                    elif 100 <= c <= 107:
                        bg = c - 100 + 8
                    elif c in (38, 48) and i + 2 < len(codes) and codes[i + 1] == 5:
                        if c == 38:
                            fg = codes[i + 2]
                        else:
                            bg = codes[i + 2]
                        i += 2
                    i += 1
            else:
                for ch in part:
                    shown_fg = fg
                    if bold and fg is not None and fg < 8:
                        shown_fg = fg + 8
                    row.append((ch, shown_fg, bg, blink))
        grid.append(row)
    return grid


def pc_colours(attribute):
    """The (fg, bg, blink) a PC attribute shows as."""
    fg = attribute & 0x0F
    return (PC_TO_ANSI[fg & 7] + (fg & 8), PC_TO_ANSI[(attribute >> 4) & 7],
            bool(attribute & 0x80))


def cell_problem(grid, column, row, char, attribute):
    """None when the cell at (column, row), counted from 1, shows char (None:
    any) in the colours of the PC attribute; else what it shows instead.  The
    default colours of tmux count as the terminal's light grey on black."""
    try:
        ch, fg, bg, blink = grid[row - 1][column - 1]
    except IndexError:
        return "no cell at %d,%d" % (column, row)
    if char is not None and ch != char:
        return "character at %d,%d is %r, not %r" % (column, row, ch, char)
    got = (7 if fg is None else fg, 0 if bg is None else bg, blink)
    if got != pc_colours(attribute):
        return "colours at %d,%d are %s, not %s (attribute %02Xh)" % (
            column, row, got, pc_colours(attribute), attribute)
    return None
