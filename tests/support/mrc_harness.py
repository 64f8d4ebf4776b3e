"""The harness of the tests that link teleconferences through a Multi Relay
Chat hub.

MrcHub runs the stand-in hub (tools/mrchub) as the caller's own process on
a loopback port, logging every line in and out and taking control commands
on its standard input.  MrcUser is one user of another site, speaking the
hub protocol over a socket of its own in a thread: it enters a room,
answers PINGs and keeps what it hears.  MrcBbs is one BBS: a teleconference
work directory with callers, and a copy of wirebar on an mrc: line in a
tmux pane (the IRC harness's BBS, entering a room instead of a channel).
Everything is stopped and removed by close().
"""

import os
import shutil
import socket
import subprocess
import tempfile
import threading
import time

from irc_harness import IrcBbs
from link_harness import TIMEOUT, check, wait_until  # noqa: F401

ROOM = "lobby"


class MrcHub:
    """The stand-in hub; args are its own options (--ban, --ping-every...).
    port fixes the port (a hub started again where the last one was)."""

    def __init__(self, hub_program, *args, port=0):
        self.program = hub_program
        self.args = list(args)
        self.folder = tempfile.mkdtemp(prefix="wirebar_mrchub_")
        self.port = port
        self.process = None
        self.start()

    def start(self):
        port_file = os.path.join(self.folder, "port")
        if os.path.exists(port_file):
            os.unlink(port_file)
        self.log_path = os.path.join(self.folder, "hub.log")
        self.log_file = open(self.log_path, "ab")
        self.process = subprocess.Popen(
            [self.program, "--port", str(self.port), "--port-file", port_file, "--control", "--log"]
            + self.args, stdin=subprocess.PIPE, stdout=self.log_file, stderr=subprocess.STDOUT)
        wait_until(lambda: os.path.exists(port_file) and open(port_file).read().strip(),
                   "the hub to listen", TIMEOUT)
        self.port = int(open(port_file).read().strip())

    def control(self, command):
        """One control line (say, notice, pm, raw, kick, quit); bytes or text."""
        if isinstance(command, str):
            command = command.encode("latin-1")
        self.process.stdin.write(command + b"\n")
        self.process.stdin.flush()

    def log(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode("latin-1")

    def sent_to(self, site):
        """The lines the hub sent to site, in order."""
        prefix = site + " > "
        return [l[len(prefix):] for l in self.log().splitlines() if l.startswith(prefix)]

    def received_from(self, site):
        prefix = site + " < "
        return [l[len(prefix):] for l in self.log().splitlines() if l.startswith(prefix)]

    def kill(self):
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.log_file.close()

    def close(self):
        self.kill()
        shutil.rmtree(self.folder, ignore_errors=True)


def packet(*fields):
    return ("~".join(fields) + "~\n").encode("latin-1")


class MrcUser:
    """A user of another site in a room of the hub, over its own socket."""

    def __init__(self, hub, user, site, room=ROOM):
        self.user, self.site, self.room = user, site, room
        self.sock = socket.create_connection(("127.0.0.1", hub.port), timeout=TIMEOUT)
        self.lines = []
        self.lock = threading.Lock()
        self.closed = False
        self.sock.sendall(("%s~TESTCLIENT/Linux/1.3.0\n" % site).encode())
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()
        wait_until(lambda: any("HELLO" in l for l in self.heard()), "the hub to greet " + site)
        self.send(user, site, "", "SERVER", "", room, "NEWROOM::" + room)
        self.send(user, site, room, "SERVER", "", room, "IAMHERE")

    def send(self, *fields):
        self.sock.sendall(packet(*fields))

    def say(self, text):
        """A room message as the public clients word it: the name in front."""
        body = text if isinstance(text, str) else text.decode("latin-1")
        self.send(self.user, self.site, self.room, "", "", self.room, "<%s> %s" % (self.user, body))

    def _run(self):
        rest = b""
        while not self.closed:
            try:
                data = self.sock.recv(65536)
            except OSError:
                return
            if not data:
                return
            rest += data
            while b"\n" in rest:
                line, rest = rest.split(b"\n", 1)
                text = line.decode("latin-1")
                if text.startswith("SERVER~") and text.split("~")[6:7] == ["PING"]:
                    self.send("CLIENT", self.site, "", "SERVER", "ALL", "", "IMALIVE:" + self.site)
                with self.lock:
                    self.lines.append(text)

    def heard(self):
        with self.lock:
            return list(self.lines)

    def heard_from(self, user):
        """The bodies of the room messages user said in this user's room."""
        out = []
        for l in self.heard():
            f = l.split("~")
            if len(f) >= 7 and f[0] == user and f[5] == self.room and f[3] == "":
                out.append(f[6])
        return out

    def wait_joined(self, user, timeout=TIMEOUT):
        wait_until(lambda: any("|15%s|07@" % user in l and "joined" in l for l in self.heard()),
                   "%s to enter %s" % (user, self.room), timeout)

    def close(self):
        self.closed = True
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()
        self.thread.join(timeout=5)


class MrcBbs(IrcBbs):
    """A teleconference with callers on nodes 1.. and wirebar on an mrc:
    line; the BBS's name, in its configuration block, is its MRC site."""

    def wait_in_channel(self, timeout=TIMEOUT, room=ROOM):
        self.pane.wait_for("Connected to #" + room, timeout)

    def window(self):
        """The message window's text, its rows joined, so that a line the
        window wrapped reads whole."""
        return "".join(row[2:71] for row in self.pane.rows()[3:18])

    def wait_shown(self, text, timeout=TIMEOUT):
        wait_until(lambda: text in self.window(), "the window to show %r" % text, timeout)
