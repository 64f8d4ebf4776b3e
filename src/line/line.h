// The seam between the five port operations and the lines behind them.
//
// port.cpp keeps the receive buffer and the pacing; a backend only moves
// bytes.  receive functions append what is waiting to the buffer without
// waiting; a tty's send hands bytes to the host and waits (within the send
// wait limit) while it takes no more, a network line's keeps what its
// connection does not take in its outbox.  Each backend keeps its own state
// program-wide: there is one line per program.  Backends report connection
// events through report_line_event (line.cpp), which passes them to the
// hook the port's user installed.
#pragma once

#include <cstddef>
#include <string>

#include <string_view>

#include "line/line_address.h"
#include "line/port.h"
#include "transport/byte_sink.h"

// --- The tty backend (tty_line.cpp) ---

// Opens the tty that address names, with its options; "" on success, else
// the reason.
std::string open_tty_line(const line_address& address);
void tty_receive(std::string& into);
void tty_send(const char* bytes, std::size_t count);
bool tty_passes_traffic();
// What a wait for the device sleeps on, and its poll events.
int tty_wait_descriptor(short& events);
// See line_quiet_while_descriptor_is in port.h.
bool tty_quiet_while_descriptor_is();
// Gives the outbox and the device's queue up to wait_ms to go out, then
// reports what is left.
void tty_finish_output(int wait_ms);

// --- The network backend (net_line.cpp) ---

// Connects (client) or binds (listener); "" on success, else the reason.
std::string open_net_line(const line_address& address);
// Loads and checks the certificates, keys and secret files the line needs
// without opening it; "" when they are usable, else what is not.
std::string check_net_line(const line_address& address);
void net_receive(std::string& into);
void net_send(const char* bytes, std::size_t count);
// What a wait for the line sleeps on (see line_wait_descriptor in port.h).
int net_wait_descriptor(short& events, long long& wake_at_ms);
// See line_quiet_while_descriptor_is in port.h.
bool net_quiet_while_descriptor_is();
// Gives the outbox and the connection's send queue up to wait_ms to reach
// the remote, then reports what is left.
void net_finish_output(int wait_ms);
bool net_passes_traffic();
// See line_never_echoes, line_came_back and hold_line_output in port.h: the
// session of the line answers.
bool net_never_echoes();
bool net_came_back(std::string_view line);
void net_hold_output(bool held);
// Closes the connection and the listener for good: the link has ended.
void net_close();

// --- Redialling, the start of traffic and connection events (line.cpp) ---

// The first pause before a line that went down is tried again; each
// failure doubles it, up to 30 s.
constexpr int first_redial_pause_s = 1;

// When a line that is down is tried again, and how often in a row it failed.
struct retry_pacing {
    int pause_s = first_redial_pause_s;
    long long retry_at_ms = 0;
    unsigned failures = 0;  // failed dials, openings and log-ons since the line was up
    int refusals = 0;       // log-ons the remote refused in a row
};
// Sets the next try after the current pause (which then grows) and reports
// it as redialling: "WHERE in N s (WHY)".
void schedule_retry(retry_pacing& pacing, const std::string& where, const std::string& why);
// After a failed dial, opening or log-on: counts it; when tries (0: no
// limit) are used up, reports given_up and returns false, else schedules
// the next try and returns true.
bool retry_after_failure(retry_pacing& pacing, unsigned tries, const std::string& where,
                         const std::string& why);
// A log-on the remote refused (logon_state::refused): counts it and makes
// the next pause at least refusal_pause_s (platform/clock.h), whatever the
// redial pace.  Returns why with the pause explained, for the drop.
std::string logon_refused(retry_pacing& pacing, const std::string& why);
struct outbox;
// The line passes traffic from now on: the failures are forgotten, line_up
// is reported for peer, and the bytes to send first are returned: the
// greeting, then what waited in box (whose losses are reported now).
std::string start_of_traffic(retry_pacing& pacing, outbox& box, const std::string& peer);

// eol=crlf: from now on every CR the line sends is followed by an LF.
void set_line_ends(bool crlf);
// bytes as the line sends them: with an LF after every CR under eol=crlf,
// else as they are.
std::string line_ended(std::string_view bytes);

// Passes an event to the installed hook, if any.
void report_line_event(line_event event, const std::string& detail);
// Reports given_up for a line that no redial can mend (a server that cannot
// be verified); line_gave_up_for_good (port.h) answers true from then on.
void report_line_given_up_for_good(const std::string& detail);

struct logon_run;
// Reports what chat logged since the last call as logon events.
void report_logon_log(logon_run& run);
