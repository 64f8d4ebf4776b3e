// The keyboard: a queue of PC key codes, filled from the terminal renderer's
// key reads (or by tests through feed_keys) and read one code per call.
#include <time.h>

#include <deque>
#include <optional>
#include <string>

#include "console/console.h"
#include "console/terminal.h"

namespace {

std::deque<std::uint8_t> waiting_keys;

void sleep_ms(unsigned ms) {
    timespec t{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1'000'000L};
    while (nanosleep(&t, &t) != 0) {
    }
}

// Asks the terminal for a key and queues its codes; false when there is no
// terminal to ask.
bool read_terminal(int timeout_ms) {
    std::optional<std::string> codes = read_terminal_keys(timeout_ms);
    if (!codes) return false;
    feed_keys(*codes);
    return true;
}

}  // namespace

void feed_keys(std::string_view codes) {
    for (char c : codes) waiting_keys.push_back(static_cast<std::uint8_t>(c));
}

void clear_keys() { waiting_keys.clear(); }

std::uint8_t read_char() {
    while (waiting_keys.empty()) {
        if (!read_terminal(-1)) return 0x1B;
    }
    std::uint8_t code = waiting_keys.front();
    waiting_keys.pop_front();
    return code;
}

bool key_pressed() {
    if (waiting_keys.empty()) read_terminal(0);
    return !waiting_keys.empty();
}

bool escape_queued() {
    // A bounded number of reads: a terminal that keeps sending must not hold
    // the caller here.
    for (int reads = 0; reads < 64; ++reads) {
        std::optional<std::string> codes = read_terminal_keys(0);
        if (!codes || codes->empty()) break;
        feed_keys(*codes);
    }
    for (std::size_t i = 0; i < waiting_keys.size(); ++i) {
        if (waiting_keys[i] == 0) {
            ++i;  // the scan code of a special key
            continue;
        }
        if (waiting_keys[i] == 0x1B) return true;
    }
    return false;
}

bool wait_for_key(int timeout_ms) {
    if (!waiting_keys.empty()) return true;
    if (timeout_ms < 0) timeout_ms = 0;
    if (!read_terminal(timeout_ms)) sleep_ms(static_cast<unsigned>(timeout_ms));
    return !waiting_keys.empty();
}

void delay(unsigned ms) {
    flush_screen();
    sleep_ms(ms);
}
