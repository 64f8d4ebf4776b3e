// console_show: the link screen on the real terminal, for the terminal tests
// and by hand.  Draws the link screen, shows the lines of a file (or of the
// keys typed) through show-and-send, and waits for "q".
//
//   console_show [--file PATH] [--keys]
//
// --file PATH  every line of the file (cut at LF, in pieces of 255 bytes) is
//              shown with the tag "Rcvd"
// --keys       every key code read is shown as "key XX" (hexadecimal), tag
//              "Key "; "q" ends
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "console/console.h"
#include "console/link_screen.h"
#include "console/terminal.h"
#include "platform/settings.h"

namespace {

void show_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t start = 0;
    while (start < all.size()) {
        std::size_t end = all.find('\n', start);
        if (end == std::string::npos) end = all.size();
        std::string_view line(all.data() + start, end - start);
        do {
            show_line(Text(line.substr(0, Text::max_length)), "Rcvd");
            line.remove_prefix(std::min(line.size(), Text::max_length));
        } while (!line.empty());
        start = end + 1;
    }
}

void show_keys() {
    while (terminal_shows_screen()) {
        std::uint8_t k = read_char();
        char line[16];
        std::snprintf(line, sizeof line, "key %02X", k);
        show_line(Text(line), "Key ");
        if (k == 'q') return;
    }
}

}  // namespace

int main(int argc, char** argv) {
    com_port = 1;
    own_node = 4;
    link_name = "Bayside";
    const char* file = nullptr;
    bool keys = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--file") == 0 && i + 1 < argc) file = argv[++i];
        if (std::strcmp(argv[i], "--keys") == 0) keys = true;
    }
    draw_link_screen();
    use_message_window();
    set_attribute(0x0F);
    clear_window();
    if (file != nullptr) show_file(file);
    if (keys) {
        show_keys();
    } else {
        while (terminal_shows_screen() && read_char() != 'q') {
        }
    }
    set_window(1, 1, screen_columns, screen_rows);
    set_attribute(0x07);
    clear_window();
    write_line("console_show ended.");
    print_after_screen_mode("console_show ended.");
    end_screen_mode();
    return 0;
}
