"""The harness of the tests and benchmarks that link teleconferences through
IRC.

IrcServer runs ngircd in the foreground as the caller's own process, from a
configuration it writes, listening on a free loopback port; servers linked
with link() form one network.  IrcClient is a member of the channel through
Python's irc library, in a thread of its own, keeping what it hears.
IrcBbs is one BBS: a teleconference work directory made by the stand-in
with callers on its first nodes, and a copy of wirebar (the BBS's name and
settings written into its own configuration block) on an irc: line, in a
tmux pane of its own.  Everything is stopped and removed by close().
"""

import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time

from link_harness import (TIMEOUT, Pane, WorkDirectory, check,  # noqa: F401
                          config_offset, copy_program, set_options, wait_until)

CHANNEL = "#pub"
LINK_NAME = "IRCnet"


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def port_answers(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.5):
            return True
    except OSError:
        return False


# --- the IRC servers ---------------------------------------------------------

class IrcServer:
    """One ngircd, on 127.0.0.1 only, started and killed by the test."""

    def __init__(self, folder, name, password=None, tls=False):
        self.folder = folder
        self.name = name
        self.port = free_port()
        self.password = password
        # With tls, a second port speaks TLS with a certificate for
        # 127.0.0.1 made for the test (cert: its file, to trust it).
        self.tls_port = free_port() if tls else None
        self.cert = os.path.join(folder, name + ".cert.pem") if tls else None
        self.peers = []
        self.process = None
        self.conf = os.path.join(folder, name + ".conf")
        self.log_path = os.path.join(folder, name + ".log")

    def link(self, other):
        """other dials this server whenever the link is down (at once when
        other starts); this one only waits for it: two servers that both
        dial may both win, and ngircd 26 does not survive the tie."""
        self.peers.append((other, True))
        other.peers.append((self, False))

    def write_conf(self):
        lines = ["[Global]", "Name = %s" % self.name, "Info = Wirebar test server",
                 "Listen = 127.0.0.1", "Ports = %d" % self.port, "MotdPhrase = test network"]
        if self.password:
            lines.append("Password = %s" % self.password)
        lines += ["[Limits]", "MaxNickLength = 30", "ConnectRetry = 5", "MaxConnectionsIP = 0",
                  "[Options]", "PAM = no", "Ident = no", "DNS = no"]
        if self.tls_port:
            lines += ["[SSL]", "CertFile = %s" % self.cert, "KeyFile = %s" % self.key,
                      "Ports = %d" % self.tls_port]
        for peer, passive in self.peers:
            lines += ["[Server]", "Name = %s" % peer.name, "Host = 127.0.0.1",
                      "Port = %d" % peer.port, "MyPassword = wirebar-link",
                      "PeerPassword = wirebar-link", "Passive = %s" % ("yes" if passive else "no")]
        with open(self.conf, "w") as f:
            f.write("\n".join(lines) + "\n")

    def make_certificate(self):
        self.key = os.path.join(self.folder, self.name + ".key.pem")
        if os.path.exists(self.cert):
            return
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                        "-keyout", self.key, "-out", self.cert, "-days", "2",
                        "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"],
                       check=True, capture_output=True, timeout=TIMEOUT)
        # ngircd reads its key as the user it runs as.
        os.chmod(self.key, 0o644)

    def start(self):
        if self.tls_port:
            self.make_certificate()
        self.write_conf()
        self.log_start = os.path.getsize(self.log_path) if os.path.exists(self.log_path) else 0
        log = open(self.log_path, "a")
        self.process = subprocess.Popen(["ngircd", "-n", "-f", self.conf], stdout=log,
                                        stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        log.close()
        wait_until(lambda: self.process.poll() is not None or port_answers(self.port),
                   "ngircd %s to listen" % self.name)
        check(self.process.poll() is None, "ngircd %s runs: %s" % (self.name, self.log()))

    def log(self, since_start=False):
        try:
            with open(self.log_path, "rb") as f:
                if since_start:
                    f.seek(self.log_start)
                return f.read().decode(errors="replace")
        except OSError:
            return ""

    def linked_to(self, other):
        """True once the latest start's log shows the link to other up."""
        text = self.log(since_start=True)
        registered = text.rfind('Server "%s" registered' % other.name)
        return registered >= 0 and registered > text.rfind('Server "%s" unregistered' % other.name)

    def kill(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGKILL)
            self.process.wait(timeout=TIMEOUT)
        self.process = None

    def close(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.kill()
        self.process = None


class IrcNetwork:
    """Servers linked in a chain, in a folder of their own."""

    def __init__(self, count=2, password=None, tls=False):
        self.folder = tempfile.mkdtemp(prefix="wirebar_irc_net_")
        os.chmod(self.folder, 0o755)  # ngircd reads its certificate here as nobody
        names = ["one.test", "two.test", "three.test"][:count]
        self.servers = [IrcServer(self.folder, n, password, tls) for n in names]
        for a, b in zip(self.servers, self.servers[1:]):
            a.link(b)
        try:
            for s in self.servers:
                s.start()
            self.wait_linked()
        except BaseException:
            self.close()
            raise

    def wait_linked(self, timeout=30):
        for a, b in zip(self.servers, self.servers[1:]):
            wait_until(lambda: a.linked_to(b) or b.linked_to(a),
                       "%s and %s to link" % (a.name, b.name), timeout)

    def close(self):
        for s in self.servers:
            s.close()
        shutil.rmtree(self.folder, ignore_errors=True)


# --- a member of the channel ---------------------------------------------------

class IrcClient:
    """A person in the channel, through Python's irc library."""

    def __init__(self, server, nick, channel=CHANNEL):
        import irc.client
        irc.client.ServerConnection.buffer_class.errors = "replace"
        self.channel = channel
        self.nick = nick
        self.lock = threading.Lock()
        self.heard = []        # (nick, text) of channel messages, actions as "* text"
        self.joined = []       # nicks seen joining the channel
        self.events = []       # every event type seen, for the tests of kicks and modes
        self.stop = False
        self.reactor = irc.client.IRC()
        self.connection = self.reactor.server().connect("127.0.0.1", server.port, nick)
        self.reactor.add_global_handler("all_events", self._on_event, -10)
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()
        self.connection.join(channel)
        self.wait_joined(nick)

    def _run(self):
        while not self.stop:
            try:
                self.reactor.process_once(0.1)
            except Exception:  # a connection closed under us ends the member
                time.sleep(0.1)

    def _on_event(self, connection, event):
        with self.lock:
            self.events.append(event.type)
            if event.type == "pubmsg":
                self.heard.append((event.source.nick, event.arguments[0]))
            elif event.type == "action" and event.target == self.channel:
                self.heard.append((event.source.nick, "* " + event.arguments[0]))
            elif event.type == "join":
                self.joined.append(event.source.nick)
            elif event.type == "namreply":
                for name in event.arguments[-1].split():
                    self.joined.append(name.lstrip("@+"))

    def wait_joined(self, nick, timeout=TIMEOUT):
        wait_until(lambda: self.has_joined(nick), "%s to be in %s" % (nick, self.channel), timeout)

    def has_joined(self, nick):
        with self.lock:
            return nick in self.joined

    def say(self, text):
        self.connection.privmsg(self.channel, text)

    def send_raw(self, line):
        self.connection.send_raw(line)

    def heard_from(self, nick):
        with self.lock:
            return [t for n, t in self.heard if n == nick]

    def close(self):
        self.stop = True
        try:
            self.connection.disconnect("bye")
        except Exception:
            pass
        self.thread.join(timeout=5)


# --- one BBS on the network -----------------------------------------------------

def set_bbs_name(binary, name):
    """Writes the local BBS name into the executable's configuration block."""
    raw = name.encode("latin-1")
    check(len(raw) <= 30, "a BBS name fits 30 characters")
    with open(binary, "r+b") as f:
        image = bytearray(f.read())
        at = config_offset(image) + 4
        image[at] = len(raw)
        image[at + 1:at + 1 + len(raw)] = raw
        f.seek(0)
        f.write(image)


class IrcBbs:
    """A teleconference with callers on nodes 1.. and wirebar on an irc: line.

    line is the value of WIREBAR_COM1 (irc:...); the BBS's name is written
    into the copy's configuration block; Sending Delay is 0, as a sysop sets
    it for an IRC line (the flood limit paces it)."""

    def __init__(self, args, name, line, callers, options=None, start=True, share_with=None):
        self.name = name
        self.line = line
        self.folder = tempfile.mkdtemp(prefix="wirebar_irc_")
        self.pane = None
        try:
            self.binary = os.path.join(self.folder, "bin", "wirebar")
            copy_program(args.wirebar, self.binary)
            settings = {"sending_delay": 0}
            settings.update(options or {})
            set_options(self.binary, **settings)
            set_bbs_name(self.binary, name)
            with open(os.path.join(self.folder, "bin", "DONTSHOW.TXT"), "wb") as f:
                f.write(b"")
            self.callers = list(callers)
            if share_with is not None:
                # A second link of the same teleconference: the node after
                # the first link's.
                self.callers = share_with.callers
                self.work = share_with.work
                self.node = share_with.node + 1
            else:
                self.work = WorkDirectory(args.tavsim, os.path.join(self.folder, "work") + "/",
                                          len(self.callers) + 3)
                for node, caller in enumerate(self.callers, 1):
                    self.work.tav("join", self.work.path, str(node), caller)
                self.node = len(self.callers) + 1  # the link takes the next free node
            if start:
                self.start()
        except BaseException:
            self.close()
            raise

    def start(self):
        self.status_file = os.path.join(self.folder, "exit_status")
        command = ("env -u COMSPEC SHELL=/bin/sh WIREBAR_COM1='%s' %s 1 %s %s; echo $? > %s"
                   % (self.line, self.binary, LINK_NAME, self.work.path, self.status_file))
        self.pane = Pane(self.folder, command, self.status_file)

    def wait_in_channel(self, timeout=TIMEOUT):
        self.pane.wait_for("Connected to " + CHANNEL, timeout)

    def say(self, node, text):
        self.work.tav("say", self.work.path, str(node), text)

    def relayed(self, node=1):
        """The texts of the lines the link passed on to a caller, in order."""
        return [m[3] for m in self.work.messages(node) if m[0] == 23 and m[1] == self.node]

    def pid(self):
        return self.pane.pid()

    def alive(self):
        return self.pane is not None and self.pane.dead_status() is None

    def close(self):
        if self.pane is not None:
            self.pane.stop()
        shutil.rmtree(self.folder, ignore_errors=True)
