/*
 * Turns the text that describes a COM port into a line_address, and finds that text in the
 * environment or falls back to a serial device. parse_line_address picks the kind by prefix and
 * passes the rest to the host and port parsers; a value without a known prefix must be an absolute
 * path. Problems come back as text, and nothing here opens or resolves the address.
 */
#include "serial/line_address.h"

#include <cstdlib>

namespace {

// "65535" and below, digits only, not 0.
bool parse_port_number(std::string_view s, std::uint16_t& port) {
    // Five digits at most keep n at 99999 or below, so the sum cannot overflow before the range
    // check. Leading zeros count as digits: "00080" is 80, "000080" is refused.
    if (s.empty() || s.size() > 5) return false;
    unsigned long n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<unsigned long>(c - '0');
    }
    if (n == 0 || n > 65535) return false;
    port = static_cast<std::uint16_t>(n);
    return true;
}

bool has_blank_or_control(std::string_view s) {
    // The cast matters where char is signed: bytes from 80h up would be negative and pass for
    // control characters.
    for (char c : s)
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return true;
    return false;
}

// Splits "HOST:PORT" or "[V6]:PORT"; "" on success.
std::string parse_host_and_port(std::string_view s, line_address& address) {
    std::string_view host, port;
    if (!s.empty() && s.front() == '[') {
        auto close = s.find(']');
        if (close == std::string_view::npos) return "an IPv6 address lacks its closing ']'";
        host = s.substr(1, close - 1);
        // For "[::1]:23" close is 4, the host is the 3 bytes from index 1, and the port starts at
        // index 6.
        if (close + 1 >= s.size() || s[close + 1] != ':') return "expected ':PORT' after ']'";
        port = s.substr(close + 2);
        if (host.find(':') == std::string_view::npos) return "brackets are only for IPv6 addresses";
    } else {
        auto colon = s.find(':');
        if (colon == std::string_view::npos) return "expected HOST:PORT";
        host = s.substr(0, colon);
        port = s.substr(colon + 1);
        if (port.find(':') != std::string_view::npos)
            return "too many ':' (put an IPv6 address in brackets)";
    }
    if (host.empty()) return "the host is empty";
    if (has_blank_or_control(host)) return "the host contains blanks or control characters";
    if (!parse_port_number(port, address.port)) return "the port must be a number from 1 to 65535";
    address.host = std::string(host);
    return "";
}

// "PORT", "ADDR:PORT" or "[V6]:PORT".
std::string parse_listen_address(std::string_view s, line_address& address) {
    if (parse_port_number(s, address.port)) {
        address.host = "127.0.0.1";
        return "";
    }
    if (s.find(':') == std::string_view::npos)
        return "the port must be a number from 1 to 65535";
    return parse_host_and_port(s, address);
}

struct scheme {
    std::string_view prefix;
    line_kind kind;
    bool telnet;
};
// The colon is part of each prefix, so "tcp:" does not match "tcp-listen:" and the order of the
// entries does not matter.
constexpr scheme schemes[] = {
    {"tcp:", line_kind::client, false},
    {"telnet:", line_kind::client, true},
    {"tcp-listen:", line_kind::listener, false},
    {"telnet-listen:", line_kind::listener, true},
};

}  // namespace

std::string parse_line_address(std::string_view value, line_address& address) {
    address = line_address{};
    for (const scheme& s : schemes) {
        // substr stops at the end of a short value, which then simply fails to match.
        if (value.substr(0, s.prefix.size()) != s.prefix) continue;
        address.kind = s.kind;
        address.telnet = s.telnet;
        std::string_view rest = value.substr(s.prefix.size());
        return s.kind == line_kind::client ? parse_host_and_port(rest, address)
                                           : parse_listen_address(rest, address);
    }
    if (value.empty()) return "the value is empty";
    if (value.front() != '/')
        return "expected a device path starting with '/', tcp:HOST:PORT, telnet:HOST:PORT, "
               "tcp-listen:[ADDR:]PORT or telnet-listen:[ADDR:]PORT";
    address.kind = line_kind::device;
    address.path = std::string(value);
    return "";
}

std::string com_variable_name(std::uint8_t port) {
    return "WIREBAR_COM" + std::to_string(port);
}

std::string com_port_value(std::uint8_t port) {
    const char* set = std::getenv(com_variable_name(port).c_str());
    // A variable that is set but empty is returned as it is, and parse_line_address then reports
    // it; only an unset one gives the default.
    if (set) return set;
    // COM ports count from 1 and ttyS devices from 0: COM1 is /dev/ttyS0.
    return "/dev/ttyS" + std::to_string(port - 1);
}
