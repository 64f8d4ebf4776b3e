#include "session/telnet_session.h"

#include <libtelnet.h>

#include <cstring>


namespace {

const telnet_telopt_t client_options[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    // The remote BBS may echo; its echoes come back as lines with the
    // closing marker and are recognised as such.
    {TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO},
    {-1, 0, 0},
};
const telnet_telopt_t listener_options[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

void on_telnet_event(telnet_t*, telnet_event_t* event, void* user_data) {
    auto& session = *static_cast<telnet_session*>(user_data);
    switch (event->type) {
    case TELNET_EV_DATA:
        if (session.into && !session.discarding_subnegotiation && !session.compression_started)
            session.into->append(event->data.buffer, event->data.size);
        break;
    case TELNET_EV_SEND:
        session.out.append(event->data.buffer, event->data.size);
        break;
    case TELNET_EV_COMPRESS:
        // libtelnet starts inflating when the peer marks the start of
        // compressed data, whether or not compression was agreed (it never
        // is: the option is refused).  What follows is not the peer's data
        // as sent, and inflating it unasked lets a few bytes become
        // megabytes; the peer is not speaking the protocol, so the
        // connection ends.
        if (event->compress.state) {
            session.compression_started = true;
            session.pending_drop = "the peer sent compressed data that was never agreed";
        }
        break;
    case TELNET_EV_IAC:
        if (event->iac.cmd == TELNET_SE) session.discarding_subnegotiation = false;
        break;
    case TELNET_EV_WARNING:
    case TELNET_EV_ERROR:
        // An over-long subnegotiation makes libtelnet give up on it and read
        // its remaining bytes as data; they are not data, so they are dropped
        // up to the IAC SE that ends it.  The warning is told by its text:
        // libtelnet leaves the error code of this one unset.
        if (event->error.msg && std::strstr(event->error.msg, "size limit"))
            session.discarding_subnegotiation = true;
        break;
    default:
        break;  // negotiations are answered by libtelnet from the option table
    }
}

// Writes what libtelnet produced as far as the connection takes it now;
// what it does not take stays in out, in its escaped form, for the next
// flush.  A failure is left in pending_drop for the caller to act on, and
// what was not written then is given up.  Returns how many bytes went out.
std::size_t flush_telnet_out(telnet_session& session) {
    if (session.out.empty() || !session.sink.write_some) return 0;
    std::string why;
    std::size_t written = write_now(session.sink, session.out.data(), session.out.size(), why);
    session.out.erase(0, written);
    if (!why.empty()) {
        session.pending_drop = why;
        session.out.clear();
    }
    return written;
}

}  // namespace

void start_telnet_session(telnet_session& session, const byte_sink& sink, bool listener) {
    end_telnet_session(session);
    session.sink = sink;
    session.telnet = telnet_init(listener ? listener_options : client_options, on_telnet_event, 0,
                                 &session);
    telnet_negotiate(session.telnet, TELNET_WILL, TELNET_TELOPT_BINARY);
    telnet_negotiate(session.telnet, TELNET_DO, TELNET_TELOPT_BINARY);
    telnet_negotiate(session.telnet, TELNET_WILL, TELNET_TELOPT_SGA);
    telnet_negotiate(session.telnet, TELNET_DO, TELNET_TELOPT_SGA);
    flush_telnet_out(session);
}

void end_telnet_session(telnet_session& session) {
    if (session.telnet) telnet_free(session.telnet);
    session = telnet_session{};
}

void telnet_receive(telnet_session& session, const char* bytes, std::size_t count,
                    std::string& into) {
    session.into = &into;
    telnet_recv(session.telnet, bytes, count);
    session.into = nullptr;
    flush_telnet_out(session);
}

std::size_t telnet_send_data(telnet_session& session, const char* bytes, std::size_t count) {
    flush_telnet_out(session);
    if (!session.out.empty() || !session.pending_drop.empty()) return 0;
    telnet_send(session.telnet, bytes, count);
    std::size_t written = flush_telnet_out(session);
    return session.pending_drop.empty() ? count : data_bytes_written(bytes, count, written);
}

bool telnet_output_waiting(telnet_session& session) {
    flush_telnet_out(session);
    return !session.out.empty();
}

std::size_t data_bytes_written(const char* bytes, std::size_t count, std::size_t written) {
    std::size_t i = 0, used = 0;
    for (; i < count; ++i) {
        std::size_t width = static_cast<unsigned char>(bytes[i]) == TELNET_IAC ? 2 : 1;
        if (used + width > written) break;
        used += width;
    }
    return i;
}
