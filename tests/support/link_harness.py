"""The harness of the tests and benchmarks that run a real link.

A Link copies the wirebar binary into a temporary folder of its own (so that
its DONTSHOW.TXT and its settings are the link's own), makes a work
directory with the teleconference stand-in, listens on a free loopback port
as the remote side (Peer), and runs wirebar in a tmux pane of a tmux server
of its own (Pane), dialling that port.  The caller then talks to the link
from both sides, types on the pane, reads the pane back and reads the work
directory's files (WorkDirectory).  close() stops and removes everything the
link started.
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
# The end of a link after its first stop signal is bounded by 5 s; on a
# loaded machine allow as much again.
END_BOUND = 12.0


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


def signal_pending(pid, sig):
    """Whether sig waits to be delivered to a live process."""
    try:
        with open("/proc/%d/status" % pid) as f:
            fields = dict(line.split(":", 1) for line in f if ":" in line)
    except OSError:
        return False
    if fields.get("State", "").split()[:1] in (["Z"], ["X"]):
        return False
    bit = 1 << (sig - 1)
    return any(int(fields.get(k, "0").strip(), 16) & bit for k in ("SigPnd", "ShdPnd"))


def send_signal(pid, sig):
    """Sends sig and waits until the process has taken it: a second signal
    sent while the first still waits is merged into it, so a case that sends
    two must not send the second before the first is in."""
    os.kill(pid, sig)
    wait_until(lambda: not signal_pending(pid, sig), "process %d to take signal %d" % (pid, sig))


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
        self.greeting = None  # sent at once to every call from then on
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
                if self.greeting:
                    conn.sendall(self.greeting)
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

    def post_raw(self, node, msg_type, from_node, to_node, name, text):
        """Delivers a record built byte by byte, as a damaged or hand-made
        post would be: the record at a free slot, the slot marked, the change
        flag set.  text is the raw 256-byte field's start; it need not end in
        a NUL."""
        record = (struct.pack("<hhhH", msg_type, from_node - 1, to_node - 1, 0)
                  + name.encode("latin-1").ljust(31, b"\0")[:31]
                  + text.encode("latin-1").ljust(256, b"\0")[:256]
                  + struct.pack("<H", 0xFFFF))
        slots = self.read("MIDX%03d.TAV" % node)
        slot = slots.find(b"\0")
        if slot < 0:
            slot = len(slots)
        with open(os.path.join(self.path, "NODE%03d.TAV" % node), "r+b") as f:
            f.seek(slot * MESSAGE_SIZE)
            f.write(record)
        for name_, at in (("MIDX%03d.TAV" % node, slot), ("CHGIDX.TAV", node - 1)):
            with open(os.path.join(self.path, name_), "r+b") as f:
                f.seek(at)
                f.write(b"\1")

    def set_handle(self, node, handle):
        with open(os.path.join(self.path, "NODEIDX.TAV"), "r+b") as f:
            f.seek((node - 1) * NODE_RECORD_SIZE)
            f.write(handle.encode("latin-1").ljust(31, b"\0"))

    def wait_for_message(self, node, predicate, what):
        return wait_until(lambda: [m for m in self.messages(node) if predicate(m)],
                          "node %d to receive %s" % (node, what))


# --- the settings inside the executable -------------------------------------

OPTION_OFFSETS = {  # from the start of the 44-byte record in .wirebar_config
    "give_time_slices": 36, "ansi_stripping": 37, "strip_tav_codes": 38,
    "show_bbs_name": 39, "sending_delay": 40, "checking_delay": 41,
    "direct_text": 42, "bbs_commands": 43,
}


# The TLS and SSH module the program loads from its own folder for secure
# lines; a copy of the program takes it along.
SECURE_MODULE = "wirebar-secure.so"


def copy_program(wirebar, binary):
    """Copies the wirebar binary to the path binary, with the module beside
    it when the original has one."""
    os.makedirs(os.path.dirname(binary), exist_ok=True)
    shutil.copy2(wirebar, binary)
    module = os.path.join(os.path.dirname(os.path.abspath(wirebar)), SECURE_MODULE)
    if os.path.exists(module):
        shutil.copy2(module, os.path.join(os.path.dirname(binary), SECURE_MODULE))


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
        return self.tmux("capture-pane", "-p", "-J", "-S", "-2000", "-t", "e2e")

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

    def stop(self):
        """Kills wirebar if it still runs, then closes the pane's tmux."""
        try:
            if self.dead_status() is None:
                os.kill(self.pid(), signal.SIGKILL)
        except (OSError, subprocess.SubprocessError, ValueError, CaseFailed):
            pass  # wirebar is gone already
        self.close()


# --- one case ----------------------------------------------------------------

class Link:
    """A running link: the case's folder, work directory, peer and pane.
    Callers Bob and Alice sit on nodes 3 and 4; the link takes node 1."""

    def __init__(self, args, dontshow="Hello\r\nThe sysop is away\r\n", options=None,
                 receive_buffer=None, start=True, nodes=8, term=None):
        self.term = term  # TERM for wirebar; None: the one tmux gives
        self.environment = ""  # more VAR=value words for wirebar's environment
        self.folder = tempfile.mkdtemp(prefix="wirebar_e2e_")
        self.peer = None
        self.pane = None
        try:
            self.binary = os.path.join(self.folder, "bin", "wirebar")
            copy_program(args.wirebar, self.binary)
            if options:
                set_options(self.binary, **options)
            if dontshow is not None:
                with open(os.path.join(self.folder, "bin", "DONTSHOW.TXT"), "wb") as f:
                    f.write(dontshow.encode("latin-1"))
            self.work = WorkDirectory(args.tavsim, os.path.join(self.folder, "work") + "/",
                                      nodes)
            self.work.tav("join", self.work.path, "3", "Bob")
            self.work.tav("join", self.work.path, "4", "Alice", "--female")
            self.peer = Peer(receive_buffer)
            if start:
                self.start()
        except BaseException:
            self.close()
            raise

    def start(self, wait=True, com1=None):
        """Runs wirebar with COM1 on com1 (default: dialling the Peer)."""
        # tmux does not always learn the exit status of a pane's process on a
        # loaded machine, so the shell in front of wirebar writes it down.
        self.status_file = os.path.join(self.folder, "exit_status")
        com1 = com1 or "tcp:127.0.0.1:%d" % self.peer.port
        command = ("env -u COMSPEC SHELL=/bin/sh %s%sWIREBAR_COM1='%s' %s 1 %s %s;"
                   " echo $? > %s"
                   % (self.term_setting(), self.environment, com1, self.binary, LINK_NAME,
                      self.work.path, self.status_file))
        self.pane = Pane(self.folder, command, self.status_file)
        if wait:
            self.wait_for_link()

    def term_setting(self):
        return "TERM=%s " % self.term if self.term else ""

    def start_editor(self):
        """Ends the pane of the link (which must have ended) and runs
        /CONFIG of the same binary in a fresh one."""
        self.pane.close()
        self.status_file = os.path.join(self.folder, "editor_status")
        command = ("env %s%s /CONFIG; echo $? > %s"
                   % (self.term_setting(), self.binary, self.status_file))
        self.pane = Pane(self.folder, command, self.status_file)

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

    def release_node(self, node, path=None):
        """Runs the release mode on node of path (default: the work
        directory); returns what it printed."""
        out = subprocess.run([self.binary, "/NODEKILL", str(node), path or self.work.path],
                             stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT)
        check(out.returncode == 0, "the release mode exits with code 0")
        return out.stdout.decode("latin-1")

    def close(self):
        if self.pane is not None:
            self.pane.stop()
        if self.peer is not None:
            self.peer.close()
        shutil.rmtree(self.folder, ignore_errors=True)


def run_service(command, env, log_path, while_up, journal=False, after_stop=None):
    """Runs command as a service manager does: no terminal, standard input
    closed, standard output and error into the log file (which the journal
    reads, when journal: JOURNAL_STREAM names it).  Calls while_up(), then
    stops the program with SIGTERM (and calls after_stop(process), when
    given).  Returns its exit status and its log."""
    env = dict(env)
    env.pop("COMSPEC", None)
    env.pop("JOURNAL_STREAM", None)
    with open(log_path, "wb") as log:
        if journal:
            st = os.fstat(log.fileno())
            env["JOURNAL_STREAM"] = "%d:%d" % (st.st_dev, st.st_ino)
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=log,
                                   stderr=subprocess.STDOUT, env=env)
    try:
        while_up()
        process.send_signal(signal.SIGTERM)
        if after_stop is not None:
            after_stop(process)
        status = process.wait(timeout=TIMEOUT)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    with open(log_path, "rb") as f:
        return status, f.read().decode("utf-8", "replace")


class Children:
    """Processes a case starts (servers, peers), each in a session of its
    own, stopped in reverse order at its end."""

    def __init__(self):
        self.children = []

    def start(self, argv, **kw):
        p = subprocess.Popen(argv, stdin=subprocess.DEVNULL, start_new_session=True, **kw)
        self.children.append(p)
        return p

    @staticmethod
    def stop(p):
        if p.poll() is None:
            try:
                os.killpg(p.pid, signal.SIGTERM)
            except OSError:
                pass
            try:
                p.wait(timeout=TIMEOUT)
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, signal.SIGKILL)
                p.wait()

    def close(self):
        for p in reversed(self.children):
            self.stop(p)


def free_port():
    """A loopback port nobody listens on (bound for a moment, then freed)."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def remotebbs(args):
    """The remote-BBS stand-in built beside the teleconference stand-in."""
    return os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(args.tavsim))),
                        "remotebbs", "remotebbs")


def report_failure(case, error, link):
    """Prints a failed case, its reason and the end of its screen."""
    print("FAILED: %s: %s" % (case, error))
    if link.pane is not None:
        print("---- screen ----\n" + link.pane.everything()[-3000:])


def said(text):
    """A line relayed from the line under the link's name."""
    return lambda m: m[0] == 23 and m[3] == text


def case_arguments(cases, description, more_arguments=None):
    """The command line of a script of cases run by the link script tests:
    --wirebar, --tavsim and --case, one of cases, and what
    more_arguments(parser) adds."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--wirebar", required=True)
    parser.add_argument("--tavsim", required=True)
    parser.add_argument("--case", required=True, choices=sorted(cases))
    if more_arguments:
        more_arguments(parser)
    return parser.parse_args()


def run_case_in_folder(cases, description, prefix, report=None):
    """The main of a script of cases that each run in a temporary folder of
    their own: reads the command line (case_arguments), runs the case with
    the arguments and the folder, prints "ok" or "FAILED" (and, on failure,
    report(folder)'s text when given), and removes the folder.  Returns the
    script's exit code."""
    args = case_arguments(cases, description)
    folder = tempfile.mkdtemp(prefix=prefix)
    try:
        cases[args.case](args, folder)
    except CaseFailed as e:
        print("FAILED: %s: %s" % (args.case, e))
        if report is not None:
            print(report(folder))
        return 1
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    print("ok: " + args.case)
    return 0


def run_link_cases(cases, description, prepare=None, more_arguments=None):
    """The main of a script of link cases: cases maps each name to (run,
    settings for Link).  Makes the case's Link, lets prepare(link, args) set
    it up (more_arguments(parser) adds to the command line), runs the case
    and says how it went; on a failure the screen and the line's last bytes
    go with it.  Returns the exit status."""
    args = case_arguments(cases, description, more_arguments)
    # A test runner that gives up on the case sends SIGTERM: clean up even then.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    run, settings = cases[args.case]
    link = Link(args, **settings)
    try:
        if prepare:
            prepare(link, args)
        run(link)
    except CaseFailed as e:
        report_failure(args.case, e, link)
        if link.peer is not None:
            print("---- line (last 600 bytes) ----\n%r" % link.peer.data()[-600:])
        return 1
    finally:
        link.close()
    print("ok: " + args.case)
    return 0
