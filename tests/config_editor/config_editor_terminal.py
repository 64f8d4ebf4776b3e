#!/usr/bin/env python3
"""/CONFIG on a copy of the real program in an 80 x 25 tmux pane.

Every setting is changed with the keys a sysop would press and saved with Y;
the copy started again shows the new values in its editor and in its link
screen's status lines, and its file differs from the original in the 40 bytes
of the configuration block only.  N leaves the copy byte for byte as it was.
A copy that cannot be written ends in the fatal report, unchanged.

Usage: config_editor_terminal.py WIREBAR TAVSIM
"""

import os
import shlex
import shutil
import stat
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import pane_rows  # noqa: E402

WIREBAR, TAVSIM = sys.argv[1:3]
WORK = tempfile.mkdtemp(prefix="wirebar-config-")
SOCKET = None  # a server of its own for every run of the program
CONF = os.path.join(WORK, "tmux.conf")
failures = []


def tmux(*args, check=True):
    return subprocess.run(["tmux", "-S", SOCKET, "-f", CONF, *args], check=check,
                          capture_output=True, text=True)


screen, wait_until, wait_for = pane_rows.bind(tmux)


def check(condition, what, rows=None):
    if not condition:
        failures.append(what)
        print("FAIL:", what)
        if rows:
            print("\n".join(rows))


def start(command, env=None):
    """Runs command in a fresh 80 x 25 pane; the pane stays after it ends."""
    global SOCKET
    if SOCKET:
        tmux("kill-server", check=False)
    SOCKET = tempfile.mktemp(prefix="tmux-", dir=WORK)
    # A UTF-8 locale, so the pane shows the CP437 glyphs whatever ctest has.
    prefix = " ".join("%s=%s" % kv for kv in dict(env or {}, LANG="C.UTF-8").items())
    shell = "env %s %s; echo \"[exit $?]\"; sleep 3600" % (prefix, command)
    tmux("new-session", "-d", "-s", "t", "-x", "80", "-y", "25", shell)


def keys(*names):
    for name in names:
        tmux("send-keys", "-t", "t", name)


def typed(text):
    tmux("send-keys", "-t", "t", "-l", text)


def escape():
    # Alone, so that the console's ESC delay does not read it as Alt with
    # the next key.
    time.sleep(0.3)
    keys("Escape")
    time.sleep(0.5)


def leave_editor():
    """ESC out of the selection; returns once the save prompt shows."""
    escape()
    return wait_for("Save Changes (Y/N)")


def answer(key):
    """Answers the save prompt; the pane's rows and text once the program ended."""
    typed(key)
    rows = wait_for("[exit 0]")
    # Lines the terminal wrapped (a long path) are read back whole.
    return rows, tmux("capture-pane", "-p", "-J", "-t", "t").stdout


def value_of(rows, row):
    """The value cells of an editor row (columns 25 to 56)."""
    return rows[row - 1][24:56].strip()


def block_offset(path):
    """File offset of the configuration block: 4 bytes into its section."""
    out = subprocess.run(["readelf", "-S", "-W", path], check=True, capture_output=True,
                         text=True).stdout
    for line in out.splitlines():
        if ".wirebar_config" in line:
            fields = line.split("]", 1)[1].split()
            return int(fields[3], 16) + 4
    raise AssertionError("no .wirebar_config section in " + path)


def copy_of_program(name):
    directory = os.path.join(WORK, name)
    os.mkdir(directory)
    path = os.path.join(directory, "wirebar")
    shutil.copy2(WIREBAR, path)
    return path


def read(path):
    with open(path, "rb") as f:
        return f.read()


# The changes, item by item: (keys after selecting the item, row, shown value).
CHANGES = [
    (lambda: (keys("Enter", "BSpace"), typed("Harbour Lights"), keys("Enter")), 4,
     "Harbour Lights"),
    (lambda: keys("Enter"), 5, "On"),          # Ansi Stripping 0 -> 1
    (lambda: keys("Enter"), 6, "On"),          # TAV codes stripped 1 -> sent 0
    (lambda: keys("Enter"), 7, "Off"),         # Show BBS Name 1 -> 0
    (lambda: keys(*["Enter"] * 4), 8, "10ms"),  # Sending Delay 6 -> 10
    (lambda: keys(*["Enter"] * 7), 9, "2s"),   # Checking Delay 1 -> 5 -> 0 -> 2
    (lambda: keys("Enter"), 10, "Off"),        # Direct Text 1 -> 0
    (lambda: keys("Enter"), 11, "Off"),        # BBS Commands 1 -> 0
    (lambda: keys("Enter"), 12, "Off"),        # Give Time Slices 1 -> 0
]
NEW_OPTIONS = bytes([0, 1, 0, 0, 10, 2, 0, 0])  # block bytes 32 to 39


def test_save_with_y(exe, original):
    start(shlex.quote(exe) + " /CONFIG")
    # The help line is drawn last, once the selection loop runs.
    rows = wait_for("The name of your BBS system")
    check(rows[0].startswith(" Wirebar v1.00b Configuration by Corwen"), "title row", rows)
    check(rows[2][26:36] == "\u2524 Config \u251c", "box label", rows)
    check(rows[24].rstrip() == " ESC Exit \u2502 The name of your BBS system", "help line", rows)
    coloured = tmux("capture-pane", "-p", "-e", "-t", "t").stdout.split("\n")
    bar_rows = [row for row in range(4, 13) if "\x1b[42m" in coloured[row - 1]]
    check(bar_rows == [4], "bar (green background) on row 4 only: %r" % bar_rows)
    shipped = [value_of(rows, r) for r in range(4, 13)]
    check(shipped == ["An Unknown System", "Off", "Off", "On", "6ms", "1s", "On", "On", "On"],
          "shipped values %r" % shipped, rows)

    for index, (change, row, shown) in enumerate(CHANGES):
        if index:
            keys("Down")
        change()
    wanted = [shown for _, _, shown in CHANGES]
    rows = wait_until(lambda rows: [value_of(rows, row) for _, row, _ in CHANGES] == wanted,
                      "the changed values %r" % wanted)
    check(rows[24].startswith(" ESC Exit \u2502 Whether or not time slices should be given"),
          "help line of item 9", rows)

    leave_editor()
    typed("x")
    keys("Enter", "Up")
    time.sleep(0.3)
    check("Save Changes (Y/N)" in screen()[6], "prompt ignores other keys", screen())
    rows, text = answer("y")
    check("Writing configuration to " + exe in text, "writing line after the editor", rows)
    check("Wirebar v1.00b Configuration ended." in text, "closing line after the editor", rows)

    saved = read(exe)
    offset = block_offset(exe)
    check(len(saved) == len(original), "length unchanged")
    differing = [i for i in range(min(len(saved), len(original))) if saved[i] != original[i]]
    check(all(offset <= i < offset + 40 for i in differing),
          "only the block differs (offset %d, differing %r)" % (offset, differing[:10]))
    expected = bytearray(original[offset:offset + 40])
    expected[0] = 14
    expected[1:15] = b"Harbour Lights"
    expected[32:40] = NEW_OPTIONS
    check(saved[offset:offset + 40] == bytes(expected),
          "block holds the new values: %r" % saved[offset:offset + 40])
    check(os.stat(exe).st_mode & 0o777 == stat.S_IMODE(os.stat(WIREBAR).st_mode),
          "mode of the saved copy")


def test_restart_shows_values_and_n_keeps_file(exe):
    before = read(exe)
    start(shlex.quote(exe) + " /CONFIG")
    rows = wait_for("The name of your BBS system")
    shown = [value_of(rows, row) for _, row, _ in CHANGES]
    check(shown == [s for _, _, s in CHANGES], "restarted editor shows %r" % shown, rows)
    keys("Down", "Enter", "Down", "Down", "Down", "Enter")
    leave_editor()
    rows, text = answer("n")
    check("Writing configuration" not in text, "N writes nothing", rows)
    check("Wirebar v1.00b Configuration ended." in text, "closing line after N", rows)
    check(read(exe) == before, "N leaves the file byte for byte")


def test_link_screen_shows_values(exe):
    work = os.path.join(WORK, "tav")
    os.mkdir(work)
    subprocess.run([TAVSIM, "init", work, "--nodes", "4"], check=True, capture_output=True)
    # The line is one end of a pseudo-terminal pair; nobody needs to answer on
    # the other end for the link screen to show.
    line = os.path.join(WORK, "com1")
    peer = subprocess.Popen(["socat", "pty,raw,echo=0,link=" + line,
                             "pty,raw,echo=0,link=" + os.path.join(WORK, "peer")],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.time() + 10
        while not os.path.exists(line):
            if time.time() > deadline:
                raise AssertionError("socat made no line")
            time.sleep(0.05)
        start("%s 1 'Far Shore' %s/" % (shlex.quote(exe), shlex.quote(work)),
              {"WIREBAR_COM1": shlex.quote(line)})
        # The ESC row is the last the link screen draws.
        rows = wait_for("<ESC> Exits Wirebar")
        check(rows[19][2:].startswith("L)inked to: Far Shore"), "link name line", rows)
        check(rows[20][2:].startswith("A)nsi Stripping is: On "), "Ansi status", rows)
        check(rows[20][39:].startswith("B)BS Name Displaying is: Off"), "BBS name status", rows)
        check(rows[21][2:].startswith("S)end TAV codes: On "), "TAV codes status", rows)
        check(rows[21][39:].startswith("D)irect Text is: Off"), "direct text status", rows)
        escape()
        wait_for("[exit 0]", 30)
    finally:
        peer.terminate()
        peer.wait()


def unwritable_read_only_file(exe):
    os.chmod(exe, 0o555)
    return lambda: None


def unwritable_immutable_directory(exe):
    directory = os.path.dirname(exe)
    subprocess.run(["chattr", "+i", directory], check=True)
    return lambda: subprocess.run(["chattr", "-i", directory], check=False)


def test_unwritable_executable(name, make_unwritable):
    exe = copy_of_program(name.replace(" ", "-"))
    undo = make_unwritable(exe)
    try:
        before = read(exe)
        listing = sorted(os.listdir(os.path.dirname(exe)))
        start(shlex.quote(exe) + " /CONFIG")
        wait_for("The name of your BBS system")
        keys("Down", "Enter")
        leave_editor()
        rows, text = answer("Y")
        check("Writing configuration to " + exe in text, name + ": writing line", rows)
        check("Wirebar Fatal Run-Time Error #5" in text, name + ": fatal report", rows)
        check("Description: File access denied." in text, name + ": description", rows)
        check("Configuration ended." not in text, name + ": no closing line", rows)
        check(read(exe) == before, name + ": file unchanged")
        check(sorted(os.listdir(os.path.dirname(exe))) == listing, name + ": nothing left beside it")
    finally:
        undo()


def main():
    with open(CONF, "w") as f:
        f.write("set -g status off\nset -g default-terminal tmux-256color\n"
                "set -sg escape-time 0\n")
    try:
        exe = copy_of_program("saved")
        original = read(exe)
        test_save_with_y(exe, original)
        test_restart_shows_values_and_n_keeps_file(exe)
        test_link_screen_shows_values(exe)
        test_unwritable_executable("read-only file", unwritable_read_only_file)
        test_unwritable_executable("immutable directory", unwritable_immutable_directory)
    finally:
        if SOCKET:
            tmux("kill-server", check=False)
        subprocess.run(["chattr", "-R", "-i", WORK], check=False, capture_output=True)
        shutil.rmtree(WORK, ignore_errors=True)
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
