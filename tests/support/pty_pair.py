"""A pseudo-terminal pair made by socat, as the line of a terminal test.

socat makes each link before it sets its pty raw, so a link being there does
not mean the pair is ready: a byte written meanwhile goes through a cooked
line discipline (echoed back, an LF sent as CR LF, a CR read as LF).  Both
start() and wait_until_raw() return only once both ends are raw."""

import os
import subprocess
import termios
import time


def command(line, peer):
    """socat's command line for a raw pty linked at each of the paths."""
    return ["socat", "pty,raw,echo=0,link=" + line, "pty,raw,echo=0,link=" + peer]


def is_raw(path):
    try:
        fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    except OSError:
        return False
    try:
        _, oflag, _, lflag, *_ = termios.tcgetattr(fd)
    except termios.error:
        return False
    finally:
        os.close(fd)
    return not oflag & termios.OPOST and not lflag & (termios.ICANON | termios.ECHO | termios.ISIG)


def wait_until_raw(process, line, peer, seconds=30):
    """Waits until socat (process) has set up both ends; raises
    AssertionError when it ends or takes longer than seconds."""
    deadline = time.monotonic() + seconds
    while not (is_raw(line) and is_raw(peer)):
        if process.poll() is not None or time.monotonic() > deadline:
            raise AssertionError("socat made no raw pty pair at %s and %s" % (line, peer))
        time.sleep(0.02)


def start(line, peer, seconds=30):
    """Runs socat for the pair; returns the process once both ends are ready."""
    process = subprocess.Popen(command(line, peer), stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        wait_until_raw(process, line, peer, seconds)
    except AssertionError:
        process.kill()
        process.wait()
        raise
    return process
