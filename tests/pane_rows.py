"""Reading an 80 x 25 tmux pane in the terminal tests.

Each function takes the script's own tmux(*args) runner, so that every script
keeps its own server and configuration."""

import time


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
