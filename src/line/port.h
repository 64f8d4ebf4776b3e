// The serial port: the program's only access to the line.
//
// Five operations, used in this order: init_port once at log-on, then
// data_ready before every receive_char, and send_char / send_string for
// output.  COM port n is what the environment variable WIREBAR_COM<n> names
// (default /dev/ttyS<n-1>): a tty device, tcp:HOST:PORT, telnet:HOST:PORT,
// tcp-listen:[ADDR:]PORT or telnet-listen:[ADDR:]PORT.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/text.h"
#include "session/line_event.h"

// --- The five operations (port.cpp) ---

// Why a port cannot be opened: what it maps to ("WIREBAR_COM3=tcp:host:23",
// or "/dev/ttyS6, the default; WIREBAR_COM7 is not set") and the reason.
// Both are printable: no control byte of the value, or of a peer's words (an
// SSH banner, a TLS alert), is in them.  The caller tells the operator.
// for_good: the line as configured can never be opened (a malformed value,
// a file it names that cannot be used), so only the sysop can mend it;
// otherwise it could not be reached now, and time may mend it.
struct port_open_failure {
    std::string maps_to;
    std::string reason;
    bool for_good = true;
};

// Checks what the port is mapped to without opening it: a malformed value,
// or certificates, keys and secret files that cannot be used, fail as
// init_port fails, before anything else has happened.  Nothing when the
// port may be opened.
std::optional<port_open_failure> check_port(std::uint8_t port);
// Opens the port; nothing when it is open, else why it could not be.
std::optional<port_open_failure> init_port(std::uint8_t port);
// True when at least one received character is waiting.
bool data_ready(std::uint8_t port);
// Hands one byte to the driver; returns when it has been accepted.
void send_char(std::uint8_t port, std::uint8_t c);
// Sends text byte for byte, waiting pause_ms after every byte (the last
// too).  An empty text sends nothing and does not pause.
void send_string(std::uint8_t port, const Text& text, std::uint8_t pause_ms);
// The next received byte; callers ask data_ready first.
std::uint8_t receive_char(std::uint8_t port);
// Whether the line passes traffic now: open, connected and past its log-on
// script.  While it does not, what is sent waits in the outbox and nothing
// is received.
bool line_passes_traffic();

// --- Connection events and the greeting (line.cpp) ---

using line_event_hook = void (*)(line_event event, const std::string& detail);
// Installs the hook (nullptr for none).
void set_line_event_hook(line_event_hook hook);
// What ends a wait of init_port for the line early (a stop signal, a key
// for the operator): true when the program should go on without it.  The
// line then goes on coming up behind the link.  nullptr: nothing does.
using line_wait_hook = bool (*)();
void set_line_wait_hook(line_wait_hook hook);
bool line_wait_should_end();

// Bytes the line sends first at every line_up from now on (a connect, a
// reconnect, a reopened device), before what waited in the outbox: the
// link's own announcement that it is there.  Empty (the default) for none.
void set_line_greeting(const std::string& bytes);

// Hook receivers: the hook may be called from inside data_ready, send_char
// and send_string (the line notices a drop or a caller while it is used).
// The receiver must not call back into the port; it should note the event
// and let the link show it later.

// True once the line gave up because its server could not be verified (a
// certificate nobody vouches for, a host key not recorded): unlike tries=
// running out, only the sysop can mend that.
bool line_gave_up_for_good();

// --- The line's wait, its end and its kind (port.cpp) ---

// For a wait that sleeps until the line has something to do: the
// descriptor to poll (-1 for none) with the poll events in events, and in
// wake_at_ms a time on the monotonic clock (milliseconds) by which the line
// wants to be asked again, -1 for none (a line that redials later, say).
// Between two calls of data_ready the answer may change.
int line_wait_descriptor(short& events, long long& wake_at_ms);
// True when received bytes wait in the port's buffer, so that data_ready
// answers at once without asking the line.
bool received_data_waiting();
// True when a poll that finds nothing on the descriptor line_wait_descriptor
// gives, with no wake time given, means that data_ready would find nothing
// either: the line is up, has nothing to do of its own between two reads (a
// log-on script's timeouts, a listener turning callers away, an IRC
// session's timers), and holds no data already read that the descriptor
// does not show.  Asked just before the poll.
bool line_quiet_while_descriptor_is();
// At the end of the link: gives output that still waits for the line up to
// wait_ms to go out, then reports what did not as output_dropped.
void finish_line_output(int wait_ms);
// Ends the line for good once the link has taken its last read: a network
// connection is closed, so that what the peer sends from now on is refused
// rather than taken in and never read.
void close_line();

// True when the line never sends the link's own lines back (an IRC
// channel): the incoming-line handling then does not take a line for an
// echo by its last character, and asks line_came_back instead.
bool line_never_echoes();
// On a line that never echoes: true when line (trailing blanks removed) is
// one of the link's own lines that came back by another path.  Each line
// so marked is found once.
bool line_came_back(const Text& line);
// On a line that never echoes: while held, what is sent waits and goes out
// when the hold ends (at the flood limit's pace).  No effect on other lines.
void hold_line_output(bool held);

// --- Waiting sends (send_wait.cpp) ---

// Bounds how long a session's waiting send (write_waiting, byte_sink.h)
// waits for a line that takes no more characters: after ms milliseconds
// without progress the rest is dropped and reported as output_dropped.  A
// negative value (the default) waits for ever.  A tty line never waits:
// what its device does not take waits in its outbox; see
// finish_line_output.
void set_send_wait_limit(int ms);
