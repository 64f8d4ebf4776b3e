#!/bin/sh
# Builds the project for release and runs every benchmark in one go, then
# writes bench/REPORT.md: each figure beside its goal and the floor or peer
# it is set against, measured in the same run.
#
#   bench/run_all.sh [--build DIR] [--soak SECONDS] [--idle SECONDS] [--no-build]
#
# DIR defaults to build/release.  The soak runs 60 s here (its own default is
# 10 minutes: give --soak 600 for the full length).  The whole run takes
# about 5 to 8 minutes with the defaults.  The soak with restarts of the peer
# and the link (bench/soak/restarts.py, 10 minutes) is not part of it: run
# that on its own.
set -eu
cd "$(dirname "$0")/.."
build=build/release
soak=60
idle=30
do_build=1
while [ $# -gt 0 ]; do
    case $1 in
        --build) build=$2; shift 2 ;;
        --soak) soak=$2; shift 2 ;;
        --idle) idle=$2; shift 2 ;;
        --no-build) do_build=0; shift ;;
        *) echo "usage: bench/run_all.sh [--build DIR] [--soak SECONDS] [--idle SECONDS] [--no-build]" >&2
           exit 2 ;;
    esac
done

if [ $do_build = 1 ]; then
    # The project's own build type (optimised, with line tables), so that a
    # build directory shared with the tests keeps the line tables they read.
    cmake -S . -B "$build" -G Ninja >/dev/null
    ninja -C "$build" >/dev/null
fi
out=$(mktemp -d)
trap 'tmux -S "$out/sock" kill-server 2>/dev/null || true; rm -rf "$out"' EXIT
wirebar=$build/wirebar
tavsim=$build/tools/tavsim/tavsim
remotebbs=$build/tools/remotebbs/remotebbs
started=$(date +%s)

step() { echo "== $1" >&2; }

step "memory floor (a C++ program that starts ncursesw)"
tmux -S "$out/sock" new-session -d -x 80 -y 25 \
    "'$build/bench/memory/memory_floor' '$out/floor_kb' 1000; touch '$out/floor_done'"
i=0
while [ ! -e "$out/floor_done" ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done
tmux -S "$out/sock" kill-server 2>/dev/null || true

step "idle link beside idle peers, 5 windows of $((idle / 5)) s"
python3 bench/link/idle_cpu.py --wirebar "$wirebar" --tavsim "$tavsim" \
    --floor "$build/bench/link/link_idle_floor" --seconds "$((idle / 5))" --windows 5 \
    > "$out/idle" 2>&1 || true
step "latency both ways at Checking Delay 0, 1 and 5"
python3 bench/link/latency.py --wirebar "$wirebar" --tavsim "$tavsim" \
    > "$out/latency" 2>&1 || true
step "overload: callers saying more than the line carries"
python3 bench/link/overload.py --wirebar "$wirebar" --tavsim "$tavsim" \
    > "$out/overload" 2>&1 || true
step "teleconference exchange"
"$build/bench/tav/tav_bench" > "$out/tav" 2>&1 || true
step "broadcast of lines from the line"
"$build/bench/link/link_broadcast_bench" > "$out/broadcast" 2>/dev/null || true
step "serial layer"
"$build/bench/serial/serial_bench" > "$out/serial" 2>&1 || true
step "serial layer over tls: and ssh:"
"$build/bench/serial/secure_bench" > "$out/secure" 2>&1 || true
step "idle link over tcp:, tls: and ssh:, 5 windows of $((idle / 5)) s each"
python3 bench/serial/secure_idle.py --wirebar "$wirebar" --tavsim "$tavsim" \
    --seconds "$((idle / 5))" --windows 5 \
    > "$out/secure_idle" 2>&1 || true
step "ten teleconferences on one IRC network of two linked ngircd servers"
if command -v ngircd >/dev/null 2>&1 || [ -x /usr/sbin/ngircd ]; then
    python3 bench/irc/irc_network.py --wirebar "$wirebar" --tavsim "$tavsim" \
        > "$out/irc" 2>&1 || true
fi
step "show-and-send"
sh bench/console/run_in_tmux.sh "$build" 200000 > "$out/console" 2>&1 || true
step "concurrency tests and the inbox race"
ctest --test-dir "$build" -R 'concurrency|Concurrency|faults.link.inbox_race' \
    --output-on-failure > "$out/concurrency" 2>&1 || true
step "soak, $soak s"
python3 bench/soak/soak.py --seconds "$soak" --wirebar "$wirebar" --tavsim "$tavsim" \
    --remotebbs "$remotebbs" > "$out/soak" 2>&1 || true
elapsed=$(( $(date +%s) - started ))

python3 - "$out" "$elapsed" "$soak" > bench/REPORT.md <<'EOF'
import os, re, subprocess, sys

out, elapsed, soak = sys.argv[1], int(sys.argv[2]), sys.argv[3]


def text(name):
    try:
        with open(os.path.join(out, name)) as f:
            return f.read()
    except OSError:
        return ""


def num(pattern, name, group=1):
    m = re.search(pattern, text(name))
    return float(m.group(group)) if m else None


rows = []


def row(figure, value, goal, against, ratio, met):
    verdict = "n/a" if met is None else ("met" if met else "**missed**")
    rows.append("| %s | %s | %s | %s | %s | %s |" % (figure, value, goal, against, ratio, verdict))


def fmt(v, pattern="%.2f"):
    return "not measured" if v is None else pattern % v


def ratio_row(figure, value, goal, against, r, low, high, met):
    row(figure, value, goal, against, "%.2f (%.2f to %.2f)" % (r, low, high), met)


idle = text("idle")
link_idle = re.search(r"^wirebar:\s+(\d+) ns/s \((\d+) to (\d+)\) = ([\d.]+)% of one core, "
                      r"([\d.]+) wake-ups/s \(([\d.]+) to ([\d.]+)\)", idle, re.M)
floor_idle = re.search(r"^floor:\s+(\d+) ns/s \((\d+) to (\d+)\)", idle, re.M)
idle_ratio = re.search(r"against the floor: ([\d.]+) x \(([\d.]+) to ([\d.]+)\)", idle)
if link_idle and floor_idle and idle_ratio:
    r, lo, hi = (float(x) for x in idle_ratio.groups())
    ratio_row("idle link, processor (schedstat, Checking Delay 1)",
              "%s ns/s (%s to %s), %s%% of one core" % (link_idle.group(1), link_idle.group(2),
                                                         link_idle.group(3), link_idle.group(4)),
              "<= 1.5 x floor", "bare loop of the Checking Delay poll's file operations: "
              "%s ns/s (%s to %s)" % floor_idle.groups(), r, lo, hi, r <= 1.5)
    woke = float(link_idle.group(5))
    row("idle link, wake-ups a second (Checking Delay 1)",
        "%.2f (%s to %s)" % (woke, link_idle.group(6), link_idle.group(7)),
        "<= 1 per Checking Delay", "", "", woke <= 1.0)
else:
    row("idle link, processor", "not measured", "<= 1.5 x floor", "", "", None)
for peer in ("picocom", "tio", "socat"):
    m = re.search(r"^%s:\s+(\d+) ns/s \((\d+) to (\d+)\) = ([\d.]+)%% of one core, "
                  r"([\d.]+) wake-ups/s" % peer, idle, re.M)
    row("idle %s on a pseudo-terminal (peer, same windows)" % peer,
        "not installed" if not m else "%s ns/s (%s to %s), %s wake-ups/s"
        % (m.group(1), m.group(2), m.group(3), m.group(5)), "", "the link above", "", None)

floor_kb = num(r"(\d+)", "floor_kb")
link_kb = num(r"VmHWM\): (\d+) KiB", "soak")
ratio = None if not floor_kb or not link_kb else link_kb / floor_kb
row("peak resident memory of a running link (VmHWM, under the soak's traffic)",
    fmt(link_kb, "%.0f KiB"), "<= 1.3 x floor",
    "minimal C++ program starting ncursesw: %s" % fmt(floor_kb, "%.0f KiB"),
    fmt(ratio, "%.2f"), None if ratio is None else ratio <= 1.3)

# The rows of the programs that alternate a figure and its floor in rounds
# (bench/rounds.h).
for name, program in (("tav", "tav_bench"), ("broadcast", "broadcast_bench")):
    found = False
    for m in re.finditer(r"^(?P<label>.+?)\s+median\s+(?P<t>\d+) ns\s+(?P<floor_name>[\w-]+)\s+"
                         r"(?P<f>\d+) ns\s+ratio (?P<r>[\d.]+) \((?P<lo>[\d.]+)-(?P<hi>[\d.]+), "
                         r"(?P<n>\d+) rounds\)\s+goal (?P<goal>.+?)\s+(?P<verdict>met|missed|-)$",
                         text(name), re.M):
        found = True
        goal = m.group("goal").strip()
        met = None if m.group("verdict") == "-" else m.group("verdict") == "met"
        row("%s (%s)" % (m.group("label").strip(), program), "%s ns" % m.group("t"),
            "-" if goal == "-" else "ratio " + goal,
            "%s: %s ns, %s rounds alternating" % (m.group("floor_name"), m.group("f"), m.group("n")),
            "%s (%s to %s)" % (m.group("r"), m.group("lo"), m.group("hi")), met)
    if not found:
        row(program, "not measured", "", "", "", None)

for m in re.finditer(r"^(?P<label>.+?), Checking Delay (?P<d>\d+), (?P<n>\d+) samples: "
                     r"median (?P<med>[\d.]+) ms, 90th (?P<p90>[\d.]+) ms, worst (?P<worst>[\d.]+) ms",
                     text("latency"), re.M):
    med, worst = float(m.group("med")), float(m.group("worst"))
    row("%s, Checking Delay %s (latency.py, %s samples)" % (m.group("label"), m.group("d"),
                                                            m.group("n")),
        "median %.2f ms, worst %.2f ms" % (med, worst), "median < 5 ms, worst < 20 ms",
        "judged on the worst case", "%.2f of 20 ms" % (worst / 20), worst < 20 and med < 5)

for m in re.finditer(r"^overload (?P<rate>\d+) lines/s .*?median (?P<med>[\d.]+) ms, worst "
                     r"(?P<worst>[\d.]+) ms \((?P<n>\d+) lines, (?P<lost>\d+) lost\); operator key "
                     r"median (?P<kmed>-?[\d.]+) ms, worst (?P<kworst>-?[\d.]+) ms; caller lines "
                     r"(?P<posted>\d+) posted, (?P<seen>\d+) on the line, (?P<order>[^;]+); drain of "
                     r"the backlog left, (?P<bytes>\d+) bytes in (?P<s>[-\d.]+) s against "
                     r"(?P<ideal>[\d.]+) s \(ratio (?P<ratio>[\w.]+)\)", text("overload"), re.M):
    med, worst = float(m.group("med")), float(m.group("worst"))
    kworst = float(m.group("kworst"))
    row("overload %s lines/s: a remote line to a caller's node (overload.py)" % m.group("rate"),
        "median %s ms, worst %s ms (%s lines)" % (m.group("med"), m.group("worst"), m.group("n")),
        "median < 50 ms, worst < 300 ms", "judged on the worst case",
        "%.2f of 300 ms" % (worst / 300), med < 50 and worst < 300 and m.group("lost") == "0")
    row("overload %s lines/s: an operator key (overload.py)" % m.group("rate"),
        "worst %s ms" % m.group("kworst"), "< 500 ms", "", "", 0 <= kworst < 500)
    once = m.group("order") == "once each and in order"
    row("overload %s lines/s: caller lines on the line (overload.py)" % m.group("rate"),
        "%s of %s, %s" % (m.group("seen"), m.group("posted"), m.group("order")),
        "every line once, in order", "", "", once)
    if int(m.group("bytes")) > 0:
        ratio = float(m.group("ratio"))
        row("overload %s lines/s: drain of the backlog (overload.py)" % m.group("rate"),
            "%s bytes in %s s" % (m.group("bytes"), m.group("s")), "<= 1.1 x floor",
            "characters x Sending Delay: %s s" % m.group("ideal"), "%.3f" % ratio, ratio <= 1.1)

for m in re.finditer(r"^stop during a backlog of (?P<n>\d+) lines .*?ended in (?P<s>[\d.]+) s, exit "
                     r"code (?P<code>\d+), goodbye on the line: (?P<bye>\w+), node released: "
                     r"(?P<freed>\w+); (?P<sent>\d+) lines on the line, (?P<left>\d+) left in the "
                     r"slot table, (?P<lost>\d+) lost", text("overload"), re.M):
    took = float(m.group("s"))
    row("SIGTERM in a backlog of %s lines (overload.py)" % m.group("n"),
        "ended in %s s, goodbye %s, node released %s; %s sent, %s left in the slot table, %s lost"
        % (m.group("s"), m.group("bye"), m.group("freed"), m.group("sent"), m.group("left"),
           m.group("lost")),
        "in order, before the 5 s bound", "", "",
        took < 5 and m.group("bye") == "yes" and m.group("freed") == "yes")

for m in re.finditer(r"^(?P<label>(?:receive|send), .+?)\s+(?P<v>[\d.]+) MB/s \((?P<lo>[\d.]+) to "
                     r"(?P<hi>[\d.]+)\), floor\s+(?P<f>[\d.]+) MB/s \((?P<flo>[\d.]+) to "
                     r"(?P<fhi>[\d.]+)\), ratio (?P<r>[\d.]+) \((?P<rlo>[\d.]+) to (?P<rhi>[\d.]+)\), "
                     r"lost (?P<lost>\d+) bytes", text("serial"), re.M):
    v = float(m.group("v"))
    row("serial %s (serial_bench)" % m.group("label"),
        "%s MB/s (%s to %s), %s bytes lost" % (m.group("v"), m.group("lo"), m.group("hi"),
                                               m.group("lost")),
        ">= 1 MB/s", "bare loopback socket, alternating: %s MB/s (%s to %s)"
        % (m.group("f"), m.group("flo"), m.group("fhi")),
        "%s (%s to %s)" % (m.group("r"), m.group("rlo"), m.group("rhi")), v >= 1.0)

for kind in ("tcp", "tls", "ssh"):
    for label, pattern in (("receive", r"receive, data_ready \+ receive_char, %s\s+([\d.]+) MB/s"),
                           ("send", r"send, send_string pause 0, %s\s+([\d.]+) MB/s")):
        v = num(pattern % kind, "secure")
        row("serial %s, %s: against socat/sshd (secure_bench)" % (label, kind),
            fmt(v, "%.1f MB/s"), ">= 1 MB/s", "1 MB/s", fmt(v, "%.1f"),
            None if v is None else v >= 1.0)
    v = num(r"set-up, init_port, %s\s+([\d.]+) ms" % kind, "secure")
    row("connection set-up, %s: (secure_bench)" % kind, fmt(v, "%.1f ms"), "", "", "", None)
    m = re.search(r"^idle link over %s:\s+(\d+) ns/s \((\d+) to (\d+)\) = ([\d.]+)%% of one core, "
                  r"([\d.]+) wake-ups/s" % kind, text("secure_idle"), re.M)
    v = None if not m else float(m.group(4))
    row("idle link over %s:, processor (schedstat, secure_idle.py)" % kind,
        "not measured" if not m else "%s ns/s (%s to %s), %s%% of one core, %s wake-ups/s"
        % (m.group(1), m.group(2), m.group(3), m.group(4), m.group(5)),
        "< 0.2% of one core", "one core", fmt(None if v is None else v / 0.2, "%.3f of the goal"),
        None if v is None else v < 0.2)

irc = text("irc")
m = re.search(r"median (\d+) ms, worst (\d+) ms \((\d+) arrivals\)", irc)
row("irc: ten teleconferences, two linked ngircd servers: a caller's post to the record at "
    "the other nine (irc_network.py)",
    "not measured" if not m else "median %s ms, worst %s ms (%s arrivals)" % m.groups(),
    "", "", "", None)
m = re.search(r"rate: (\d+) lines in ([\d.]+) s, ([\d.]+) lines/s .*?send ([\d.]+) lines/s", irc)
row("irc: lines a second the network carries, every caller posting at once (irc_network.py)",
    "not measured" if not m else "%s lines/s (%s lines in %s s)" % (m.group(3), m.group(1),
                                                                  m.group(2)),
    "", "the flood limit of the ten links (flood=5/350): %s lines/s" % (m.group(4) if m else "-"),
    "" if not m else "%.2f" % (float(m.group(3)) / float(m.group(4))), None)
m = re.search(r"cpu per line handled: median ([\d.]+) ms, most ([\d.]+) ms", irc)
row("irc: processor time of each Wirebar per line it handled (schedstat, irc_network.py)",
    "not measured" if not m else "median %s ms, most %s ms" % m.groups(), "", "", "", None)

console = text("console")
cat_rates = [float(x) for x in re.findall(r"cat of the same lines: (\d+) lines/s", console)]
for label, pattern in (("show only (send false)", r"send false:\s+(\d+) lines/s"),
                       ("show and send (send true)", r"send true:\s+(\d+) lines/s")):
    rates = [float(x) for x in re.findall(pattern, console)]
    if rates and cat_rates:
        v = sorted(rates)[len(rates) // 2]
        c = sorted(cat_rates)[len(cat_rates) // 2]
        ratios = sorted(a / b for a, b in zip(rates, cat_rates))
        row("show-and-send, %s, 80 x 25 tmux pane" % label,
            "%.0f lines/s (%.0f to %.0f)" % (v, min(rates), max(rates)), ">= 20,000 lines/s",
            "cat of the same lines into the same pane, alternating: %.0f lines/s (%.0f to %.0f)"
            % (c, min(cat_rates), max(cat_rates)),
            "%.2f (%.2f to %.2f)" % (ratios[len(ratios) // 2], ratios[0], ratios[-1]), v >= 20000)
    else:
        row("show-and-send, %s" % label, "not measured", ">= 20,000 lines/s", "", "", None)

conc = text("concurrency")
m = re.search(r"(\d+)% tests passed, (\d+) tests failed out of (\d+)", conc)
failed = [l.split("-", 1)[1].strip() for l in conc.splitlines() if re.match(r"\s*\d+ - ", l)]
row("concurrency tests (tav concurrency, inbox race)",
    "not run" if not m else "%s of %s passed" % (int(m.group(3)) - int(m.group(2)), m.group(3))
    + ("" if not failed else "; failed: " + ", ".join(failed)),
    "no message lost or duplicated", "", "", None if not m else m.group(2) == "0")

s = text("soak")
out_m = re.search(r"(\d+) lines said by callers, (\d+) reached the remote", s)
in_m = re.search(r"(\d+) lines said by the remote, (\d+) reached Bob \((\d+) lost, (\d+) extra\)", s)
row("soak %s s: teleconference to remote" % soak,
    "not measured" if not out_m else "%s of %s lines" % (out_m.group(2), out_m.group(1)),
    "none lost or duplicated", "lines said by the callers", "",
    None if not out_m else out_m.group(1) == out_m.group(2))
row("soak %s s: remote to teleconference" % soak,
    "not measured" if not in_m else "%s of %s lines (%s lost, %s extra)" % (in_m.group(2), in_m.group(1), in_m.group(3), in_m.group(4)),
    "none lost or duplicated", "lines said by the remote", "",
    None if not in_m else in_m.group(3) == "0" and in_m.group(4) == "0")
v = re.search(r"verdict: (resident memory .*)", s)
row("soak %s s: resident memory and descriptors" % soak, "not measured" if not v else v.group(1),
    "flat", "", "", None if not v else "GROWING" not in v.group(1))

cpu = ""
try:
    with open("/proc/cpuinfo") as f:
        cpu = next(l.split(":", 1)[1].strip() for l in f if l.startswith("model name"))
except (OSError, StopIteration):
    pass
commit = subprocess.run(["git", "rev-parse", "--short", "HEAD"], capture_output=True,
                        text=True).stdout.strip()
load = open("/proc/loadavg").read().split()[:3]

print("# Benchmark report\n")
print("Written by `bench/run_all.sh` (release build, commit %s) in %d s on %s, %d processors, "
      "load average %s at the end.  Every floor and peer is measured in the same run as "
      "the figure it is set against.\n" % (commit, elapsed, cpu or "this machine",
                                           os.cpu_count(), " ".join(load)))
print("| Figure | Measured | Goal | Floor or peer | Ratio | Verdict |")
print("|---|---|---|---|---|---|")
print("\n".join(rows))
# What limits a figure that misses its goal, as found when it was first
# measured (strace -c of the benchmark against its floor).
LIMITS = {
    "line from the line": "per caller, the slot lock's fcntl call and the regular-file check "
        "(an fstat) of each of the three opens, which the plain floor does not make, and "
        "showing the line in the message window; the row against the floor with the lock "
        "takes the lock out of the gap.",
    "serial send, send_char": "one send system call a character, as the bare socket floor "
        "beside it that writes one byte at a time shows; the link sends its lines with "
        "send_string, so only a caller that sends a character at a time meets it.",
}
notes = []
for r in rows:
    if "**missed**" in r:
        figure = r.split("|")[1].strip()
        for key, why in LIMITS.items():
            if figure.startswith(key):
                notes.append("- %s: %s" % (figure, why))
if notes:
    print("\n## What limits the misses\n")
    print("\n".join(notes))
print("\n## Waits that are behaviour, not cost\n")
print("Where Wirebar is slower than a peer such as picocom, tio or socat, these waits of the "
      "program's own are the reason, and they stay: the 900 ms pause after the node is "
      "claimed and the port opened, the 100 ms pause before the Activated line, the Sending "
      "Delay after every character sent (0 to 15 ms, 6 ms as shipped; the latency and "
      "serial figures set it to 0), the second's pause before the screen is cleared at the "
      "end, and the Checking Delay itself where the host gives no change notice (a network "
      "file system), when a caller's post waits for the next poll.")
print("\n## Raw output\n")
for name in ("floor_kb", "idle", "latency", "overload", "tav", "broadcast", "serial", "secure", "secure_idle",
             "irc", "console", "soak"):
    body = text(name)
    print("### %s\n\n```\n%s\n```\n" % (name, body.strip()))
EOF
cat bench/REPORT.md | sed -n '1,40p' | grep '^|' >&2 || true
