// What a connection's bytes mean: the session of a line.
//
// Principles of operation.  A line is a stack.  A transport moves bytes (a
// tty, a TCP connection, TLS or SSH over one); a session gives them meaning
// on top of it: the bytes as they are, telnet, IRC.  The line that owns the
// transport tells its session what happens and takes what it asks for:
//
//   connected      the connection is up and is written through a sink
//   receive        bytes from the connection; the session appends what is
//                  for the teleconference (CP437 lines) to the caller's text
//   send           the teleconference's text for the remote
//   tick           time passes (next_tick_ms says when it next has work)
//   disconnected   the connection is gone
//
// and after every call: events (for the message window), a wish to close
// the connection (take_close_request), and, for a session that knows itself
// when traffic may pass (an IRC channel joined), take_traffic_started.
// Sessions do no I/O of their own but through the sink they were given, and
// show nothing: the line reports their events.  So the line, the port and
// the link call this interface and never a kind of line by name.
//
// Which session a line has comes from its address: every kind of line is
// one row of the table of kinds (line_address.cpp), which names the
// session's maker.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "session/line_event.h"
#include "transport/byte_sink.h"

class line_session {
public:
    virtual ~line_session() = default;

    // A connection is up and is written through sink (valid until
    // disconnected); peer names it for the message window.
    virtual void connected(const byte_sink& sink, const std::string& peer, long long now_ms) = 0;
    // count bytes from the connection, split anywhere; what is for the
    // teleconference is appended to into.
    virtual void receive(const char* bytes, std::size_t count, std::string& into,
                         long long now_ms) = 0;
    // Text from the teleconference for the remote.  Returns how many of the
    // bytes were taken: a session that keeps its own queue takes them all;
    // one that writes straight through takes what the connection took (with
    // wait, as long as the send wait limit allows), and the line keeps the
    // rest in its outbox.
    virtual std::size_t send(const char* bytes, std::size_t count, bool wait,
                             long long now_ms) = 0;
    // Time passes: paced lines, keepalives, timers.  Cheap when nothing is due.
    virtual void tick(long long /*now_ms*/) {}
    // When tick next has work, on the monotonic clock; -1 for never.
    virtual long long next_tick_ms(long long /*now_ms*/) const { return -1; }
    // The connection is gone; why says how.
    virtual void disconnected(const std::string& why, long long now_ms) = 0;
    // The link ends in order while the connection is up: a session with a
    // last word for the remote (an MRC hub's LOGOFF) writes it now.
    virtual void closing(long long /*now_ms*/) {}

    // Why the session wants the connection closed, "" when it does not;
    // least_pause_s is then the least pause before the next dial (the
    // remote refused the link) or 0.  Asking takes the request.
    virtual std::string take_close_request(int& least_pause_s) = 0;
    // For a session that decides itself when traffic passes: true once each
    // time it starts to (the line then greets the remote).
    virtual bool take_traffic_started() { return false; }
    // True when the session decides when traffic passes and keeps what waits
    // for it itself (the line's outbox then stays unused).
    virtual bool keeps_own_queue() const { return false; }
    // Whether traffic passes now, as far as the session knows.
    virtual bool passes_traffic() const { return true; }
    // True while output waits inside the session (telnet's escaped rest, a
    // paced queue); asking also writes what the connection takes of it.
    virtual bool holds_output() { return false; }
    // True while lines wait inside the session for a pace of its own (a
    // flood limit): the end of the link gives them time to go out.
    virtual bool paced_output_waiting() const { return false; }
    // At the end of the link: forgets the bytes that wait inside the session
    // for the connection and returns how many they were.
    virtual std::size_t give_up_held_output() { return 0; }
    // True when the session reports the loss of the connection itself (as
    // the end of its own state); otherwise the line reports it as dropped.
    virtual bool tells_own_drops() const { return false; }
    // True when the session has nothing to do between two reads: no timers
    // and nothing noted that the connection's descriptor does not show.
    virtual bool quiet() const { return true; }

    // True when the remote never sends the link's own lines back (an IRC
    // channel): the incoming-line handling then asks came_back instead of
    // taking a line for an echo by its last character.
    virtual bool never_echoes() const { return false; }
    // On such a line: true when line is one of the link's own that came back
    // by another path.
    virtual bool came_back(std::string_view /*line*/, long long /*now_ms*/) { return false; }
    // On such a line: while held, what is sent waits and goes out when the
    // hold ends.
    virtual void hold_output(bool /*held*/, long long /*now_ms*/) {}

    // What the session noticed since the line last took them, in order.
    std::vector<session_event> events;
};
