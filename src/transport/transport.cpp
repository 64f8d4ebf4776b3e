/*
 * Sends each operation on a connection to the bare socket, the TLS session or the SSH client, as
 * t.security says. Starting a transport fixes that choice, and stepping, receiving, writing and
 * waiting all follow it until end_transport clears it. TLS and SSH are reached through the secure
 * module's table, and their failure reasons are copied out so that callers need not know the kind.
 */
#include "transport/transport.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "transport/secure_module.h"

namespace {

// The byte sink's write function for TLS: context is the transport that transport_sink put there,
// and the descriptor argument is ignored because the session does the writing.
long write_tls(void* context, int, const char* bytes, std::size_t count, short& wait_for,
               std::string& why) {
    auto& t = *static_cast<transport*>(context);
    long n = secure_module().tls_send(t.tls, bytes, count);
    // Asked straight after the send, as the answer describes the session's last interrupted call.
    if (n == 0) wait_for = secure_module().tls_wait_events(t.tls);
    if (n < 0) why = t.tls.why;
    return n;
}

long write_ssh(void* context, int, const char* bytes, std::size_t count, short& wait_for,
               std::string& why) {
    auto& t = *static_cast<transport*>(context);
    long n = secure_module().ssh_client_send(t.ssh, bytes, count, wait_for);
    if (n < 0) why = t.ssh.why;
    return n;
}

// Makes one successful recv per call, so at most 65536 bytes come even under a larger limit. limit
// must be above 0: a recv of no bytes returns 0, which is taken here for a close. The static
// buffer is shared by all transports, so only one thread may be in here at a time.
int receive_plain(transport& t, std::string& into, std::size_t limit) {
    static char chunk[65536];
    std::size_t want = limit < sizeof chunk ? limit : sizeof chunk;
    ssize_t n;
    // The flags are 0, so not waiting rests on the socket being non-blocking. A signal that
    // interrupts the call just repeats it.
    do n = recv(t.fd, chunk, want, 0);
    while (n < 0 && errno == EINTR);
    if (n > 0) {
        into.append(chunk, static_cast<std::size_t>(n));
        return 1;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    t.why = n == 0 ? "the peer closed the connection" : std::strerror(errno);
    return -1;
}

}  // namespace

std::string start_transport(transport& t, const transport_settings& settings, int fd) {
    // Comes first because it resets the whole of t, which would wipe the kind and descriptor set
    // below.
    end_transport(t);
    t.security = settings.security;
    t.fd = fd;
    switch (t.security) {
    case line_security::none: return "";
    // A failed start is reported only by the returned text; t.why stays empty.
    case line_security::tls: return secure_module().tls_start(t.tls, settings.tls, fd);
    case line_security::ssh: return secure_module().ssh_client_start(t.ssh, settings.ssh, fd);
    }
    return "";
}

int transport_step(transport& t) {
    int r = 1;
    switch (t.security) {
    case line_security::none: break;
    case line_security::tls:
        r = secure_module().tls_handshake_step(t.tls);
        if (r < 0) t.why = t.tls.why;
        t.unverified = t.tls.unverified;
        break;
    case line_security::ssh:
        r = secure_module().ssh_client_step(t.ssh);
        if (r < 0) t.why = t.ssh.why;
        t.unverified = t.ssh.unverified;
        break;
    }
    return r;
}

int transport_receive(transport& t, std::string& into, std::size_t limit) {
    int r = 0;
    switch (t.security) {
    case line_security::none: return receive_plain(t, into, limit);
    case line_security::tls:
        r = secure_module().tls_receive(t.tls, into, limit);
        if (r < 0) t.why = t.tls.why;
        break;
    case line_security::ssh:
        r = secure_module().ssh_client_receive(t.ssh, into, limit);
        if (r < 0) t.why = t.ssh.why;
        break;
    }
    return r;
}

// A secure sink keeps the address of t, so t must neither move nor go away while the sink is in
// use. Take a new sink after each start_transport, since kind and descriptor may differ.
byte_sink transport_sink(transport& t) {
    switch (t.security) {
    case line_security::tls: return byte_sink{write_tls, &t, t.fd};
    case line_security::ssh: return byte_sink{write_ssh, &t, t.fd};
    case line_security::none: break;
    }
    return descriptor_sink(t.fd, true);
}

short transport_wait_events(const transport& t) {
    switch (t.security) {
    case line_security::tls: return secure_module().tls_wait_events(t.tls);
    case line_security::ssh: return secure_module().ssh_client_wait_events(t.ssh);
    case line_security::none: break;
    }
    return POLLIN;
}

bool transport_pending(const transport& t) {
    switch (t.security) {
    case line_security::tls: return secure_module().tls_pending(t.tls);
    case line_security::ssh: return secure_module().ssh_client_pending(t.ssh);
    case line_security::none: break;
    }
    return false;
}

std::string transport_peer_identity(const transport& t) {
    if (t.security != line_security::tls) return "";
    std::string subject = secure_module().tls_peer_subject(t.tls);
    // An unfinished handshake also gives an empty subject, so ask only once transport_step has
    // returned 1.
    return subject.empty() ? "no certificate" : "certificate " + subject;
}

void end_transport(transport& t) {
    // Only the module makes sessions; once it is loaded, ending both also
    // wipes what an SSH set-up held of its secrets.
    if (const secure_module_functions* secure = loaded_secure_module()) {
        secure->tls_end(t.tls);
        secure->ssh_client_end(t.ssh);
    }
    // This clears why and unverified too: read them before ending the transport.
    t = transport{};
}
