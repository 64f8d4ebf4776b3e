"""Real TLS and SSH peers on loopback for the end-to-end tests and the
benchmarks: socat's TLS listener (bridging what it decrypts to a plain peer),
OpenSSH's sshd with the remote BBS stand-in or a command, and the
certificates and keys they use, made for the run by the scripts beside the
serial tests.  Also starting the link's pane on a line value of one's own."""

import fcntl
import os
import socket
import subprocess

from link_harness import LINK_NAME, Children, Pane, check, wait_until

SERIAL_TESTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "serial")


def wait_listening(port):
    def up():
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return True
        except OSError:
            return False
    wait_until(up, "a server on port %d" % port)


def start_link(link, com1, env=""):
    """Starts wirebar on the case's work directory with WIREBAR_COM1=com1."""
    link.status_file = os.path.join(link.folder, "exit_status")
    command = ("env -u COMSPEC SHELL=/bin/sh %s WIREBAR_COM1='%s' %s 1 %s %s; echo $? > %s"
               % (env, com1, link.binary, LINK_NAME, link.work.path, link.status_file))
    link.pane = Pane(link.folder, command, link.status_file)


def screen_text(link):
    """Everything the pane showed, wrapped lines joined, blanks squeezed."""
    return " ".join(link.pane.tmux("capture-pane", "-p", "-J", "-S", "-2000", "-t", "e2e").split())


def expect_refused(link, *texts):
    """A server that cannot be verified: the line gives up at once, the
    link ends in order with exit code 7 (only the sysop can mend it), and
    the reason is shown."""
    check(link.pane.wait_for_exit() == 7, "wirebar exits with code 7")
    screen = screen_text(link)
    check("Giving up: " in screen and "Redialling" not in screen,
          "the line gives up without redialling: %s" % screen[-400:])
    for text in texts:
        check(text in screen, "the reason holds %r: %s" % (text, screen[-400:]))
    check(link.work.in_use(1) == 0, "the node is given back")


class Servers(Children):
    """The processes a case starts, stopped in reverse order at its end."""

    def __init__(self, folder):
        super().__init__()
        self.folder = folder
        self.pki = os.path.join(folder, "pki")
        self.lock = None

    def close(self):
        super().close()
        if self.lock is not None:
            self.lock.close()

    def make_pki(self):
        subprocess.run([os.path.join(SERIAL_TESTS, "make_test_pki.sh"), self.pki], check=True,
                       timeout=60)

    def file(self, name):
        return os.path.join(self.pki, name)

    def tls_server(self, port, name, target_port):
        """socat's TLS listener presenting name.pem, passing what it decrypts
        to the plain peer on target_port."""
        p = self.start(["socat", "-lf", "/dev/null",
                        "OPENSSL-LISTEN:%d,bind=127.0.0.1,reuseaddr,fork,cert=%s,key=%s,verify=0"
                        % (port, self.file(name + ".pem"), self.file(name + ".key")),
                        "TCP:127.0.0.1:%d" % target_port])
        wait_listening(port)
        return p

    def sshd(self, port, command, *config):
        """OpenSSH's sshd on loopback; one at a time on the machine (its
        password check keeps shared state)."""
        self.lock = open(os.path.join("/tmp", "wirebar-test-sshd.lock"), "a")
        fcntl.flock(self.lock, fcntl.LOCK_EX)
        self.ssh_dir = os.path.join(self.folder, "sshd")
        p = self.start([os.path.join(SERIAL_TESTS, "test_sshd.sh"), self.ssh_dir, str(port),
                        command] + list(config), stdout=subprocess.DEVNULL)
        wait_listening(port)
        return p


def have(*programs):
    return all(subprocess.run(["sh", "-c", "command -v " + p], capture_output=True).returncode == 0
               for p in programs)
