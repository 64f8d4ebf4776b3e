#!/bin/sh
# Builds the project for release and runs every benchmark in one go, then
# writes bench/REPORT.md: each figure beside its goal and the floor or peer
# it is set against, measured in the same run.
#
#   bench/run_all.sh [--build DIR] [--soak SECONDS] [--idle SECONDS] [--no-build]
#
# DIR defaults to build/release.  The soak runs 60 s here (its own default is
# 10 minutes: give --soak 600 for the full length).  The whole run takes
# about 5 to 8 minutes with the defaults.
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

step "idle link, $idle s"
python3 bench/link/idle_cpu.py --wirebar "$wirebar" --tavsim "$tavsim" --seconds "$idle" \
    > "$out/idle" 2>&1 || true
step "post latency"
python3 bench/link/post_latency.py --wirebar "$wirebar" --tavsim "$tavsim" \
    > "$out/latency" 2>&1 || true
step "teleconference exchange"
"$build/bench/tav/tav_bench" > "$out/tav" 2>&1 || true
step "broadcast of lines from the line"
"$build/bench/link/link_broadcast_bench" > "$out/broadcast" 2>/dev/null || true
step "serial layer"
"$build/bench/serial/serial_bench" > "$out/serial" 2>&1 || true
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


idle = num(r"Give Time Slices on\s*:.*= ([\d.]+)% of one core", "idle")
row("idle link, processor", fmt(idle, "%.3f%% of one core"), "< 0.2% of one core",
    "one core", fmt(None if idle is None else idle / 0.2, "%.2f of the goal"),
    None if idle is None else idle < 0.2)

floor_kb = num(r"(\d+)", "floor_kb")
link_kb = num(r"VmHWM\): (\d+) KiB", "soak")
ratio = None if not floor_kb or not link_kb else link_kb / floor_kb
row("peak resident memory of a running link (VmHWM, under the soak's traffic)",
    fmt(link_kb, "%.0f KiB"), "<= 1.3 x floor",
    "minimal C++ program starting ncursesw: %s" % fmt(floor_kb, "%.0f KiB"),
    fmt(ratio, "%.2f"), None if ratio is None else ratio <= 1.3)

for label, key in (("post_message", "post_message"), ("broadcast to 254 nodes", "broadcast"),
                   ("fetch of 16 slots", "fetch")):
    m = re.search(r"^%s.*?(\d+) ns\s+floor\s+(\d+) ns\s+ratio ([\d.]+)\s+\(floor with lock\s+(\d+) ns, ratio ([\d.]+)\)"
                  % re.escape(key), text("tav"), re.M)
    if m:
        t, f, r, fl, rl = m.groups()
        # The floor is the file exchange's own calls; the slot lock is
        # Wirebar's addition, so the plain floor decides.
        row("%s (tav_bench)" % label, "%s ns" % t, "<= 1.2 x floor",
            "the same system calls alone: %s ns (with the slot lock: %s ns)" % (f, fl),
            "%s (%s against the floor with the lock)" % (r, rl), float(r) <= 1.2)
    else:
        row("%s (tav_bench)" % label, "not measured", "<= 1.2 x floor", "", "", None)

line = num(r"BM_line_from_the_line\s+([\d.]+) us", "broadcast")
floor = num(r"BM_file_operation_floor\s+([\d.]+) us", "broadcast")
locked = num(r"BM_file_operation_floor_with_lock\s+([\d.]+) us", "broadcast")
r = None if not line or not floor else line / floor
rl = None if not line or not locked else line / locked
row("line from the line, broadcast to 30 callers and shown (broadcast_bench)",
    fmt(line, "%.0f us"), "<= 1.2 x floor",
    "the same file operations alone: %s (with the slot lock: %s)"
    % (fmt(floor, "%.0f us"), fmt(locked, "%.0f us")),
    "%s (%s against the floor with the lock)" % (fmt(r), fmt(rl)), None if r is None else r <= 1.2)

lat = re.search(r"median ([\d.]+) ms.*?(?:max|maximum|worst)\D*([\d.]+) ms", text("latency"))
med = num(r"median ([\d.]+) ms", "latency")
row("caller's post to the first byte on the line, Checking Delay 0 (post_latency)",
    fmt(med, "median %.1f ms") + ("" if not lat else ", worst %s ms" % lat.group(2)),
    "within one tick, 55 ms", "one tick of 1/18.2 s", fmt(None if med is None else med / 54.9),
    None if med is None else med <= 54.9)

for label, pattern in (("serial receive, tcp", r"receive, data_ready \+ receive_char, tcp\s+([\d.]+) MB/s"),
                       ("serial receive, telnet", r"receive, data_ready \+ receive_char, telnet\s+([\d.]+) MB/s"),
                       ("serial send, send_string, tcp", r"send, send_string pause 0\s+tcp\s+x\s+([\d.]+) MB/s"),
                       ("serial send, send_string, telnet", r"send, send_string pause 0\s+telnet x\s+([\d.]+) MB/s"),
                       ("serial send, send_string, telnet, all IAC", r"telnet IAC\s+([\d.]+) MB/s"),
                       ("serial send, send_char one at a time, tcp", r"send, send_char\s+tcp\s+x\s+([\d.]+) MB/s")):
    v = num(pattern, "serial")
    row(label + " (serial_bench)", fmt(v, "%.1f MB/s"), ">= 1 MB/s", "1 MB/s",
        fmt(v, "%.1f"), None if v is None else v >= 1.0)

for label, pattern in (("show only (send false)", r"send false:\s+(\d+) lines/s"),
                       ("show and send (send true)", r"send true:\s+(\d+) lines/s")):
    v = num(pattern, "console")
    row("show-and-send, %s, 80 x 25 tmux pane" % label, fmt(v, "%.0f lines/s"),
        ">= 20,000 lines/s", "20,000 lines/s", fmt(None if v is None else v / 20000, "%.1f x the goal"),
        None if v is None else v >= 20000)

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
    "fetch of 16 slots": "the slot lock Wirebar takes around each slot (two fcntl calls a "
        "slot), which the plain floor does not make, and the end-of-file test after every "
        "slot byte; the figure also swings between runs here (from 1.3 to 1.9 against the "
        "plain floor), so run tav_bench alone before reading much into one run.",
    "line from the line": "the slot lock's fcntl calls, which the plain floor does not make, "
        "and showing the line in the message window; compare the ratio against the floor "
        "with the lock.",
    "serial send, send_char": "one send system call a character; the link sends its lines "
        "with send_string, so only a caller that sends a character at a time meets it.",
    "concurrency tests": "faults.link.inbox_race: a post that lands in a slot the inbox walk "
        "has already passed waits there for the next post, because the walk clears the "
        "change flag only after it has walked the table.",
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
print("\n## Raw output\n")
for name in ("floor_kb", "idle", "latency", "tav", "broadcast", "serial", "console", "soak"):
    body = text(name)
    if name == "broadcast":
        body = "\n".join(l for l in body.splitlines() if l.startswith(("BM_", "Benchmark")))
    print("### %s\n\n```\n%s\n```\n" % (name, body.strip()))
EOF
cat bench/REPORT.md | sed -n '1,40p' | grep '^|' >&2 || true
