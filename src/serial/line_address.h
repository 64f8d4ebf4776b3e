// What a COM port is mapped to: the value of WIREBAR_COM<n>, parsed.
//
//   /dev/ttyS0                  a tty device (any absolute path)
//   tcp:HOST:PORT               dial out over TCP
//   telnet:HOST:PORT            dial out, speaking telnet
//   tcp-listen:[ADDR:]PORT      answer on ADDR (default 127.0.0.1)
//   telnet-listen:[ADDR:]PORT   answer, speaking telnet
//
// HOST and ADDR may be an IPv6 address in brackets ([::1]); PORT is a decimal
// number from 1 to 65535.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

enum class line_kind { device, client, listener };

struct line_address {
    line_kind kind = line_kind::device;
    bool telnet = false;
    std::string path;  // device
    std::string host;  // client: the host to dial; listener: the address to bind
    std::uint16_t port = 0;
};

// Parses value into address; "" on success, else what is wrong with it.
std::string parse_line_address(std::string_view value, line_address& address);
// Where the value of COM port n comes from: the name of its variable and its
// value (the default device when the variable is unset).
std::string com_variable_name(std::uint8_t port);
std::string com_port_value(std::uint8_t port);
