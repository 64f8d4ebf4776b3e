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

import argparse
import os
import random
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

LINK_NAME = "Bayside"
TIMEOUT = 15.0


class CaseFailed(Exception):
    pass


def check(condition, what):
    if not condition:
        raise CaseFailed(what)


def wait_until(predicate, what, timeout=TIMEOUT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    raise CaseFailed("timed out waiting for " + what)


# --- the remote side -------------------------------------------------------

def process_seconds(pid):
    """User and system processor time of a process so far, in seconds."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = int(fields[11]) + int(fields[12])
    return ticks / os.sysconf("SC_CLK_TCK")


class Peer:
    """The remote end of the line: accepts the link's call, keeps every byte
    it sends, and sends what the case asks."""

    def __init__(self, receive_buffer=None, port=0):
        """port 0 takes a free port; a given port may be the one a peer
        before this one listened on, so it is bound with SO_REUSEADDR."""
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        if receive_buffer:
            self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        self.listener.bind(("127.0.0.1", port))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.conn = None
        self.calls = 0
        self.received = bytearray()
        self.arrivals = []  # (time.monotonic(), bytes received so far)
        self.lock = threading.Lock()
        self.reading = threading.Event()
        self.reading.set()
        self.closed = False
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        # One call after the other: when a call ends, the next is answered.
        try:
            self.listener.settimeout(TIMEOUT * 2)
            while not self.closed:
                conn, _ = self.listener.accept()
                self.calls += 1
                self.conn = conn
                self._serve(conn)
        except OSError:
            pass

    def _serve(self, conn):
        try:
            while not self.closed:
                self.reading.wait()
                data = conn.recv(65536)
                if not data:
                    break
                with self.lock:
                    self.received += data
                    self.arrivals.append((time.monotonic(), len(self.received)))
        except OSError:
            pass
        self.conn = None
        conn.close()

    def hang_up(self):
        conn = self.conn
        if conn is not None:
            conn.shutdown(socket.SHUT_RDWR)
        wait_until(lambda: self.conn is None, "the call to end")

    def data(self):
        with self.lock:
            return bytes(self.received)

    def wait_for(self, needle, timeout=TIMEOUT):
        if isinstance(needle, str):
            needle = needle.encode("latin-1")
        wait_until(lambda: needle in self.data(), "the line to carry %r" % needle, timeout)

    def send(self, data):
        if isinstance(data, str):
            data = data.encode("latin-1")
        wait_until(lambda: self.conn is not None, "the link to call in")
        self.conn.sendall(data)

    def stop_reading(self):
        self.reading.clear()

    def close(self):
        self.closed = True
        self.reading.set()
        for s in (self.conn, self.listener):
            if s is not None:
                try:
                    # A thread waiting in accept keeps a listener that is only
                    # closed listening: a redial would still reach this peer.
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                try:
                    s.close()
                except OSError:
                    pass


# --- the work directory ----------------------------------------------------

MESSAGE_SIZE = 297
NODE_RECORD_SIZE = 512


def c_field(raw):
    return raw.split(b"\0", 1)[0].decode("latin-1")


class WorkDirectory:
    def __init__(self, tavsim, path, nodes=8):
        self.tavsim = tavsim
        self.path = path
        os.makedirs(path, exist_ok=True)
        self.tav("init", path, "--nodes", str(nodes))

    def tav(self, *args):
        subprocess.run([self.tavsim] + list(args), check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, timeout=TIMEOUT)

    def read(self, name):
        with open(os.path.join(self.path, name), "rb") as f:
            return f.read()

    def in_use(self, node):
        return self.read("NODEIDX2.TAV")[node - 1]

    def handle(self, node):
        records = self.read("NODEIDX.TAV")
        start = (node - 1) * NODE_RECORD_SIZE
        return c_field(records[start:start + 31])

    def messages(self, node):
        """The unread records at a node, in slot order, as (type, from node,
        name, text)."""
        slots = self.read("MIDX%03d.TAV" % node)
        records = self.read("NODE%03d.TAV" % node)
        out = []
        for k, slot in enumerate(slots):
            raw = records[k * MESSAGE_SIZE:(k + 1) * MESSAGE_SIZE]
            if slot != 1 or len(raw) < MESSAGE_SIZE:
                continue
            msg_type, from_node = struct.unpack_from("<hh", raw, 0)
            out.append((msg_type, from_node + 1, c_field(raw[8:39]), c_field(raw[39:295])))
        return out

    def wait_for_message(self, node, predicate, what):
        return wait_until(lambda: [m for m in self.messages(node) if predicate(m)],
                          "node %d to receive %s" % (node, what))


# --- the settings inside the executable -------------------------------------

OPTION_OFFSETS = {  # from the start of the 44-byte record in .wirebar_config
    "give_time_slices": 36, "ansi_stripping": 37, "strip_tav_codes": 38,
    "show_bbs_name": 39, "sending_delay": 40, "checking_delay": 41,
    "direct_text": 42, "bbs_commands": 43,
}


def config_offset(image):
    shoff, = struct.unpack_from("<Q", image, 0x28)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", image, 0x3A)

    def section(i):
        base = shoff + i * shentsize
        name, = struct.unpack_from("<I", image, base)
        offset, size = struct.unpack_from("<QQ", image, base + 24)
        return name, offset, size

    _, names_at, _ = section(shstrndx)
    for i in range(shnum):
        name, offset, size = section(i)
        end = image.index(b"\0", names_at + name)
        if image[names_at + name:end] == b".wirebar_config":
            check(size >= 44 and image[offset + 2:offset + 4] == b"[]",
                  "the settings section holds the line markers")
            return offset
    raise CaseFailed("no .wirebar_config section in the executable")


def set_options(binary, **options):
    with open(binary, "r+b") as f:
        image = bytearray(f.read())
        at = config_offset(image)
        for name, value in options.items():
            image[at + OPTION_OFFSETS[name]] = value
        f.seek(0)
        f.write(image)


# --- the terminal ----------------------------------------------------------

class Pane:
    """A tmux server of the case's own with one 80 x 25 pane."""

    def __init__(self, folder, command, status_file):
        self.status_file = status_file
        self.socket = "wirebar-e2e-%d-%d" % (os.getpid(), random.randrange(1 << 30))
        conf = os.path.join(folder, "tmux.conf")
        with open(conf, "w") as f:
            f.write("set -g remain-on-exit on\nset -g status off\nset -g history-limit 2000\n")
        self.tmux("-f", conf, "new-session", "-d", "-s", "e2e", "-x", "80", "-y", "25", command)

    def tmux(self, *args):
        return subprocess.run(["tmux", "-L", self.socket] + list(args), check=True,
                              capture_output=True, text=True, timeout=TIMEOUT).stdout

    def rows(self):
        out = self.tmux("capture-pane", "-p", "-t", "e2e")
        rows = out.split("\n")
        return (rows + [""] * 25)[:25]

    def row(self, n):
        return self.rows()[n - 1]

    def everything(self):
        return self.tmux("capture-pane", "-p", "-S", "-2000", "-t", "e2e")

    def wait_for(self, text, timeout=TIMEOUT):
        wait_until(lambda: text in "\n".join(self.rows()), "the screen to show %r" % text, timeout)

    def keys(self, *keys):
        self.tmux("send-keys", "-t", "e2e", *keys)

    def typed(self, text):
        self.tmux("send-keys", "-t", "e2e", "-l", text)

    def info(self, fmt):
        return self.tmux("display-message", "-p", "-t", "e2e", fmt).strip()

    def pid(self):
        """wirebar's process: the child of the pane's shell."""
        shell = int(self.info("#{pane_pid}"))
        def child():
            try:
                with open("/proc/%d/task/%d/children" % (shell, shell)) as f:
                    kids = f.read().split()
            except OSError:
                return None
            return int(kids[0]) if kids else None
        return wait_until(child, "wirebar to start")

    def dead_status(self):
        """wirebar's exit code once it has ended, else None."""
        try:
            with open(self.status_file) as f:
                text = f.read().strip()
        except OSError:
            return None
        return int(text) if text else None

    def wait_for_exit(self, timeout=TIMEOUT):
        return wait_until(lambda: (lambda s: None if s is None else (s,))(self.dead_status()),
                          "wirebar to end", timeout)[0]

    def close(self):
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], capture_output=True,
                       timeout=TIMEOUT)


# --- one case ----------------------------------------------------------------

class Link:
    """A running link: the case's folder, work directory, peer and pane.
    Callers Bob and Alice sit on nodes 3 and 4; the link takes node 1."""

    def __init__(self, args, dontshow="Hello\r\nThe sysop is away\r\n", options=None,
                 receive_buffer=None, start=True):
        self.folder = tempfile.mkdtemp(prefix="wirebar_e2e_")
        self.peer = None
        self.pane = None
        try:
            self.binary = os.path.join(self.folder, "bin", "wirebar")
            os.makedirs(os.path.dirname(self.binary))
            shutil.copy2(args.wirebar, self.binary)
            if options:
                set_options(self.binary, **options)
            if dontshow is not None:
                with open(os.path.join(self.folder, "bin", "DONTSHOW.TXT"), "wb") as f:
                    f.write(dontshow.encode("latin-1"))
            self.work = WorkDirectory(args.tavsim, os.path.join(self.folder, "work") + "/")
            self.work.tav("join", self.work.path, "3", "Bob")
            self.work.tav("join", self.work.path, "4", "Alice", "--female")
            self.peer = Peer(receive_buffer)
            if start:
                self.start()
        except BaseException:
            self.close()
            raise

    def start(self, wait=True):
        # tmux does not always learn the exit status of a pane's process on a
        # loaded machine, so the shell in front of wirebar writes it down.
        self.status_file = os.path.join(self.folder, "exit_status")
        command = ("env -u COMSPEC SHELL=/bin/sh WIREBAR_COM1=tcp:127.0.0.1:%d %s 1 %s %s;"
                   " echo $? > %s"
                   % (self.peer.port, self.binary, LINK_NAME, self.work.path, self.status_file))
        self.pane = Pane(self.folder, command, self.status_file)
        if wait:
            self.wait_for_link()

    def wait_for_link(self):
        self.peer.wait_for("[ Wirebar v1.00b Activated ]\r")
        self.pane.wait_for("<ESC> Exits Wirebar")

    def expect_ended(self):
        """The link has said goodbye on both sides and given its node back."""
        check(self.pane.wait_for_exit() == 0, "wirebar exits with code 0")
        check(b"\r[ Wirebar v1.00b Deactivated ]\r" in self.peer.data(),
              "the Deactivated line reaches the line")
        ended = [m for m in self.work.messages(3) if m[0] == 24]
        check(ended == [(24, 1, "Wirebar v1.00b", LINK_NAME)],
              "one type-24 notice naming the link, got %r" % ended)
        check(self.work.in_use(1) == 0, "the link's node is free again")
        check("Wirebar v1.00b ended." in self.pane.everything(),
              "the closing line is readable after the terminal is given back")

    def close(self):
        if self.pane is not None:
            try:
                if self.pane.dead_status() is None:
                    os.kill(self.pane.pid(), signal.SIGKILL)
            except (OSError, subprocess.SubprocessError, ValueError, CaseFailed):
                pass  # wirebar is gone already
            self.pane.close()
        if self.peer is not None:
            self.peer.close()
        shutil.rmtree(self.folder, ignore_errors=True)


def said(text):
    """A line relayed from the line under the link's name."""
    return lambda m: m[0] == 23 and m[3] == text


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
    rows = link.pane.rows()
    for text in ("[From Bob: hi]", "Hello"):
        check(any(r[2:71].rstrip() == text and "Rcvd" in r for r in rows),
              "%r is shown with Rcvd" % text)


def case_remote_commands(link):
    link.peer.send("Marge: (tav:who) anyone?\r")
    link.peer.wait_for("[Looking around An Unknown System you see:]\r[Bob, Alice.]\r")
    link.peer.send("(TAV:VER)\r")
    link.peer.wait_for("[ Wirebar v1.00b by Corwen ]\r")
    # A line is shown once it has gone out.
    link.pane.wait_for("-Ver")
    check("-Who" in "\n".join(link.pane.rows()), "the answers are shown with -Who and -Ver")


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
    time.sleep(1.5)  # the key is read in the next idle wait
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
        os.kill(pid, signal.SIGTERM)
        time.sleep(0.2)
        if link.pane.dead_status() is None:
            os.kill(pid, signal.SIGTERM)
        check(link.pane.wait_for_exit() == 0, "wirebar exits with code 0")
    finally:
        flood.kill()
        flood.wait()
    check(link.work.in_use(1) == 0, "the node is released")
    check(any(m[0] == 24 for m in link.work.messages(3)), "the type-24 notice is sent")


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


def case_service_without_terminal(link):
    # No terminal at all, as under a service manager: every shown line is a
    # log line on standard output, and SIGTERM ends the link in order.
    env = dict(os.environ, WIREBAR_COM1="tcp:127.0.0.1:%d" % link.peer.port)
    env.pop("COMSPEC", None)
    log_path = os.path.join(link.folder, "service.log")
    with open(log_path, "wb") as log:
        process = subprocess.Popen([link.binary, "1", LINK_NAME, link.work.path],
                                   stdin=subprocess.DEVNULL, stdout=log,
                                   stderr=subprocess.STDOUT, env=env)
    try:
        link.peer.wait_for("[ Wirebar v1.00b Activated ]\r")
        link.peer.send("logged line\r")
        link.work.wait_for_message(3, said("logged line"), "the line")
        process.send_signal(signal.SIGTERM)
        check(process.wait(timeout=TIMEOUT) == 0, "wirebar exits with code 0")
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    with open(log_path, "rb") as f:
        log = f.read().decode("utf-8", "replace")
    for text in ("Activated", "logged line", "Brod", "Deactivated", "Wirebar v1.00b ended."):
        check(text in log, "the log holds %r:\n%s" % (text, log))
    check(link.work.in_use(1) == 0, "the node is released")
    check("\x1b" not in log, "no escape sequence in the log")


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
    "toggle_keys": (case_toggle_keys, {}),
    "link_name_key": (case_link_name_key, {}),
    "shell_key": (case_shell_key, {}),
    "esc_ends_link": (case_esc_ends_link, {}),
    "sigterm_ends_link": (case_sigterm_ends_link, {}),
    "second_signal_ends_at_once": (case_second_signal_ends_at_once,
                                   {"options": {"sending_delay": 0}, "receive_buffer": 4096}),
    "line_drop_and_redial": (case_line_drop_and_redial, {}),
    "hostile_input": (case_hostile_input, {}),
    "service_without_terminal": (case_service_without_terminal, {"start": False}),
    "missing_ignore_file": (case_missing_ignore_file, {"dontshow": None, "start": False}),
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--wirebar", required=True)
    parser.add_argument("--tavsim", required=True)
    parser.add_argument("--case", required=True, choices=sorted(CASES))
    args = parser.parse_args()
    # A test runner that gives up on the case sends SIGTERM: clean up even then.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    run, settings = CASES[args.case]
    link = Link(args, **settings)
    try:
        run(link)
    except CaseFailed as e:
        print("FAILED: %s: %s" % (args.case, e))
        if link.pane is not None:
            print("---- screen ----\n" + "\n".join(link.pane.rows()))
        if link.peer is not None:
            print("---- line (last 600 bytes) ----\n%r" % link.peer.data()[-600:])
        return 1
    finally:
        link.close()
    print("ok: " + args.case)
    return 0


if __name__ == "__main__":
    sys.exit(main())
