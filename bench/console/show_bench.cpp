// Show-and-send throughput with the screen attached to a terminal, and the
// bytes the renderer writes to the terminal during the flood.
//
//   show_bench [LINES]          into a pseudo-terminal drained by a reader
//   show_bench --here [LINES]   into this terminal (run it in a tmux pane);
//                               the figures go to standard error
//   show_bench --lines FILE [LINES]
//                               writes the same lines, one a line, to FILE,
//                               for `cat` to show in the same pane
//
// Lines are 20 to 68 characters of text with a colour sequence now and
// then, shown with the tag "Brod" (send false) and then with send true on the
// in-memory line with no Sending Delay.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/link_screen.h"
#include "console/terminal.h"
#include "link/outgoing.h"
#include "platform/config_block.h"
#include "platform/settings.h"
#include "line/memory_line.h"
#include "line/port.h"
#include "support/pty_terminal.h"

namespace {

std::vector<Text> make_lines(int count) {
    std::vector<Text> lines;
    unsigned seed = 7;
    for (int i = 0; i < count; ++i) {
        seed = seed * 1103515245 + 12345;
        std::string line = (i % 10 == 0) ? "\x1b[1;3" + std::to_string(seed % 8) + "m" : "";
        line += "[From Caller" + std::to_string(i % 40) + ": ";
        std::size_t length = 20 + (seed >> 8) % 49;
        while (line.size() < length) line += static_cast<char>('a' + (seed >> (line.size() % 16)) % 26);
        line += "]";
        lines.emplace_back(line);
    }
    return lines;
}

double run(const std::vector<Text>& lines, bool send) {
    auto start = std::chrono::steady_clock::now();
    for (const Text& line : lines) show_and_send(line, "Brod", send);
    flush_screen();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void prepare_screen() {
    draw_link_screen();
    use_message_window();
    set_attribute(0x0F);
    clear_window();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::strcmp(argv[1], "--lines") == 0) {
        std::FILE* out = std::fopen(argv[2], "wb");
        if (out == nullptr) return 1;
        for (const Text& line : make_lines(argc > 3 ? std::atoi(argv[3]) : 200000))
            std::fprintf(out, "%.*s\n", static_cast<int>(line.length()), line.data());
        return std::fclose(out) == 0 ? 0 : 1;
    }
    bool here = argc > 1 && std::strcmp(argv[1], "--here") == 0;
    int count = argc > (here ? 2 : 1) ? std::atoi(argv[here ? 2 : 1]) : 200000;
    com_port = 1;
    own_node = 4;
    link_name = "Bayside";
    configuration.block.sending_delay = 0;
    memory_line remote;
    use_memory_line(remote);
    init_port(1);
    std::vector<Text> lines = make_lines(count);

    pty_terminal* terminal = here ? nullptr : new pty_terminal(false);
    prepare_screen();
    unsigned long long before = terminal ? terminal->byte_count() : 0;
    double shown = run(lines, false);
    unsigned long long flood_bytes = terminal ? terminal->byte_count() - before : 0;
    double sent = run(lines, true);
    std::size_t sent_bytes = remote.take_sent().size();
    end_screen_mode();
    if (terminal) terminal->detach();

    // In this terminal the screen owns standard output: report on standard
    // error (run_in_tmux.sh sends it to a file).
    std::FILE* report = here ? stderr : stdout;
    std::fprintf(report, "show_and_send, %d lines, screen on %s\n", count,
                here ? "this terminal" : "a pty drained by a reader");
    std::fprintf(report, "  send false: %.0f lines/s (%.3f s)\n", count / shown, shown);
    std::fprintf(report, "  send true:  %.0f lines/s (%.3f s), %zu bytes to the memory line\n",
                count / sent, sent, sent_bytes);
    if (terminal)
        std::fprintf(report, "  terminal output during the send-false flood: %llu bytes, %.0f bytes/s, "
                    "%.1f bytes/line\n",
                    flood_bytes, flood_bytes / shown, double(flood_bytes) / count);
    delete terminal;
    return 0;
}
