// The IRC session of an irc: or ircs: line, over the network line's
// connections.
//
// The network line (net_line.cpp) dials, redials and owns the socket; on an
// IRC line it hands everything that passes to this module instead of
// moving bytes: what the server sends becomes the lines of the channel's
// members for the teleconference (CP437, each ending in CR), what the
// teleconference sends becomes messages to the channel (UTF-8), paced by
// the session's flood limit.  The session lasts from init_port to the end,
// so lines that wait for the channel outlive a dropped connection.
//
// The line passes traffic for the rest of the program (line_up and the
// dropped event, the callers' notices, the greeting) while the link is in
// the channel, not while a socket is merely connected.
#pragma once

#include <cstddef>
#include <string>

#include "serial/irc_session.h"
#include "serial/line.h"
#include "serial/line_address.h"

// Starts the session for the line at address: settings from its options,
// the nick, when not given, made from the local BBS name, the password and
// channel key read from their files.  "" on success, else why not (the
// reason never holds a secret).
std::string start_irc_line(const line_address& address);
// The session's settings for the line at address; "" on success, else why
// a file named by an option cannot be used.
std::string irc_settings_of(const line_address& address, irc_settings& settings);
// A connection to the server is up and writes to sink (peer: its address,
// for the message window): the log-on goes out.
void irc_line_up(const byte_sink& sink, const std::string& peer);
// Hands count bytes received from the server to the session; the lines for
// the teleconference are appended to into.
void irc_line_receive(const char* bytes, std::size_t count, std::string& into);
// Hands count bytes from the teleconference (CP437) to the session.
void irc_line_send(const char* bytes, std::size_t count);
// Lets time pass: paced lines, keepalive and timers.  Cheap when nothing is
// due.
void irc_line_tick();
// The connection is gone; why says how.
void irc_line_down(const std::string& why);
// Why the session wants the connection closed, "" when it does not; when it
// does, least_pause_s is the least pause before the next dial (the server
// refused the link) or 0.  Asking takes the request.
std::string irc_line_take_drop(int& least_pause_s);
// True once after the link has joined the channel (again): the line then
// passes traffic.
bool irc_line_take_joined();
// True while the link is in the channel.
bool irc_line_in_channel();
// True while lines wait for the channel and the link is in it (they go out
// as the flood limit allows).
bool irc_line_has_waiting();
// While held, lines from the teleconference are queued but not sent;
// letting go sends what the flood limit allows.
void irc_line_hold(bool held);
// True when the teleconference line is one of this link's own that came
// back by another path.
bool irc_line_came_back(std::string_view line);
// When irc_line_tick next has work, in milliseconds from now; -1 for none.
int irc_line_next_tick_in_ms();
