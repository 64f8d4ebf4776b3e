#!/usr/bin/env python3
"""End-to-end tests of links over TLS and SSH, and of a UTF-8 line.

Each case runs the real wirebar binary in a tmux pane, as link_e2e.py does,
against real servers and clients on loopback that the case starts itself:
socat's TLS listener and TLS client (bridging to a plain peer the case reads
and writes), and OpenSSH's sshd with the remote BBS stand-in as its forced
command.  Certificates and keys are made for the run by the scripts beside
the serial tests.

    secure_e2e.py --wirebar PATH --tavsim PATH --case NAME
"""

import argparse
import getpass
import os
import re
import signal
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from link_harness import (LINK_NAME, TIMEOUT, CaseFailed, Link, check, free_port,  # noqa: E402
                          remotebbs, report_failure, run_service, said, wait_until)
from secure_peers import (Servers, expect_refused, have, screen_text, start_link,  # noqa: E402
                          wait_listening)

SKIP = 77


# --- TLS ---------------------------------------------------------------------

def tls_link(link, servers, name="server", host="localhost", options=""):
    port = free_port()
    server = servers.tls_server(port, name, link.peer.port)
    start_link(link, "tls:%s:%d,ca=%s%s" % (host, port, servers.file("ca.pem"), options))
    return port, server


def case_tls_link(link, servers, args):
    port, _ = tls_link(link, servers)
    link.wait_for_link()
    link.work.tav("say", link.work.path, "3", "hi over TLS")
    link.peer.wait_for("[From Bob: hi over TLS]\r")
    link.peer.send("Greetings through TLS\r\n")
    link.work.wait_for_message(3, said("Greetings through TLS"), "the line")
    # A dropped call is dialled again, through TLS again.
    link.peer.hang_up()
    wait_until(lambda: link.peer.calls == 2, "the link to dial again")
    link.pane.wait_for("Connected to 127.0.0.1:%d" % port)
    link.peer.send("back again\r")
    link.work.wait_for_message(3, said("back again"), "a line over the new call")


def case_tls_refusals(link, servers, args):
    # A certificate for another name and one nobody vouches for: the link
    # is refused with the reason, and nothing reaches the peer.
    for name, reason in (("other", "does not match"), ("untrusted", "issuer is unknown")):
        port, server = tls_link(link, servers, name)
        expect_refused(link, "Giving up: localhost:%d" % port, reason)
        check(link.peer.calls == 0 and link.peer.data() == b"", "nothing went to the peer")
        link.pane.close()
        os.remove(link.status_file)
        servers.stop(server)


class SilentServer:
    """Takes every call on a loopback port and then says nothing (or, with
    hang_up, ends each call at once): a secure set-up that never finishes,
    or never starts."""

    def __init__(self, hang_up=False):
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        self.hang_up = hang_up
        self.calls = []
        threading.Thread(target=self._run, daemon=True).start()

    def _run(self):
        try:
            while True:
                conn, _ = self.listener.accept()
                self.calls.append(conn)
                self._take(conn)
        except OSError:
            pass

    def _take(self, conn):
        if self.hang_up:
            conn.close()

    def close(self):
        for s in self.calls + [self.listener]:
            try:
                s.close()
            except OSError:
                pass


class StallingProxy(SilentServer):
    """Passes every call on to the server on target_port, but for the calls
    it is told to stall: those it takes and then says nothing on."""

    def __init__(self, target_port):
        self.target_port = target_port
        self.stall_next = False
        self.bridged = []
        super().__init__()

    def _take(self, conn):
        if self.stall_next:
            self.stall_next = False
            return
        far = socket.create_connection(("127.0.0.1", self.target_port))
        self.bridged += [conn, far]
        for a, b in ((conn, far), (far, conn)):
            threading.Thread(target=self._pump, args=(a, b), daemon=True).start()

    @staticmethod
    def _pump(source, sink):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                sink.sendall(data)
        except OSError:
            pass
        try:
            sink.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    def cut(self):
        """Ends the calls passed on so far, as a dropped session."""
        for s in self.bridged:
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        self.bridged = []

    def close(self):
        self.cut()
        super().close()


STOPS_DURING_SET_UP = [  # (line, the stop signal, or the key that ends the link)
    ("ssh:127.0.0.1:%d,known-hosts=%s", signal.SIGTERM),
    ("tls:127.0.0.1:%d,ca=%s", signal.SIGINT),
    ("tls:127.0.0.1:%d,ca=%s", signal.SIGHUP),
    # Before the screen is up the terminal is still in line mode: ESC alone,
    # without Enter, must still be seen.
    ("tls:127.0.0.1:%d,ca=%s", "Escape"),
    ("ssh:127.0.0.1:%d,known-hosts=%s", "Escape"),
]


def case_stop_during_first_set_up(link, servers, args):
    """The first call's TLS or SSH set-up stalls: a stop signal or ESC ends
    the link in order at once, not when the set-up time runs out."""
    known = os.path.join(link.folder, "known_hosts")
    open(known, "w").close()
    for line, stop in STOPS_DURING_SET_UP:
        server = SilentServer()
        try:
            credential = known if line.startswith("ssh:") else servers.file("ca.pem")
            start_link(link, line % (server.port, credential))
            wait_until(lambda: server.calls, "the first call")
            started = time.monotonic()
            if stop == "Escape":
                link.pane.keys(stop)
            else:
                os.kill(link.pane.pid(), stop)
            code = link.pane.wait_for_exit()
            took = time.monotonic() - started
            check(code == 0, "%s during the set-up of %s: exit code %d" % (stop, line, code))
            check(took < 8, "%s took %.1f s to end the link" % (stop, took))
            check(link.work.in_use(1) == 0, "the node is given back")
            ended = [m for m in link.work.messages(3) if m[0] == 24]
            check(len(ended) == 1, "one type-24 notice, got %r" % ended)
        finally:
            server.close()
        link.pane.close()
        os.remove(link.status_file)
        link.work.tav("leave", link.work.path, "3")
        link.work.tav("join", link.work.path, "3", "Bob")


def case_failed_first_set_up_redials(link, servers, args):
    """A first call whose TLS set-up fails is a failed dial: dialled again,
    counted by tries=."""
    server = SilentServer(hang_up=True)
    try:
        start_link(link, "tls:127.0.0.1:%d,ca=%s,tries=2" % (server.port, servers.file("ca.pem")))
        link.pane.wait_for("Redialling 127.0.0.1:%d in 1 s" % server.port)
        check(link.pane.wait_for_exit(TIMEOUT * 2) == 1, "a line that gives up exits with code 1")
        screen = screen_text(link)
        check("Giving up: 127.0.0.1:%d: the TLS handshake failed" % server.port in screen,
              "the second failure gives up, and says why: %s" % screen[-600:])
        check(len(server.calls) == 2, "two calls, got %d" % len(server.calls))
        check("Fossil driver is not loaded." not in screen, "the link ended in order")
        check(link.work.in_use(1) == 0, "the node is given back")
    finally:
        server.close()


def case_tls_listen_telnet(link, servers, args):
    port = free_port()
    start_link(link, "tls-listen:%d,cert=%s,key=%s,telnet=on"
               % (port, servers.file("server.pem"), servers.file("server.key")))
    link.pane.wait_for("<ESC> Exits Wirebar")
    wait_listening(port)
    servers.start(["socat", "-lf", "/dev/null", "TCP:127.0.0.1:%d" % link.peer.port,
                   "OPENSSL:127.0.0.1:%d,cafile=%s,commonname=localhost"
                   % (port, servers.file("ca.pem"))])
    link.peer.wait_for("[ Wirebar v1.00b Activated ]\r")
    check(b"\xff\xfb\x00" in link.peer.data(), "telnet is spoken inside TLS (IAC WILL BINARY)")
    link.pane.wait_for("Caller connected from 127.0.0.1")
    link.peer.send("caller over TLS \xff\xff done\r\n")
    link.work.wait_for_message(3, said("caller over TLS \xff done"), "the caller's line")
    link.work.tav("say", link.work.path, "3", "welcome")
    link.peer.wait_for("[From Bob: welcome]\r")


# Versions before TLS 1.2, which OpenSSL speaks only at security level 0.
OLD_TLS = (("-tls1", "TLS 1.0"), ("-tls1_1", "TLS 1.1"))
OLD_CIPHERS = "DEFAULT:@SECLEVEL=0"


def case_tls_old_versions(link, servers, args):
    """TLS 1.2 or later, both ways: a server that speaks only TLS 1.0 or 1.1
    is refused at the handshake, and so is such a caller of the listener,
    while a TLS 1.2 caller gets in."""
    for flag, version in OLD_TLS:
        port = free_port()
        server = servers.start(["openssl", "s_server", "-quiet", "-rev", flag,
                                "-cipher", OLD_CIPHERS, "-accept", "127.0.0.1:%d" % port,
                                "-cert", servers.file("server.pem"),
                                "-key", servers.file("server.key")],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_listening(port)
        start_link(link, "tls:localhost:%d,ca=%s,tries=1" % (port, servers.file("ca.pem")))
        check(link.pane.wait_for_exit() == 1, "a server of %s only: wirebar exits with code 1"
              % version)
        screen = screen_text(link)
        check("Giving up: localhost:%d: the TLS handshake failed" % port in screen
              and "Connected to" not in screen,
              "a server of %s only is refused at the handshake: %s" % (version, screen[-600:]))
        link.pane.close()
        os.remove(link.status_file)
        servers.stop(server)
    port = free_port()
    start_link(link, "tls-listen:%d,cert=%s,key=%s"
               % (port, servers.file("server.pem"), servers.file("server.key")))
    link.pane.wait_for("<ESC> Exits Wirebar")
    wait_listening(port)

    def call(*flags):
        return subprocess.run(["openssl", "s_client", "-connect", "127.0.0.1:%d" % port,
                               "-CAfile", servers.file("ca.pem")] + list(flags),
                              input=b"", capture_output=True, timeout=TIMEOUT).stdout.decode()
    for flag, version in OLD_TLS:
        heard = call(flag, "-cipher", OLD_CIPHERS)
        check("Cipher is (NONE)" in heard or "New, " not in heard,
              "a caller of %s only is refused: %s" % (version, heard[-400:]))
    check("Caller connected" not in screen_text(link), "no old caller got in")
    heard = call("-tls1_2")
    check("New, TLSv1.2" in heard, "a TLS 1.2 caller gets in: %s" % heard[-400:])
    link.pane.wait_for("Caller connected from 127.0.0.1")


def odd_client_certificate(servers):
    """A client certificate signed by the test CA whose subject holds an
    escape sequence and a bell, and is longer than the link shows."""
    # The name is shown from its last part on: the common name comes first.
    subject = "".join("/OU=" + c * 60 for c in "xyz") + "/CN=evil\x1b[2J\x07bell"
    run = lambda *argv: subprocess.run(argv, check=True, capture_output=True, timeout=60)
    run("openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
        "-out", servers.file("odd.key"))
    run("openssl", "req", "-new", "-key", servers.file("odd.key"), "-subj", subject,
        "-out", servers.file("odd.csr"))
    with open(servers.file("odd.ext"), "w") as f:
        f.write("extendedKeyUsage=clientAuth\nbasicConstraints=CA:FALSE\n")
    run("openssl", "x509", "-req", "-in", servers.file("odd.csr"), "-CA", servers.file("ca.pem"),
        "-CAkey", servers.file("ca.key"), "-CAcreateserial", "-days", "2",
        "-extfile", servers.file("odd.ext"), "-out", servers.file("odd.pem"))


def case_tls_listen_subjects(link, servers, args):
    """A TLS listener logs each caller with the subject of the certificate
    it presented, made printable and cut short, or says it presented none;
    run as a service, so the log is the bytes a sysop's terminal would get."""
    odd_client_certificate(servers)
    subject = "CN=evil?[2J?bell" + "".join(",OU=" + c * 60 for c in "zyx")
    subject_cut = subject[:160] + "..."
    cases = (  # ca= of the listener, the caller's certificate, what the log says of it
        (True, "client", ", certificate CN=Wirebar test client"),
        (True, "odd", ", certificate " + subject_cut),
        (False, None, ", no certificate"),
    )
    for with_ca, certificate, expected in cases:
        port = free_port()
        address = "tls-listen:%d,cert=%s,key=%s" % (port, servers.file("server.pem"),
                                                     servers.file("server.key"))
        if with_ca:
            address += ",ca=" + servers.file("ca.pem")
        log_path = os.path.join(link.folder, "service.log")
        env = dict(os.environ, WIREBAR_COM1=address)

        def call():
            wait_listening(port)
            flags = ["-cert", servers.file(certificate + ".pem"),
                     "-key", servers.file(certificate + ".key")] if certificate else []
            subprocess.run(["openssl", "s_client", "-connect", "127.0.0.1:%d" % port,
                            "-CAfile", servers.file("ca.pem")] + flags,
                           input=b"", capture_output=True, timeout=TIMEOUT)
            wait_until(lambda: b"Caller connected" in recorded(log_path),
                       "the caller in the service's log")
        status, log = run_service([link.binary, "1", LINK_NAME, link.work.path], env, log_path,
                                  call)
        check(status == 0, "the service ends with code 0, not %r:\n%s" % (status, log))
        line = next(l for l in log.splitlines() if "Caller connected from 127.0.0.1:" in l)
        check(line.endswith(expected), "the caller's line ends in %r: %r" % (expected, line))
        raw = recorded(log_path)
        check(b"\x1b[2J" not in raw and b"\x07" not in raw,
              "no control byte of the subject reaches the log: %r" % raw[-600:])


def case_tls_faults(link, servers, args):
    port, server = tls_link(link, servers)
    link.wait_for_link()
    # The TLS stream is cut without its close notice.
    servers.stop(server)
    link.pane.wait_for("Connection dropped")
    check("closed the connection" in screen_text(link), "the drop says why")
    # A server that answers with what is not TLS.
    junk = socket.socket()
    junk.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    junk.bind(("127.0.0.1", port))
    junk.listen(4)
    conn, _ = junk.accept()
    conn.sendall(b"HTTP/1.1 400 Bad Request\r\n\r\n" + b"\x16\x03\x03\xff\xff" + b"x" * 4096)
    wait_until(lambda: "handshake failed" in screen_text(link),
               "the garbage to be refused")
    conn.close()
    # A server that takes the call and then says nothing: timed out.
    conn, _ = junk.accept()
    wait_until(lambda: "did not finish" in screen_text(link),
               "the stalled handshake to be timed out", timeout=40)
    conn.close()
    junk.close()
    check(link.pane.dead_status() is None, "wirebar is still running")
    servers.tls_server(port, "server", link.peer.port)
    wait_until(lambda: link.peer.calls == 2, "the link to dial again", timeout=40)
    link.work.tav("say", link.work.path, "3", "still here")
    link.peer.wait_for("[From Bob: still here]\r")


def resident_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def case_tls_flood(link, servers, args):
    # A sanitized build keeps what is freed in quarantine, 256 MB of it by
    # default, which would read as growth here; a small quarantine still
    # catches use after free and lets the resident size show the link's own.
    os.environ["ASAN_OPTIONS"] = ":".join(
        filter(None, [os.environ.get("ASAN_OPTIONS"), "quarantine_size_mb=8"]))
    tls_link(link, servers)
    link.wait_for_link()
    pid = link.pane.pid()
    before = resident_kib(pid)
    # Lines far longer than a text (each keeps its first 255 characters),
    # far more in all than the socket buffers hold.
    chunk = b"Marge: " + b"flood " * 10000 + b"\r\n"
    sent = 0
    peak = before
    # The deadline only ends a link that stopped reading; a sanitizer build
    # on a loaded machine takes the 16 MiB in far more than 10 s.
    deadline = time.monotonic() + 90
    while sent < 16 << 20 and time.monotonic() < deadline:
        link.peer.send(chunk)
        sent += len(chunk)
        peak = max(peak, resident_kib(pid))
    link.peer.send("after the flood\r\n")
    wait_until(lambda: [m for m in link.work.messages(3) if m[3] == "after the flood"],
               "the line after the flood", timeout=60)
    check(sent >= 16 << 20, "the flood was taken: %d bytes" % sent)
    peak = max(peak, resident_kib(pid))
    check(peak - before < 32 * 1024,
          "memory stays bounded: %d KiB before, %d KiB at the peak" % (before, peak))


# --- SSH ---------------------------------------------------------------------

def start_sshd(link, servers, args):
    if not os.path.exists("/usr/sbin/sshd"):
        raise SystemExit(SKIP)
    port = free_port()
    record = os.path.join(link.folder, "remote.record")
    servers.sshd(port, "%s --stdio --record %s --users 1 --rate 2 --commands-every 0"
                 % (remotebbs(args), record))
    return port, record, servers.ssh_dir


def start_ssh_link(link, port, d, options, env=""):
    start_link(link, "ssh:%s@127.0.0.1:%d,known-hosts=%s%s"
               % (getpass.getuser(), port, os.path.join(d, "known_hosts"), options), env)


def recorded(record):
    try:
        with open(record, "rb") as f:
            return f.read()
    except OSError:
        return b""


def check_ssh_link_works(link, record):
    wait_until(lambda: b"[ Wirebar v1.00b Activated ]\r" in recorded(record),
               "the link's first line at the remote")
    link.pane.wait_for("<ESC> Exits Wirebar")
    link.work.tav("say", link.work.path, "3", "hi over SSH")
    wait_until(lambda: b"[From Bob: hi over SSH]\r" in recorded(record), "the line at the remote")
    # The stand-in's user talks; the link passes it on.
    link.work.wait_for_message(3, lambda m: m[0] == 23 and re.match(r"^\w+: ", m[3]),
                               "a remote user's line")


def case_ssh_key(link, servers, args):
    port, record, d = start_sshd(link, servers, args)
    start_ssh_link(link, port, d, ",identity=" + os.path.join(d, "id_ed25519"))
    check_ssh_link_works(link, record)


def case_ssh_password(link, servers, args):
    port, record, d = start_sshd(link, servers, args)
    start_ssh_link(link, port, d, ",password-file=" + os.path.join(d, "password"))
    check_ssh_link_works(link, record)
    with open(os.path.join(d, "password")) as f:
        password = f.read().strip()
    check(password not in link.pane.everything(), "the password is never on the screen")
    link.pane.keys("Escape")
    check(link.pane.wait_for_exit() == 0, "wirebar exits with code 0")
    # As a service (standard output not a terminal, its lines and standard
    # error in one log), with the right password and with a wrong one.
    wrong = os.path.join(link.folder, "wrong_password")
    with open(wrong, "w") as f:
        f.write("not-the-%s\n" % password)
    os.chmod(wrong, 0o600)
    for secret_file, expected in ((os.path.join(d, "password"), "Connected to"),
                                  (wrong, "Redialling")):
        log_path = os.path.join(link.folder, "service.log")
        env = dict(os.environ, WIREBAR_COM1="ssh:%s@127.0.0.1:%d,known-hosts=%s,password-file=%s"
                   % (getpass.getuser(), port, os.path.join(d, "known_hosts"), secret_file))
        status, log = run_service(
            [link.binary, "1", LINK_NAME, link.work.path], env, log_path,
            lambda: wait_until(lambda: expected in recorded(log_path).decode("utf-8", "replace"),
                               "%r in the service's log" % expected))
        check(status == 0, "the service ends with code 0, not %r:\n%s" % (status, log))
        check(password not in log, "the password is not in the log or on standard error:\n" + log)


def case_ssh_stalled_set_up(link, servers, args):
    """An SSH server that takes a redial and then says nothing: the set-up
    is timed out and the line dials again, and gets through once the
    server answers."""
    port, record, d = start_sshd(link, servers, args)
    proxy = StallingProxy(port)
    try:
        with open(os.path.join(d, "host_ed25519.pub")) as f:
            host_key = " ".join(f.read().split()[:2])
        known = os.path.join(link.folder, "known_hosts")
        with open(known, "w") as f:
            f.write("[127.0.0.1]:%d %s\n" % (proxy.port, host_key))
        start_link(link, "ssh:%s@127.0.0.1:%d,known-hosts=%s,identity=%s"
                   % (getpass.getuser(), proxy.port, known, os.path.join(d, "id_ed25519")))
        check_ssh_link_works(link, record)
        proxy.stall_next = True
        proxy.cut()
        link.pane.wait_for("(the SSH set-up did not finish", 40)
        check(link.pane.dead_status() is None, "wirebar is still running")
        # The remote's terminal may still be setting itself up when the line
        # arrives, and turn its CR into a line feed.
        wait_until(lambda: recorded(record).count(b"[ Wirebar v1.00b Activated ]") == 2,
                   "the link's first line at the remote again", timeout=40)
        check(len(proxy.calls) == 3, "three calls, got %d" % len(proxy.calls))
    finally:
        proxy.close()


def case_ssh_agent(link, servers, args):
    if not have("ssh-agent", "ssh-add"):
        raise SystemExit(SKIP)
    port, record, d = start_sshd(link, servers, args)
    socket_path = os.path.join(link.folder, "agent.sock")
    servers.start(["ssh-agent", "-D", "-a", socket_path], stdout=subprocess.DEVNULL)
    wait_until(lambda: os.path.exists(socket_path), "the agent")
    subprocess.run(["ssh-add", "-q", os.path.join(d, "id_ed25519")],
                   env=dict(os.environ, SSH_AUTH_SOCK=socket_path), check=True,
                   capture_output=True, timeout=TIMEOUT)
    start_ssh_link(link, port, d, "", "SSH_AUTH_SOCK=" + socket_path)
    check_ssh_link_works(link, record)


def case_ssh_changed_host_key(link, servers, args):
    if not os.path.exists("/usr/sbin/sshd"):
        raise SystemExit(SKIP)
    port = free_port()
    record = os.path.join(link.folder, "remote.record")
    servers.sshd(port, "%s --stdio --record %s" % (remotebbs(args), record))
    d = servers.ssh_dir
    with open(os.path.join(d, "other_host_ed25519.pub")) as f:
        other = " ".join(f.read().split()[:2])
    known = os.path.join(link.folder, "known_hosts")
    with open(known, "w") as f:
        f.write("[127.0.0.1]:%d %s\n" % (port, other))
    fingerprint = subprocess.run(["ssh-keygen", "-l", "-E", "sha256", "-f",
                                  os.path.join(d, "host_ed25519.pub")], capture_output=True,
                                 text=True, check=True).stdout.split()[1]
    start_link(link, "ssh:%s@127.0.0.1:%d,known-hosts=%s,identity=%s"
               % (getpass.getuser(), port, known, os.path.join(d, "id_ed25519")))
    expect_refused(link, "is not the one recorded in", fingerprint)
    check(not os.path.exists(record), "nothing reached the remote: its program never ran")


# --- UTF-8 ---------------------------------------------------------------------

UTF8_FROM_LINE = [  # (what the remote sends, what the teleconference records)
    ("Zo\u00eb: na\u00efve caf\u00e9".encode(), "Zo\x89: na\x8bve caf\x82"),
    ("\u2554\u2550\u2557 \u2591\u2592\u2593 \u2588".encode(), "\xc9\xcd\xbb \xb0\xb1\xb2 \xdb"),
    ("\u201cHi\u201d \u2013 ok\u2026".encode(), "\"Hi\" - ok..."),
    ("\u65e5\u672c \U0001F600 \u0141\u00f3d\u017a".encode(), "?? ? L\xa2dz"),
    (b"bad \xff\xc3( end", "bad ??( end"),
    # The 255th character takes two bytes: it is kept whole, and the rest
    # of the line is dropped.
    (b"a" * 254 + "\u00e9zzz".encode(), "a" * 254 + "\x82"),
]


UTF8_TO_LINE = [  # (what a caller says, in CP437; what goes on the wire, as UTF-8)
    (b"Zo\x89: na\x8bve caf\x82", "Zo\u00eb: na\u00efve caf\u00e9"),
    (b"\xc9\xcd\xbb \xb0\xb1\xb2 \xdb \xb3\xc4\xc5 \xfb",
     "\u2554\u2550\u2557 \u2591\u2592\u2593 \u2588 \u2502\u2500\u253c \u221a"),
    # A line goes out cut to 255 characters with its CR; the last one kept
    # takes two bytes on the wire and goes out whole.
    (b"a" * 241 + b"\x82zzz", "a" * 241 + "\u00e9"),
]


def case_utf8_table(link, servers, args):
    start_link(link, "tcp:127.0.0.1:%d,charset=utf-8" % link.peer.port)
    link.wait_for_link()
    for sent, _ in UTF8_FROM_LINE:
        link.peer.send(sent + b"\r\n")
    # An echo of the link's own line, in UTF-8, is still known by its "]".
    link.peer.send("[From Bob: caf\u00e9]\r\n".encode())
    link.peer.send("\u00bfWho? (tav:ver)\r\n".encode())
    link.peer.send(b"marker\r\n")
    link.work.wait_for_message(3, said("marker"), "the marker line")
    texts = [m[3] for m in link.work.messages(3) if m[0] == 23]
    expected = [cp437 for _, cp437 in UTF8_FROM_LINE] + ["\xa8Who? (tav:ver)", "marker"]
    check(texts == expected, "the records hold CP437:\n%r\n%r" % (texts, expected))
    link.peer.wait_for("[ Wirebar v1.00b by Corwen ]\r")
    # CP437 from the teleconference goes out as UTF-8, glyphs included.
    for said_cp437, wire in UTF8_TO_LINE:
        subprocess.run([args.tavsim, "say", link.work.path, "3", said_cp437], check=True,
                       timeout=TIMEOUT)
        link.peer.wait_for(("[From Bob: %s]\r" % wire).encode())


CASES = {
    "tls_link": case_tls_link,
    "tls_refusals": case_tls_refusals,
    "stop_during_first_set_up": case_stop_during_first_set_up,
    "failed_first_set_up_redials": case_failed_first_set_up_redials,
    "tls_listen_telnet": case_tls_listen_telnet,
    "tls_old_versions": case_tls_old_versions,
    "tls_listen_subjects": case_tls_listen_subjects,
    "tls_faults": case_tls_faults,
    "tls_flood": case_tls_flood,
    "ssh_key": case_ssh_key,
    "ssh_password": case_ssh_password,
    "ssh_stalled_set_up": case_ssh_stalled_set_up,
    "ssh_agent": case_ssh_agent,
    "ssh_changed_host_key": case_ssh_changed_host_key,
    "utf8_table": case_utf8_table,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--wirebar", required=True)
    parser.add_argument("--tavsim", required=True)
    parser.add_argument("--case", required=True, choices=sorted(CASES))
    args = parser.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    if not have("socat", "openssl"):
        return SKIP
    link = Link(args, start=False)
    servers = Servers(link.folder)
    try:
        servers.make_pki()
        CASES[args.case](link, servers, args)
    except CaseFailed as e:
        report_failure(args.case, e, link)
        print("---- line (last 600 bytes) ----\n%r" % link.peer.data()[-600:])
        return 1
    finally:
        servers.close()
        link.close()
    print("ok: " + args.case)
    return 0


if __name__ == "__main__":
    sys.exit(main())
