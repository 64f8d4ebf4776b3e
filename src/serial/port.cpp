// The five port operations over the line that WIREBAR_COM<n> names.
//
// Reception is buffered here: when the buffer is empty, data_ready asks the
// backend once for everything that is waiting, and receive_char serves
// characters from the buffer without a system call each.  Sending goes
// straight to the backend, which waits while the host takes no more.  A line
// set to charset=utf-8 is converted here, between the backend and the
// buffer: the rest of the program sees CP437 only.

#include "serial/port.h"

#include <cstdlib>
#include <string>

#include "platform/charset.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "serial/irc_line.h"
#include "serial/line.h"
#include "serial/memory_line.h"

namespace {

enum class open_line { none, memory, tty, net };

open_line line = open_line::none;
// An IRC line: the server never relays the link's own messages back to it.
bool irc_line_open = false;
bool memory_requested = false;

std::string received;
std::size_t received_pos = 0;

std::string memory_sent;
std::string memory_waiting;

bool line_speaks_utf8 = false;
utf8_decoder from_line;
std::string converted;  // what a UTF-8 line passes between the port and the backend

void take_memory_waiting(std::string& into) {
    into += memory_waiting;
    memory_waiting.clear();
}

void backend_send(const char* bytes, std::size_t count) {
    switch (line) {
    case open_line::memory: memory_sent.append(bytes, count); break;
    case open_line::tty: tty_send(bytes, count); break;
    case open_line::net: net_send(bytes, count); break;
    case open_line::none: break;  // the port is used only after init_port
    }
}

void backend_receive(std::string& into) {
    switch (line) {
    case open_line::memory: take_memory_waiting(into); break;
    case open_line::tty: tty_receive(into); break;
    case open_line::net: net_receive(into); break;
    case open_line::none: break;
    }
}

void line_send(const char* bytes, std::size_t count) {
    if (!line_speaks_utf8) {
        backend_send(bytes, count);
        return;
    }
    converted.clear();
    cp437_to_utf8(std::string_view(bytes, count), converted);
    backend_send(converted.data(), converted.size());
}

void line_receive(std::string& into) {
    if (!line_speaks_utf8) {
        backend_receive(into);
        return;
    }
    converted.clear();
    backend_receive(converted);
    utf8_to_cp437(from_line, converted, into);
}

port_open_failure failure_of(std::uint8_t port, const std::string& value, bool value_is_set,
                             const std::string& reason) {
    std::string maps_to =
        value_is_set ? com_variable_name(port) + "=" + printable(value)
                     : printable(value) + ", the default; " + com_variable_name(port) + " is not set";
    // The reason may hold a peer's words (an SSH banner, a TLS alert): no
    // control byte of theirs reaches the sysop's terminal.
    return {maps_to, printable(reason)};
}

bool port_value_is_set(std::uint8_t port) {
    return std::getenv(com_variable_name(port).c_str()) != nullptr;
}

// The port's value and its address; a value that names no line fails as
// the open would.
std::optional<port_open_failure> parse_port_value(std::uint8_t port, std::string& value,
                                                  line_address& address) {
    value = com_port_value(port);
    bool value_is_set = port_value_is_set(port);
    if (port == 0) return failure_of(port, "none", true, "COM port 0 has no device");
    std::string problem = parse_line_address(value, address);
    if (!problem.empty()) return failure_of(port, value, value_is_set, "malformed value: " + problem);
    return std::nullopt;
}

}  // namespace

void use_memory_line() {
    memory_requested = true;
    line = open_line::memory;
    line_speaks_utf8 = false;
    received.clear();
    received_pos = 0;
    memory_sent.clear();
    memory_waiting.clear();
}

void use_host_line() {
    memory_requested = false;
    line = open_line::none;
}

std::string take_sent_bytes() {
    std::string sent;
    sent.swap(memory_sent);
    return sent;
}

void feed_received_bytes(std::string_view bytes) {
    memory_waiting.append(bytes);
}

std::optional<port_open_failure> check_port(std::uint8_t port) {
    if (memory_requested) return std::nullopt;
    line_address address;
    std::string value;
    if (std::optional<port_open_failure> failure = parse_port_value(port, value, address))
        return failure;
    if (address.kind == line_kind::device) return std::nullopt;
    std::string problem = check_net_line(address);
    if (!problem.empty()) return failure_of(port, value, port_value_is_set(port), problem);
    return std::nullopt;
}

std::optional<port_open_failure> init_port(std::uint8_t port) {
    if (memory_requested) {
        line = open_line::memory;
        return std::nullopt;
    }
    line_address address;
    std::string value;
    if (std::optional<port_open_failure> failure = parse_port_value(port, value, address))
        return failure;
    bool value_is_set = port_value_is_set(port);
    std::string problem;
    received.clear();
    received_pos = 0;
    line_speaks_utf8 = address.options.utf8;
    from_line = utf8_decoder{};
    irc_line_open = false;
    if (address.kind == line_kind::device) {
        problem = open_tty_line(address);
        if (problem.empty()) line = open_line::tty;
    } else {
        problem = open_net_line(address);
        if (problem.empty()) line = open_line::net;
        irc_line_open = problem.empty() && address.irc;
    }
    if (!problem.empty()) return failure_of(port, value, value_is_set, problem);
    return std::nullopt;
}

bool line_passes_traffic() {
    switch (line) {
    case open_line::memory: return true;
    case open_line::tty: return tty_passes_traffic();
    case open_line::net: return net_passes_traffic();
    case open_line::none: break;
    }
    return false;
}

bool data_ready(std::uint8_t) {
    if (received_pos < received.size()) return true;
    received.clear();
    received_pos = 0;
    line_receive(received);
    return !received.empty();
}

int line_wait_descriptor(short& events, long long& wake_at_ms) {
    events = 0;
    wake_at_ms = -1;
    switch (line) {
    case open_line::tty: return tty_wait_descriptor(events);
    case open_line::net: return net_wait_descriptor(events, wake_at_ms);
    case open_line::memory:
    case open_line::none: break;
    }
    return -1;
}

bool received_data_waiting() {
    return received_pos < received.size() || (line == open_line::memory && !memory_waiting.empty());
}

bool line_quiet_while_descriptor_is() {
    switch (line) {
    case open_line::tty: return tty_quiet_while_descriptor_is();
    case open_line::net: return net_quiet_while_descriptor_is();
    case open_line::memory:
    case open_line::none: break;
    }
    return false;
}

void finish_line_output(int wait_ms) {
    if (line == open_line::net) net_finish_output(wait_ms);
    if (line == open_line::tty) tty_finish_output(wait_ms);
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

bool line_never_echoes() { return line == open_line::net && irc_line_open; }

void hold_line_output(bool held) {
    if (line_never_echoes()) irc_line_hold(held);
}

bool line_came_back(const Text& line_text) {
    if (!line_never_echoes()) return false;
    Text trimmed = line_text;
    trimmed.trim_trailing_spaces();
    return irc_line_came_back(trimmed.view());
}
