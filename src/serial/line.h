// The seam between the five port operations and the lines behind them.
//
// port.cpp keeps the receive buffer and the pacing; a backend only moves
// bytes.  receive functions append what is waiting to the buffer without
// waiting; send functions hand bytes to the host and wait (within the send
// wait limit) while it takes no more.  Each backend keeps its own state as
// program-wide variables: there is one line per program.
#pragma once

#include <cstddef>
#include <string>

#include "serial/line_address.h"
#include "serial/port.h"

// Opens the tty at path; "" on success, else the reason.
std::string open_tty_line(const std::string& path);
void tty_receive(std::string& into);
void tty_send(const char* bytes, std::size_t count);

// Connects (client) or binds (listener); "" on success, else the reason.
std::string open_net_line(const line_address& address);
void net_receive(std::string& into);
void net_send(const char* bytes, std::size_t count);

// Passes an event to the installed hook, if any.
void report_line_event(line_event event, const std::string& detail);

// Writes all of bytes to the non-blocking descriptor fd (a socket when
// is_socket: written without SIGPIPE), waiting for it to become writable as
// long as the send wait limit allows.  Returns how many
// bytes were written; fewer than count when the peer is gone (error set to
// its errno) or the wait was given up (error 0, the rest reported as
// dropped output).
std::size_t write_waiting(int fd, bool is_socket, const char* bytes, std::size_t count,
                          int& error);
// Undoes abandon_line_output; a newly opened line waits again.
void resume_line_output();
