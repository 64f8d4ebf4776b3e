// The five port operations over the line that WIREBAR_COM<n> names.
//
// Reception is buffered here: when the buffer is empty, data_ready asks the
// backend once for everything that is waiting, and receive_char serves
// characters from the buffer without a system call each.  Sending goes
// straight to the backend, which never waits: what the line does not take
// now waits in the line's outbox.  A line
// set to charset=utf-8 is converted here, between the backend and the
// buffer: the rest of the program sees CP437 only.

#include "line/port.h"

#include <cstdlib>
#include <string>

#include "platform/charset.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "line/line.h"
#include "line/memory_line.h"

namespace {

// What the port asks of the line it has open: one table per kind of
// backend (a tty device, a network line, the memory line of the tests), so
// the operations below never name a kind.
struct line_backend {
    void (*receive)(std::string& into);
    void (*send)(const char* bytes, std::size_t count);
    bool (*passes_traffic)();
    int (*wait_descriptor)(short& events, long long& wake_at_ms);
    bool (*quiet_while_descriptor_is)();
    void (*finish_output)(int wait_ms);
    bool (*never_echoes)();
    bool (*came_back)(std::string_view line);
    void (*hold_output)(bool held);
    void (*close)();
};

std::string received;
std::size_t received_pos = 0;

// The tests' line, while they use one.
memory_line* memory = nullptr;

bool line_speaks_utf8 = false;
bool line_ends_crlf = false;
utf8_decoder from_line;
std::string converted;  // what a UTF-8 line passes between the port and the backend

bool never() { return false; }
bool never_back(std::string_view) { return false; }
void no_hold(bool) {}

void memory_receive(std::string& into) {
    into += memory->waiting;
    memory->waiting.clear();
}
void memory_send(const char* bytes, std::size_t count) { memory->sent.append(bytes, count); }
bool memory_passes_traffic() { return true; }
int no_descriptor(short& events, long long& wake_at_ms) {
    events = 0;
    wake_at_ms = -1;
    return -1;
}
void nothing_to_finish(int) {}
// What a device holds when the program ends is the device's; only a
// network connection goes on taking what its peer sends until it is closed.
void nothing_to_close() {}

const line_backend memory_backend{memory_receive, memory_send, memory_passes_traffic,
                                  no_descriptor, never, nothing_to_finish,
                                  never, never_back, no_hold, nothing_to_close};

int tty_descriptor(short& events, long long& wake_at_ms) {
    wake_at_ms = -1;
    return tty_wait_descriptor(events);
}
const line_backend tty_backend{tty_receive, tty_send, tty_passes_traffic,
                               tty_descriptor, tty_quiet_while_descriptor_is, tty_finish_output,
                               never, never_back, no_hold, nothing_to_close};

const line_backend net_backend{net_receive, net_send, net_passes_traffic,
                               net_wait_descriptor, net_quiet_while_descriptor_is,
                               net_finish_output, net_never_echoes, net_came_back,
                               net_hold_output, net_close};

// The port before init_port: nothing open, nothing received.
void nothing_received(std::string&) {}
void nothing_sent(const char*, std::size_t) {}
const line_backend no_backend{nothing_received, nothing_sent, never, no_descriptor, never,
                              nothing_to_finish, never, never_back, no_hold, nothing_to_close};

const line_backend* line = &no_backend;

void backend_send(const char* bytes, std::size_t count) { line->send(bytes, count); }

void backend_receive(std::string& into) { line->receive(into); }

void line_send(const char* bytes, std::size_t count) {
    // eol=crlf: an LF after every CR, before the charset's conversion.
    std::string ended;
    if (line_ends_crlf) {
        ended = line_ended(std::string_view(bytes, count));
        bytes = ended.data();
        count = ended.size();
    }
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

void use_memory_line(memory_line& test_line) {
    memory = &test_line;
    line = &memory_backend;
    line_speaks_utf8 = false;
    line_ends_crlf = false;
    set_line_ends(false);
    received.clear();
    received_pos = 0;
}

void use_host_line() {
    memory = nullptr;
    line = &no_backend;
}

void forget_memory_line(const memory_line& test_line) {
    if (memory == &test_line) use_host_line();
}

std::optional<port_open_failure> check_port(std::uint8_t port) {
    if (memory) return std::nullopt;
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
    if (memory) {
        line = &memory_backend;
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
    line_speaks_utf8 = address.utf8;
    line_ends_crlf = address.crlf;
    set_line_ends(line_ends_crlf);
    from_line = utf8_decoder{};
    if (address.kind == line_kind::device) {
        problem = open_tty_line(address);
        if (problem.empty()) line = &tty_backend;
    } else {
        problem = open_net_line(address);
        if (problem.empty()) line = &net_backend;
    }
    if (!problem.empty()) {
        port_open_failure failure = failure_of(port, value, value_is_set, problem);
        failure.for_good = false;
        return failure;
    }
    return std::nullopt;
}

bool line_passes_traffic() { return line->passes_traffic(); }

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
    return line->wait_descriptor(events, wake_at_ms);
}

bool received_data_waiting() {
    return received_pos < received.size() || (line == &memory_backend && !memory->waiting.empty());
}

bool line_quiet_while_descriptor_is() { return line->quiet_while_descriptor_is(); }

void finish_line_output(int wait_ms) { line->finish_output(wait_ms); }

void close_line() { line->close(); }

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

bool line_never_echoes() { return line->never_echoes(); }

void hold_line_output(bool held) { line->hold_output(held); }

bool line_came_back(const Text& line_text) {
    if (!line_never_echoes()) return false;
    Text trimmed = line_text;
    trimmed.trim_trailing_spaces();
    return line->came_back(trimmed.view());
}
