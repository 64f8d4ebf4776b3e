// What a connection's bytes pass through: the bare socket, a TLS session or
// an SSH channel.
//
// The network line dials or accepts the TCP connection and then drives its
// transport: transport_step until the secure session is set up (at once for
// a bare socket), then transport_receive and the transport's byte sink for
// the data.  So every kind of network line shares one redial, outbox,
// keepalive and event handling, and telnet runs on top of whichever
// transport the line has.  A wait on the connection's descriptor must also
// end while transport_pending says the library holds data already read.
// TLS and SSH are called through the table of the module that holds them
// (secure_module.h), which the line loads before it starts a transport.
#pragma once

#include <cstddef>
#include <string>

#include "transport/byte_sink.h"
#include "transport/transport_kind.h"
#include "transport/ssh_client.h"
#include "transport/tls_session.h"

struct transport {
    line_security security = line_security::none;
    int fd = -1;
    tls_session tls;
    ssh_client ssh;
    std::string why;  // the reason of the last failure
    bool unverified = false;  // it was the peer's certificate or host key
};

// What the secure kinds need, loaded once when the line is opened.
struct transport_settings {
    line_security security = line_security::none;
    tls_credentials tls;
    ssh_client_settings ssh;
};

// Starts the transport of a new connection on the connected socket fd
// (which stays the caller's to close).  "" on success, else the reason.
std::string start_transport(transport& t, const transport_settings& settings, int fd);
// One step of setting the session up: 1 when data may flow, 0 when it waits
// for the socket (transport_wait_events), -1 when it failed (t.why; and
// t.unverified when the peer could not be verified).
int transport_step(transport& t);
// Appends what has arrived, without waiting, up to limit bytes: 1 when
// something came, 0 when nothing is there now, -1 when the connection ended
// (t.why).
int transport_receive(transport& t, std::string& into, std::size_t limit);
// Where the connection's data is written.
byte_sink transport_sink(transport& t);
// The poll events the transport waits for on its descriptor.
short transport_wait_events(const transport& t);
// True when the transport holds received data that the descriptor no
// longer shows.
bool transport_pending(const transport& t);
// Who the peer of a TLS connection is by its certificate, once the session
// is set up: "certificate CN=alice,O=Bayside BBS", or "no certificate" when it
// presented none; "" on the other transports.  Printable and bounded.
std::string transport_peer_identity(const transport& t);
// Ends the session (the socket stays open); the transport is empty after.
void end_transport(transport& t);
