// The five port operations over the line that WIREBAR_COM<n> names.
//
// Reception is buffered here: when the buffer is empty, data_ready asks the
// backend once for everything that is waiting, and receive_char serves
// characters from the buffer without a system call each.  Sending goes
// straight to the backend, which waits while the host takes no more.

#include "serial/port.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "app/run_time_error.h"
#include "console/console.h"
#include "platform/clock.h"
#include "serial/line.h"
#include "serial/memory_line.h"

namespace {

enum class open_line { none, memory, tty, net };

open_line line = open_line::none;
bool memory_requested = false;

std::string received;
std::size_t received_pos = 0;

line_event_hook event_hook = nullptr;

// The memory line may be fed from another thread of a test.
std::mutex memory_lock;
std::string memory_sent;
std::string memory_waiting;

void take_memory_waiting(std::string& into) {
    std::lock_guard<std::mutex> hold(memory_lock);
    into += memory_waiting;
    memory_waiting.clear();
}

void line_send(const char* bytes, std::size_t count) {
    switch (line) {
    case open_line::memory: {
        std::lock_guard<std::mutex> hold(memory_lock);
        memory_sent.append(bytes, count);
        break;
    }
    case open_line::tty: tty_send(bytes, count); break;
    case open_line::net: net_send(bytes, count); break;
    case open_line::none: break;  // the port is used only after init_port
    }
}

void line_receive(std::string& into) {
    switch (line) {
    case open_line::memory: take_memory_waiting(into); break;
    case open_line::tty: tty_receive(into); break;
    case open_line::net: net_receive(into); break;
    case open_line::none: break;
    }
}

// Control bytes of a value from the environment are not written raw.
std::string printable(std::string s) {
    for (char& c : s)
        if (static_cast<unsigned char>(c) < ' ' || c == 0x7f) c = '?';
    return s;
}

[[noreturn]] void fail_to_open(std::uint8_t port, const std::string& value, bool value_is_set,
                               const std::string& reason) {
    write_line();
    write_line("\x04 Fossil driver is not loaded.");
    std::string maps_to =
        value_is_set ? com_variable_name(port) + "=" + printable(value)
                     : printable(value) + ", the default; " + com_variable_name(port) + " is not set";
    std::fprintf(stderr, "wirebar: COM%u (%s): %s\n", static_cast<unsigned>(port),
                 maps_to.c_str(), reason.c_str());
    std::fflush(stderr);
    end_program(1);
}

}  // namespace

void report_line_event(line_event event, const std::string& detail) {
    if (event_hook) event_hook(event, detail);
}

void set_line_event_hook(line_event_hook hook) { event_hook = hook; }

void use_memory_line() {
    memory_requested = true;
    line = open_line::memory;
    received.clear();
    received_pos = 0;
    std::lock_guard<std::mutex> hold(memory_lock);
    memory_sent.clear();
    memory_waiting.clear();
}

void use_host_line() {
    memory_requested = false;
    line = open_line::none;
}

std::string take_sent_bytes() {
    std::lock_guard<std::mutex> hold(memory_lock);
    std::string sent;
    sent.swap(memory_sent);
    return sent;
}

void feed_received_bytes(std::string_view bytes) {
    std::lock_guard<std::mutex> hold(memory_lock);
    memory_waiting.append(bytes);
}

void init_port(std::uint8_t port) {
    if (memory_requested) {
        line = open_line::memory;
        return;
    }
    std::string value = com_port_value(port);
    bool value_is_set = std::getenv(com_variable_name(port).c_str()) != nullptr;
    if (port == 0) fail_to_open(port, "none", true, "COM port 0 has no device");
    line_address address;
    std::string problem = parse_line_address(value, address);
    if (!problem.empty()) fail_to_open(port, value, value_is_set, "malformed value: " + problem);
    received.clear();
    received_pos = 0;
    resume_line_output();
    if (address.kind == line_kind::device) {
        problem = open_tty_line(address.path);
        if (problem.empty()) line = open_line::tty;
    } else {
        problem = open_net_line(address);
        if (problem.empty()) line = open_line::net;
    }
    if (!problem.empty()) fail_to_open(port, value, value_is_set, problem);
}

bool data_ready(std::uint8_t) {
    if (received_pos < received.size()) return true;
    received.clear();
    received_pos = 0;
    line_receive(received);
    return !received.empty();
}

std::uint8_t receive_char(std::uint8_t port) {
    // The driver's receive waits for a byte; callers ask data_ready first,
    // so this loop only runs for one that did not.
    while (!data_ready(port)) sleep_milliseconds(1);
    return static_cast<std::uint8_t>(received[received_pos++]);
}

void send_char(std::uint8_t, std::uint8_t c) {
    char byte = static_cast<char>(c);
    line_send(&byte, 1);
}

void send_string(std::uint8_t port, const Text& text, std::uint8_t pause_ms) {
    if (text.empty()) return;
    if (pause_ms == 0) {
        // Without a pause the bytes go to the driver in one piece: the same
        // bytes in the same order, one system call instead of one each.
        line_send(text.data(), text.length());
        return;
    }
    for (std::size_t i = 0; i < text.length(); ++i) {
        send_char(port, text[i]);
        sleep_milliseconds(pause_ms);
    }
}
