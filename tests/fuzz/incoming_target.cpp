// Bytes from the line through handle_incoming_char.
#include <string>

#include "console/console.h"
#include "console/link_screen.h"
#include "platform/config_block.h"
#include "fuzz_targets.h"
#include "fuzz_world.h"
#include "link/incoming.h"
#include "line/memory_line.h"

namespace {

// The message window is the current window and the cursor is inside it:
// what show-and-send leaves whatever the line carried.
void check_window(const char* when) {
    std::string where = std::string(" (") + when + ")";
    fuzz_check(screen.window_left == message_window_left && screen.window_top == message_window_top &&
                   screen.window_right == message_window_right &&
                   screen.window_bottom == message_window_bottom,
               "the message window is no longer the current window" + where);
    int width = message_window_right - message_window_left + 1;
    int height = message_window_bottom - message_window_top + 1;
    fuzz_check(screen.cursor_x >= 1 && screen.cursor_x <= width + 1 && screen.cursor_y >= 1 &&
                   screen.cursor_y <= height,
               "the cursor left the message window" + where);
}

// What the link sent (answers to remote commands only): whole marked lines.
void check_sent(const std::string& sent) {
    if (sent.empty()) return;
    fuzz_check(sent.back() == '\r', "a sent answer does not end with CR");
    std::size_t start = 0;
    while (start < sent.size()) {
        std::size_t end = sent.find('\r', start);
        fuzz_check(end != std::string::npos && end > start + 1, "an empty or cut sent answer");
        fuzz_check(sent[start] == configuration.opening_marker &&
                       sent[end - 1] == configuration.closing_marker,
                   "a sent answer without its line markers");
        start = end + 1;
    }
}

}  // namespace

void fuzz_incoming(const std::uint8_t* data, std::size_t size) {
    fuzz_world::enter_link();
    std::uint8_t options = size > 0 ? data[0] : 0;
    std::uint8_t marker = size > 1 ? data[1] : 0;
    configuration.block.ansi_stripping = options & 1;
    configuration.block.show_bbs_name = (options >> 1) & 1;
    configuration.block.bbs_commands = (options >> 2) & 1;
    const char closing_markers[] = {']', '>', 'm', '\x1b'};
    configuration.closing_marker = closing_markers[marker & 3];

    for (std::size_t i = 2; i < size; ++i) {
        handle_incoming_char(data[i]);
        check_window("after a byte");
    }
    handle_incoming_char('\r');  // the last line, even without its end
    check_window("at the end");
    check_sent(fuzz_world::line().take_sent());

    // Every caller got every broadcast; the link's own node and a node that
    // is only taken got none.
    int first = fuzz_world::unread_count(fuzz_world::callers[0]);
    for (int node : fuzz_world::callers)
        fuzz_check(fuzz_world::unread_count(node) == first,
                   "callers got different numbers of broadcasts");
    fuzz_check(fuzz_world::unread_count(1) == 0, "the link posted to its own node");
    fuzz_check(fuzz_world::unread_count(7) == 0, "a node not in use got a broadcast");
    for (int node : fuzz_world::callers) fuzz_world::empty_node(node);
}
