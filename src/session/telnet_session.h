// One telnet session over a connected socket, done by libtelnet.
//
// libtelnet answers negotiations from an option table, doubles IAC on send
// and hands the peer's data out as events; this module collects what it
// asks to send and writes it in one piece (libtelnet asks in small pieces:
// each doubled IAC is one of them), passes only data events on to the
// receive buffer, and notes, as the pending drop, why the connection must
// end (a failed write, a peer that does not speak the protocol).  The
// connection owner acts on the pending drop after each call.
#pragma once

#include <cstddef>
#include <string>

#include "transport/byte_sink.h"

struct telnet_t;

struct telnet_session {
    telnet_t* telnet = nullptr;
    byte_sink sink{};              // where the connection is written
    std::string* into = nullptr;   // where data events go during a receive
    std::string out;               // what libtelnet asked to send, not yet written
    std::string pending_drop;      // why the connection must end; "" while it may go on
    bool discarding_subnegotiation = false;
    bool compression_started = false;
};

// Starts a session on a connection written through sink: a listener offers the
// options a caller may use, a client also lets the remote echo.  Opens with
// the binary and suppress-go-ahead negotiations and writes them.
void start_telnet_session(telnet_session& session, const byte_sink& sink, bool listener);
// Frees libtelnet's state; the session is empty afterwards (the connection
// is not closed).
void end_telnet_session(telnet_session& session);
// Hands count received bytes to libtelnet; their data is appended to into,
// and any answers are written.
void telnet_receive(telnet_session& session, const char* bytes, std::size_t count,
                    std::string& into);
// Sends count data bytes (IAC doubled) without waiting.  What the connection
// does not take now stays in out, escaped, and goes first at the next call;
// while some waits there, no new data is taken.  Returns how many of the
// data bytes the session took: count, 0 while earlier output still waits,
// or, when a failure left a pending drop, those that went out whole.
std::size_t telnet_send_data(telnet_session& session, const char* bytes, std::size_t count);
// Writes what waits in out as far as the connection takes it; true when
// some still waits.
bool telnet_output_waiting(telnet_session& session);
// How many of the count data bytes are wholly in the first written bytes of
// their escaped form (each IAC goes out twice).
std::size_t data_bytes_written(const char* bytes, std::size_t count, std::size_t written);
