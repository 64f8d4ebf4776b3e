#!/usr/bin/env python3
"""/CONFIG on a copy of the real program in an 80 x 25 tmux pane.

Every setting is changed with the keys a sysop would press and saved with Y;
the copy started again shows the new values in its editor and in its link
screen's status lines, and its file differs from the original in the 40 bytes
of the configuration block only.  N leaves the copy byte for byte as it was.
A copy that cannot be written ends in the fatal report, unchanged, with a
line that points to the settings file.  With WIREBAR_SETTINGS the same edits
make a settings file (one comment line per key) that parses as INI and that
the next link uses, a second edit keeps the sysop's own lines, and the
executable stays byte for byte as it was.

Usage: config_editor_terminal.py WIREBAR TAVSIM
"""

import configparser
import os
import shlex
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import pane_rows  # noqa: E402
import pty_pair  # noqa: E402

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


def answer(key, status=0):
    """Answers the save prompt; the pane's rows and text once the program ended."""
    typed(key)
    rows = wait_for("[exit %d]" % status)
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


def change_every_item():
    """Changes every item of a shipped editor as CHANGES says."""
    for index, (change, row, shown) in enumerate(CHANGES):
        if index:
            keys("Down")
        change()
    wanted = [shown for _, _, shown in CHANGES]
    return wait_until(lambda rows: [value_of(rows, row) for _, row, _ in CHANGES] == wanted,
                      "the changed values %r" % wanted)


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

    rows = change_every_item()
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


def test_link_screen_shows_values(exe, env=None, name="tav"):
    work = os.path.join(WORK, name)
    os.mkdir(work)
    subprocess.run([TAVSIM, "init", work, "--nodes", "4"], check=True, capture_output=True)
    # The line is one end of a pseudo-terminal pair; nobody needs to answer on
    # the other end for the link screen to show.
    line = os.path.join(WORK, "com1")
    peer = pty_pair.start(line, os.path.join(WORK, "peer"))
    try:
        start("%s 1 'Far Shore' %s/" % (shlex.quote(exe), shlex.quote(work)),
              dict(env or {}, WIREBAR_COM1=shlex.quote(line)))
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


def program_pid():
    """The program's process: the child of the pane's shell."""
    shell = tmux("display-message", "-p", "-t", "t", "#{pane_pid}").stdout.strip()
    deadline = time.time() + 10
    while time.time() < deadline:
        try:
            with open("/proc/%s/task/%s/children" % (shell, shell)) as f:
                kids = f.read().split()
        except OSError:
            kids = []
        if kids:
            return int(kids[0])
        time.sleep(0.05)
    raise AssertionError("the program did not start")


def terminal_modes():
    """The line editing and echo settings of the pane's terminal."""
    tty = tmux("display-message", "-p", "-t", "t", "#{pane_tty}").stdout.strip()
    out = subprocess.run(["stty", "-a", "-F", tty], check=True, capture_output=True,
                         text=True).stdout
    return [word for word in out.split() if word in ("icanon", "-icanon", "echo", "-echo")]


def test_signals_give_the_terminal_back(exe):
    """A signal that ends the editor gives the terminal back as it was: the
    normal screen, echo and line editing on."""
    for sig in (signal.SIGHUP, signal.SIGTERM, signal.SIGINT):
        name = signal.Signals(sig).name
        start(shlex.quote(exe) + " /CONFIG")
        wait_for("The name of your BBS system")
        os.kill(program_pid(), sig)
        rows = wait_for("[exit ")
        check("[exit 0]" not in "\n".join(rows), "%s ends the editor in failure" % name, rows)
        alternate = tmux("display-message", "-p", "-t", "t", "#{alternate_on}").stdout.strip()
        check(alternate == "0", "%s: the alternate screen is left" % name, rows)
        modes = terminal_modes()
        check(modes == ["icanon", "echo"], "%s: line editing and echo are on again: %r"
              % (name, modes), rows)


def test_stale_copy_of_a_killed_save_is_removed(exe):
    """A save that was killed leaves its copy beside the program; the next
    save removes it, and only it."""
    directory = os.path.dirname(exe)
    name = os.path.basename(exe)
    stale = os.path.join(directory, name + ".save-k1LLed")
    with open(exe, "rb") as f, open(stale, "wb") as g:
        g.write(f.read(100000))  # half a copy, as a killed save leaves it
    outside = os.path.join(WORK, "outside")
    with open(outside, "w") as f:
        f.write("not a copy")
    kept = {name + ".save-linked": None, name + ".backup": "kept", name + ".save-toolong": "kept",
            "other.save-abcdef": "kept"}
    for kept_name, content in kept.items():
        if content is None:
            os.symlink(outside, os.path.join(directory, kept_name))
        else:
            with open(os.path.join(directory, kept_name), "w") as f:
                f.write(content)
    start(shlex.quote(exe) + " /CONFIG")
    wait_for("The name of your BBS system")
    keys("Down", "Enter")
    leave_editor()
    rows, text = answer("y")
    check("Configuration ended." in text, "the save succeeds", rows)
    check(not os.path.exists(stale), "the stale copy is removed")
    left = sorted(os.listdir(directory))
    check(left == sorted([name] + list(kept)), "nothing else is removed: %r" % left)
    check(open(outside).read() == "not a copy", "a link's target is left alone")

SETTINGS_AFTER_CHANGES = {
    "bbs_name": "Harbour Lights", "ansi_stripping": "on", "tav_code_sending": "on",
    "show_bbs_name": "off", "sending_delay": "10", "checking_delay": "2", "direct_text": "off",
    "bbs_commands": "off", "give_time_slices": "off", "opening_marker": "[",
    "closing_marker": "]", "ignore_list": "", "unread_limit": "4096",
}


def parsed_settings(path):
    parser = configparser.ConfigParser(comment_prefixes=("#", ";"),
                                       inline_comment_prefixes=(";",), interpolation=None)
    with open(path) as f:
        parser.read_file(f)
    return parser


def test_settings_file():
    """/CONFIG on a settings file: made with every item changed, parsed back,
    used by the next link, edited again without losing the sysop's lines;
    the executable never written."""
    exe = copy_of_program("with-settings")
    before = read(exe)
    settings = os.path.join(WORK, "etc", "bayside.ini")
    os.mkdir(os.path.dirname(settings))
    env = {"WIREBAR_SETTINGS": shlex.quote(settings)}
    start(shlex.quote(exe) + " /CONFIG", env)
    rows = wait_for("The name of your BBS system")
    shipped = [value_of(rows, r) for r in range(4, 13)]
    check(shipped == ["An Unknown System", "Off", "Off", "On", "6ms", "1s", "On", "On", "On"],
          "a new settings file starts from the shipped values %r" % shipped, rows)
    change_every_item()
    leave_editor()
    rows, text = answer("y")
    check("Writing configuration to " + settings in text, "writing line names the file", rows)
    check("Wirebar v1.00b Configuration ended." in text, "closing line", rows)
    check(read(exe) == before, "the executable is unchanged byte for byte")
    lines = open(settings).read().splitlines()
    comments = [l for l in lines if l.startswith("#")]
    keyed = [l.split("=", 1)[0].strip() for l in lines if "=" in l and not l.startswith("#")]
    check(keyed == list(SETTINGS_AFTER_CHANGES), "every key once, in order: %r" % keyed)
    check(len(comments) == len(keyed) + 1, "a heading and one comment line per key: %r" % lines)
    parser = parsed_settings(settings)
    got = {k: parser["wirebar"][k] for k in parser["wirebar"]}
    check(got == SETTINGS_AFTER_CHANGES, "the file parses to the saved values: %r" % got)

    test_link_screen_shows_values(exe, env, "tav-settings")
    check(read(exe) == before, "the link left the executable as it was")

    # The sysop's own lines stay when /CONFIG saves again.
    with open(settings, "a") as f:
        f.write("# kept by the sysop\n")
    with open(settings) as f:
        text = f.read().replace("sending_delay = 10", "sending_delay = 10 ; slow modem")
    with open(settings, "w") as f:
        f.write(text)
    start(shlex.quote(exe) + " /CONFIG", env)
    rows = wait_for("The name of your BBS system")
    check(value_of(rows, 8) == "10ms", "the edited file is read back", rows)
    keys("Down", "Enter")  # Ansi Stripping back off
    leave_editor()
    answer("y")
    text = open(settings).read()
    check("# kept by the sysop\n" in text and "sending_delay = 10 ; slow modem\n" in text,
          "unchanged lines stay as the sysop wrote them:\n" + text)
    check("ansi_stripping = off\n" in text, "the changed line is rewritten:\n" + text)
    check(parsed_settings(settings)["wirebar"]["ansi_stripping"] == "off", "and parses")
    check(read(exe) == before, "the executable is still unchanged")


# Sending Delay redrawn after Enter: (byte in the file, presses, the cells of
# row 8 from column 25 to 31 and their attributes).  A value's trailing blank
# stays in the value colour when a shorter value is drawn over it; only what
# a byte above the range left past the widest value in range goes back to
# the box colour.
VALUE, BOX = 0x1E, 0x7F
DELAY_REDRAWS = [
    (6, 0, " 6ms   ", [VALUE] * 5 + [BOX] * 2),
    (6, 9, " 15ms  ", [VALUE] * 6 + [BOX]),
    (6, 10, " 0ms   ", [VALUE] * 6 + [BOX]),   # column 30 keeps the blank of " 15ms "
    (254, 2, " 0ms   ", [VALUE] * 6 + [BOX]),  # " 255ms " leaves nothing behind
]


def test_ctrl_j_is_a_character_of_the_name(exe):
    """Ctrl-J is no Enter: the field editor takes it into the name."""
    start(shlex.quote(exe) + " /CONFIG")
    wait_for("The name of your BBS system")
    keys("Enter", "BSpace")
    typed("ab")
    keys("C-j")
    typed("c")
    keys("Enter")
    try:
        wait_until(lambda rows: value_of(rows, 4) == "ab\u25d9c", "the name", 5)
    except AssertionError:
        pass
    rows = screen()
    check(value_of(rows, 4) == "ab\u25d9c", "the name holds the line feed: %r"
          % value_of(rows, 4), rows)
    leave_editor()
    answer("n")


def test_delay_redraws_keep_their_trailing_blank():
    for byte, presses, text, attributes in DELAY_REDRAWS:
        what = "Sending Delay %d after %d Enter" % (byte, presses)
        exe = copy_of_program("delay-%d-%d" % (byte, presses))
        with open(exe, "r+b") as f:
            f.seek(block_offset(exe) + 36)
            f.write(bytes([byte]))
        start(shlex.quote(exe) + " /CONFIG")
        wait_for("The name of your BBS system")
        keys("Down", "Down", "Down", "Down", *["Enter"] * presses)
        rows = wait_until(lambda rows: rows[7][24:31] == text, "%s: %r" % (what, text))
        grid = pane_rows.coloured_cells(tmux("capture-pane", "-p", "-e", "-t", "t").stdout)
        problems = [pane_rows.cell_problem(grid, 25 + i, 8, text[i], attributes[i])
                    for i in range(len(text))]
        problems = [p for p in problems if p]
        check(not problems, "%s: %s" % (what, "; ".join(problems)), rows)
        leave_editor()
        answer("n")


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
        rows, text = answer("Y", 6)
        check("Writing configuration to " + exe in text, name + ": writing line", rows)
        check("Wirebar Fatal Run-Time Error #5" in text, name + ": fatal report", rows)
        check("wirebar: %s: fatal run-time error #5: File access denied." % exe in text,
              name + ": the error on standard error", rows)
        check("keep the settings in a file instead: WIREBAR_SETTINGS=FILE wirebar /CONFIG"
              in text, name + ": the line that points to the settings file", rows)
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
        test_signals_give_the_terminal_back(exe)
        test_stale_copy_of_a_killed_save_is_removed(copy_of_program("stale"))
        test_delay_redraws_keep_their_trailing_blank()
        test_ctrl_j_is_a_character_of_the_name(copy_of_program("ctrl-j"))
        test_unwritable_executable("read-only file", unwritable_read_only_file)
        test_unwritable_executable("immutable directory", unwritable_immutable_directory)
        test_settings_file()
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
