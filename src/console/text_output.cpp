// The console's text output: every byte goes through the screen model, and
// to standard output as well while no full screen has been drawn.
#include <string>

#include "console/console.h"
#include "console/line_output.h"
#include "console/terminal.h"

namespace {

void show_on_host(std::string_view s) {
    if (console_prints_lines()) {
        line_mode_write(s);
    } else {
        flush_screen_if_due();
    }
}

void output(std::string_view s) {
    for (char ch : s) {
        auto c = static_cast<std::uint8_t>(ch);
        if (c == 0x07) {
            ring_bell();
        } else {
            put_char(c);
        }
    }
    show_on_host(s);
}

}  // namespace

void write_char(std::uint8_t c) {
    char byte = static_cast<char>(c);
    output(std::string_view(&byte, 1));
}

void write_text(std::string_view s) { output(s); }
void write_text(const Text& t) { output(t.view()); }

void write_glyphs(std::string_view s) {
    for (char c : s) store_char(static_cast<std::uint8_t>(c));
    show_on_host(s);
}

void write_line(std::string_view s) {
    std::string line(s);
    line += "\r\n";
    output(line);
}

void write_number(long n) { output(decimal_text(n).view()); }
