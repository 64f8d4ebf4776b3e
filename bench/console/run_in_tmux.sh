#!/bin/sh
# Runs the show-and-send benchmark inside an 80 x 25 tmux pane (a real
# terminal emulator reading the output) and, in the same pane, `cat` of the
# same lines, the two alternating three times; prints the benchmark's
# figures and the time of each cat.
#   bench/console/run_in_tmux.sh BUILD_DIR [LINES]
set -e
build=${1:?build directory}
lines=${2:-200000}
bench="$build/bench/console/console_show_bench"
work=$(mktemp -d)
trap 'tmux -S "$work/sock" kill-server 2>/dev/null; rm -rf "$work"' EXIT
"$bench" --lines "$work/lines" "$lines"
printf 'set -g default-terminal tmux-256color\nset -g status off\n' > "$work/conf"
round='env LANG=C.UTF-8 '"'$bench'"' --here '"$lines"' 2>> '"'$work/out'"';
s=$(date +%s%N); cat '"'$work/lines'"'; e=$(date +%s%N);
echo "cat of the same lines: $(( '"$lines"' * 1000000000 / (e - s) )) lines/s" >> '"'$work/out'"';'
tmux -S "$work/sock" -f "$work/conf" new-session -d -x 80 -y 25 \
    "$round $round $round touch '$work/done'"
i=0
while [ ! -e "$work/done" ] && [ $i -lt 1800 ]; do sleep 0.1; i=$((i + 1)); done
cat "$work/out"
