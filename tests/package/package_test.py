#!/usr/bin/env python3
"""The Debian package as a sysop gets it.

Builds it with cpack from the build directory, inspects it (dpkg-deb -I and
-c), unpacks it into a scratch root and runs the program from there:
--version, --help, and a link with the settings file of /etc/wirebar (which
the env file there names, and which names the ignore list there) between
a teleconference made by the stand-in and a peer on loopback, and a tls: line
that the TLS and SSH module, found where the package puts it, checks.  lintian must
report no error, the manual page must render without warnings, and the
service template must pass systemd-analyze verify where systemd is installed.
A plain `cmake --install`, with and without --prefix, gets a unit that runs
the program where that install put it and reads the env files it put in
place, and a second install keeps the sysop's changes to them.

    package_test.py --build DIR --tavsim PATH
"""

import argparse
import os
import pwd
import shutil
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from link_harness import CaseFailed, Peer, WorkDirectory, check, run_service, said  # noqa: E402

EXPECTED_FILES = [
    "./usr/bin/wirebar",
    "./usr/share/man/man1/wirebar.1.gz",
    "./usr/lib/systemd/system/wirebar@.service",
    "./usr/lib/sysusers.d/wirebar.conf",
    "./usr/share/doc/wirebar/WIREBAR.DOC",
    "./usr/share/doc/wirebar/README.md",
    "./usr/share/doc/wirebar/copyright",
    "./usr/share/doc/wirebar/changelog.Debian.gz",
    "./usr/share/doc/wirebar/examples/bayside.ini",
    "./usr/share/doc/wirebar/examples/bayside.dontshow",
    "./usr/share/doc/wirebar/examples/bayside.env",
    "./usr/share/doc/wirebar/examples/harbour.env",
    "./usr/share/doc/wirebar/examples/bayside.chat",
    "./usr/share/doc/wirebar/examples/modem.chat",
]
# The sysop's files, which dpkg keeps on upgrade once the sysop changed them.
CONFFILES = ["/etc/wirebar/bayside.env", "/etc/wirebar/bayside.ini",
             "/etc/wirebar/bayside.dontshow"]
# What dpkg-shlibdeps must have found from the libraries the program and its
# TLS and SSH module link (GnuTLS and libssh only through the module), and
# procps for the unit's /bin/kill.
EXPECTED_DEPENDS = ["libc6", "libinih1", "libncursesw6", "libtelnet2", "libstdc++6",
                    "libgnutls30", "libssh-4", "procps"]
MODULE = "wirebar-secure.so"


def run(command, **kwargs):
    kwargs.setdefault("capture_output", True)
    kwargs.setdefault("text", True)
    kwargs.setdefault("timeout", 120)
    return subprocess.run(command, **kwargs)


def build_package(build, scratch):
    out = run(["cpack", "-G", "DEB", "--config", os.path.join(build, "CPackConfig.cmake"),
               "-B", scratch], cwd=build)
    check(out.returncode == 0, "cpack builds the package:\n" + out.stdout + out.stderr)
    debs = [f for f in os.listdir(scratch) if f.endswith(".deb")]
    check(len(debs) == 1, "one package is made: %r" % debs)
    return os.path.join(scratch, debs[0])


def inspect(deb):
    info = run(["dpkg-deb", "-I", deb]).stdout
    fields = {}
    for line in info.splitlines():
        if line.startswith(" ") and ":" in line and not line.startswith("  "):
            key, value = line.strip().split(":", 1)
            fields[key] = value.strip()
    check(fields.get("Package") == "wirebar", "the package is wirebar:\n" + info)
    depends = [d.split()[0] for d in fields.get("Depends", "").split(",")]
    for library in EXPECTED_DEPENDS:
        check(library in depends, "Depends names %s: %r" % (library, depends))
    check(fields.get("Maintainer", "").endswith(">"), "a maintainer with an address:\n" + info)
    listing = run(["dpkg-deb", "-c", deb]).stdout
    names = [line.split()[-1] for line in listing.splitlines()]
    for name in EXPECTED_FILES:
        check(name in names, "the package holds %s:\n%s" % (name, listing))
    for name in CONFFILES:
        check("." + name in names, "the package holds %s:\n%s" % (name, listing))
    check(all(n.startswith("./usr/") or n.startswith("./etc/wirebar/") for n in names
              if n not in ("./", "./etc/")),
          "everything lies under /usr, but the sysop's files in /etc/wirebar:\n" + listing)
    conffiles = run(["dpkg-deb", "--info", deb, "conffiles"]).stdout.split()
    check(conffiles == CONFFILES, "the files of /etc/wirebar are conffiles: %r" % conffiles)
    modules = [line.split() for line in listing.splitlines()
               if line.split()[-1].endswith("/wirebar/" + MODULE)]
    check(len(modules) == 1 and modules[0][-1].startswith("./usr/lib/"),
          "the package holds the TLS and SSH module in a folder of its own under "
          "/usr/lib:\n" + listing)
    check(modules[0][0] == "-rw-r--r--", "the module is not executable: %s" % modules[0][0])
    print("ok: dpkg-deb -I and -c")


def run_from_root(root):
    wirebar = os.path.join(root, "usr/bin/wirebar")
    out = run([wirebar, "--version"])
    check(out.returncode == 0 and out.stdout.startswith("Wirebar v1.00b\nwirebar 1.0 "),
          "--version:\n" + out.stdout + out.stderr)
    out = run([wirebar, "--help"])
    check(out.returncode == 0 and "Exit codes:" in out.stdout and "WIREBAR_SETTINGS" in out.stdout,
          "--help:\n" + out.stdout + out.stderr)
    print("ok: --version and --help from the unpacked root")


def sysop_files(root, config_dir="/etc/wirebar"):
    """The sysop's files in config_dir under root fit each other: the env file
    names the settings file beside it, which names the ignore list beside
    it.  Returns the settings file's path under root."""
    folder = os.path.join(root, config_dir.lstrip("/"))
    with open(os.path.join(folder, "bayside.env")) as f:
        env = dict(line.strip().split("=", 1) for line in f
                   if "=" in line and not line.startswith("#"))
    check(env.get("WIREBAR_SETTINGS") == config_dir + "/bayside.ini",
          "the env file names the settings file in %s: %r" % (config_dir, env))
    settings = os.path.join(folder, "bayside.ini")
    with open(settings) as f:
        ignore_lists = [line.split("=", 1)[1].strip() for line in f
                        if line.startswith("ignore_list")]
    check(ignore_lists == ["bayside.dontshow"] and
          os.path.isfile(os.path.join(folder, "bayside.dontshow")),
          "the settings file names the ignore list beside it: %r" % ignore_lists)
    return settings


def link_from_root(root, tavsim, scratch):
    """A link run as a service would run it, with the settings file of
    /etc/wirebar and the ignore list it names."""
    wirebar = os.path.join(root, "usr/bin/wirebar")
    settings = sysop_files(root)
    work = WorkDirectory(tavsim, os.path.join(scratch, "work") + "/", nodes=4)
    work.tav("join", work.path, "3", "Bob")
    peer = Peer()
    env = dict(os.environ, WIREBAR_COM1="tcp:127.0.0.1:%d" % peer.port,
               WIREBAR_SETTINGS=settings)

    def while_up():
        peer.wait_for("[ Wirebar v1.00b Activated ]\r")
        work.tav("say", work.path, "3", "hello from the pub")
        peer.wait_for("[From Bob: hello from the pub]\r")
        peer.send("Type /HELP for a list of commands\r")
        peer.send("hello from afar\r")
        work.wait_for_message(3, said("hello from afar"), "the peer's line")
        peer.send("(TAV:WHO)\r")
        peer.wait_for("[Looking around Harbour Lights BBS you see:]\r")
    try:
        status, log = run_service([wirebar, "1", "Bayside", work.path], env,
                                  os.path.join(scratch, "link.log"), while_up)
    finally:
        peer.close()
    check(status == 0, "the link ends with exit code 0, not %r" % status)
    check(work.in_use(1) == 0, "the link's node is free again")
    check("Wirebar v1.00b ended." in log, "the log ends with the closing line:\n" + log)
    check("could not be found" not in log, "the example ignore list is shipped:\n" + log)
    check(not [m for m in work.messages(3) if "/HELP" in m[3]],
          "a line of the example ignore list is not passed on")
    print("ok: a link from the unpacked root with the settings of /etc/wirebar")


def secure_line_from_root(root, tavsim, scratch, prefix="/usr"):
    """The program in <prefix>/bin finds its TLS and SSH module where this
    install put it: the module, not the program, reads a tls: line's CA file
    and refuses the one that is missing."""
    wirebar = os.path.join(root, prefix.lstrip("/"), "bin/wirebar")
    work = WorkDirectory(tavsim, tempfile.mkdtemp(dir=scratch, prefix="secure-work-") + "/",
                         nodes=2)
    missing = os.path.join(scratch, "no-such-ca.pem")
    out = run([wirebar, "1", "Bayside", work.path], stdin=subprocess.DEVNULL,
              env=dict(os.environ, WIREBAR_COM1="tls:127.0.0.1:1,ca=" + missing))
    check(out.returncode == 7 and "cannot read the CA file " + missing in out.stderr,
          "the module under %s checks the tls: line:\n%s%s" % (prefix, out.stdout, out.stderr))
    check(work.in_use(1) == 0, "the refused line claimed no node")
    print("ok: the TLS and SSH module under %s" % prefix)


def check_user_setup(deb, root, scratch):
    """The maintainer script parses, and the user it makes is one
    systemd-sysusers can make (shown, not made: --dry-run)."""
    control = os.path.join(scratch, "control")
    check(run(["dpkg-deb", "-e", deb, control]).returncode == 0, "the control files unpack")
    out = run(["sh", "-n", os.path.join(control, "postinst")])
    check(out.returncode == 0, "postinst is a sound shell script:\n" + out.stderr)
    sysusers = shutil.which("systemd-sysusers")
    if sysusers is None:
        print("skipped: systemd-sysusers --dry-run (systemd is not installed)")
        return
    out = run([sysusers, "--dry-run", os.path.join(root, "usr/lib/sysusers.d/wirebar.conf")])
    try:
        pwd.getpwnam("wirebar")
        exists = True  # made before: nothing to say about it
    except KeyError:
        exists = False
    check(out.returncode == 0 and (exists or "user 'wirebar'" in out.stdout + out.stderr),
          "systemd-sysusers reads the user's entry:\n" + out.stdout + out.stderr)
    print("ok: postinst and the wirebar user")


def lint(deb):
    lintian = shutil.which("lintian")
    if lintian is None:
        raise CaseFailed("lintian is not installed (scripts/setup.sh installs it)")
    out = run([lintian, deb], timeout=300)
    errors = [line for line in out.stdout.splitlines() if line.startswith("E:")]
    check(not errors and out.returncode == 0, "lintian reports no error:\n" + out.stdout + out.stderr)
    print("ok: lintian (%d other lines)" % len(out.stdout.splitlines()))


def render_manual(root):
    page = os.path.join(root, "usr/share/man/man1/wirebar.1.gz")
    out = run(["man", "--warnings", "-l", page], env=dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8"))
    check(out.returncode == 0 and out.stderr == "", "the manual renders cleanly:\n" + out.stderr)
    for heading in ("SYNOPSIS", "EXIT STATUS", "SIGNALS", "SETTINGS", "FILES", "EXAMPLES"):
        check(heading in out.stdout, "the manual has %s" % heading)
    print("ok: man --warnings -l")


def config_dir_of(prefix):
    return "/etc/wirebar" if prefix == "/usr" else prefix + "/etc/wirebar"


def verify_unit(root, prefix="/usr"):
    """The unit runs the program where this install put it, with the env
    files of the folder it put the sysop's files in, and systemd takes it."""
    unit = os.path.join(root, prefix.lstrip("/"), "lib/systemd/system/wirebar@.service")
    with open(unit) as f:
        lines = f.read().splitlines()
    starts = [line for line in lines if line.startswith("ExecStart=")]
    program = prefix + "/bin/wirebar"
    check(len(starts) == 1 and starts[0].startswith("ExecStart=%s " % program),
          "the unit under %s runs %s: %r" % (prefix, program, starts))
    env_file = "EnvironmentFile=%s/%%i.env" % config_dir_of(prefix)
    check(env_file in lines, "the unit under %s reads %s" % (prefix, env_file))
    check(os.access(os.path.join(root, program.lstrip("/")), os.X_OK),
          "%s is installed" % program)
    analyze = shutil.which("systemd-analyze")
    if analyze is None:
        print("skipped: systemd-analyze verify (systemd is not installed)")
        return
    # The unit's reload runs the base system's /bin/kill (the package depends
    # on procps for it), which the scratch root lacks.
    kill = os.path.join(root, "bin", "kill")
    if not os.path.exists(kill):
        os.makedirs(os.path.dirname(kill), exist_ok=True)
        shutil.copy("/bin/kill", kill)
    out = run([analyze, "verify", "--man=no", "--recursive-errors=no", "--root=" + root, unit])
    check(out.returncode == 0 and out.stdout + out.stderr == "",
          "systemd-analyze verify accepts the unit:\n" + out.stdout + out.stderr)
    print("ok: the unit under %s and systemd-analyze verify" % prefix)


def plain_install(build, tavsim, scratch):
    """`cmake --install` with the build's own prefix (/usr/local unless
    configured otherwise) and with --prefix (the other of /usr and
    /usr/local, where systemd looks for units): the unit and the TLS and SSH
    module follow the program."""
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        configured = [line.split("=", 1)[1].strip() for line in f
                      if line.startswith("CMAKE_INSTALL_PREFIX:")][0]
    other = "/usr" if configured != "/usr" else "/usr/local"
    for n, prefix in enumerate([configured, other]):
        root = os.path.join(scratch, "install%d" % n)
        command = ["cmake", "--install", build]
        if prefix != configured:
            command += ["--prefix", prefix]
        out = run(command, env=dict(os.environ, DESTDIR=root))
        check(out.returncode == 0, "cmake --install to %s:\n%s%s" % (prefix, out.stdout, out.stderr))
        verify_unit(root, prefix)
        settings = sysop_files(root, config_dir_of(prefix))
        secure_line_from_root(root, tavsim, scratch, prefix)
        # Installing again keeps what the sysop changed.
        with open(settings, "a") as f:
            f.write("# the sysop's own line\n")
        out = run(command, env=dict(os.environ, DESTDIR=root))
        with open(settings) as f:
            kept = f.read().endswith("# the sysop's own line\n")
        check(out.returncode == 0 and kept,
              "a second install to %s keeps the sysop's settings file:\n%s%s"
              % (prefix, out.stdout, out.stderr))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--tavsim", required=True)
    args = parser.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    args.build = os.path.abspath(args.build)
    scratch = tempfile.mkdtemp(prefix="wirebar-package-")
    try:
        deb = build_package(args.build, os.path.join(scratch, "package"))
        inspect(deb)
        root = os.path.join(scratch, "root")
        check(run(["dpkg-deb", "-x", deb, root]).returncode == 0, "the package unpacks")
        run_from_root(root)
        link_from_root(root, args.tavsim, scratch)
        secure_line_from_root(root, args.tavsim, scratch)
        render_manual(root)
        verify_unit(root)
        plain_install(args.build, args.tavsim, scratch)
        check_user_setup(deb, root, scratch)
        lint(deb)
    except CaseFailed as e:
        print("FAILED: %s" % e)
        return 1
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print("ok: the package")
    return 0


if __name__ == "__main__":
    sys.exit(main())
