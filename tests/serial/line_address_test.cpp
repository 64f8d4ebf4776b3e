// Parsing what WIREBAR_COM<n> names: every accepted form and the faults a
// sysop is likely to make.

#include <gtest/gtest.h>

#include "serial/line_address.h"

namespace {

TEST(line_address, accepted_values) {
    struct {
        const char* value;
        line_kind kind;
        bool telnet;
        const char* host_or_path;
        int port;
    } cases[] = {
        {"/dev/ttyS0", line_kind::device, false, "/dev/ttyS0", 0},
        {"/dev/serial/by-id/usb-FTDI:x", line_kind::device, false, "/dev/serial/by-id/usb-FTDI:x", 0},
        {"tcp:bbs.example.org:23", line_kind::client, false, "bbs.example.org", 23},
        {"telnet:10.0.0.2:2323", line_kind::client, true, "10.0.0.2", 2323},
        {"telnet:[::1]:65535", line_kind::client, true, "::1", 65535},
        {"tcp-listen:5000", line_kind::listener, false, "127.0.0.1", 5000},
        {"tcp-listen:0.0.0.0:5000", line_kind::listener, false, "0.0.0.0", 5000},
        {"telnet-listen:2323", line_kind::listener, true, "127.0.0.1", 2323},
        {"telnet-listen:[::]:1", line_kind::listener, true, "::", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        line_address a;
        ASSERT_EQ(parse_line_address(c.value, a), "");
        EXPECT_EQ(a.kind, c.kind);
        EXPECT_EQ(a.telnet, c.telnet);
        EXPECT_EQ(a.kind == line_kind::device ? a.path : a.host, c.host_or_path);
        EXPECT_EQ(a.port, c.port);
    }
}

TEST(line_address, rejected_values_say_what_is_wrong) {
    struct {
        const char* value;
        const char* problem;
    } cases[] = {
        {"", "empty"},
        {"COM1", "expected a device path"},
        {"dev/ttyS0", "expected a device path"},
        {"tcp:", "expected HOST:PORT"},
        {"tcp:host", "expected HOST:PORT"},
        {"tcp::23", "the host is empty"},
        {"tcp:host:", "the port must be"},
        {"tcp:host:0", "the port must be"},
        {"tcp:host:65536", "the port must be"},
        {"tcp:host:23x", "the port must be"},
        {"tcp:host:+23", "the port must be"},
        {"tcp:host:0000023", "the port must be"},
        {"tcp:bad host:23", "blanks or control"},
        {"tcp:::1:23", "too many ':'"},
        {"telnet:[::1:23", "closing ']'"},
        {"telnet:[::1]23", "expected ':PORT'"},
        {"telnet:[host]:23", "only for IPv6"},
        {"tcp-listen:", "the port must be"},
        {"tcp-listen:http", "the port must be"},
        {"telnet-listen:0.0.0.0:", "the port must be"},
        {"TCP:host:23", "expected a device path"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        line_address a;
        std::string problem = parse_line_address(c.value, a);
        EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }
}

}  // namespace
