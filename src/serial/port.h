// The serial port: the program's only access to the line.
//
// Five operations, used in this order: init_port once at log-on, then
// data_ready before every receive_char, and send_char / send_string for
// output.  COM port n is what the environment variable WIREBAR_COM<n> names
// (default /dev/ttyS<n-1>): a tty device, tcp:HOST:PORT, telnet:HOST:PORT,
// tcp-listen:[ADDR:]PORT or telnet-listen:[ADDR:]PORT.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/text.h"

// Opens the port.  When it cannot be opened, prints an empty line and
// "\x04 Fossil driver is not loaded." on the console, one line on standard
// error naming the port, what it maps to and why, and ends the program with
// exit code 1.
void init_port(std::uint8_t port);
// True when at least one received character is waiting.
bool data_ready(std::uint8_t port);
// Hands one byte to the driver; returns when it has been accepted.
void send_char(std::uint8_t port, std::uint8_t c);
// Sends text byte for byte, waiting pause_ms after every byte (the last
// too).  An empty text sends nothing and does not pause.
void send_string(std::uint8_t port, const Text& text, std::uint8_t pause_ms);
// The next received byte; callers ask data_ready first.
std::uint8_t receive_char(std::uint8_t port);

// Connection events of the line, reported to the rest of the program
// through one hook (the link shows them in its message window).
enum class line_event {
    connected,        // a client connection was made; detail: peer address
    dropped,          // the peer went away; detail: reason
    redialling,       // a client will try again; detail: when and where
    caller_accepted,  // a listener took a caller; detail: peer address
    output_dropped,   // output was lost: the outbox of a line that is down
                      // overflowed, a send gave up (wait limit, abandonment)
                      // or a tty refused it; detail: how many bytes, then why
};
using line_event_hook = void (*)(line_event event, const std::string& detail);
// Installs the hook (nullptr for none).
void set_line_event_hook(line_event_hook hook);

// Hook receivers: the hook may be called from inside data_ready, send_char
// and send_string (the line notices a drop or a caller while it is used).
// The receiver must not call back into the port; it should note the event
// and let the link show it later.

// Bounds how long a send waits for a line that takes no more characters:
// after ms milliseconds without progress the rest is dropped and reported
// as output_dropped.  A negative value (the default) waits for ever.
void set_send_wait_limit(int ms);
// Makes any send that waits, now or later (until init_port opens the line
// again), give up at once; the rest is reported as dropped.
// Async-signal-safe: meant for a stop signal's handler while the link ends.
void abandon_line_output();
