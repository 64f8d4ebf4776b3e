// The session of a line whose bytes are the traffic: as they are (tcp:,
// tls:, ssh:, a tty), or spoken through telnet (telnet:, telnet-listen:,
// telnet=on).
//
// What the teleconference sends goes straight to the connection, as far as
// it takes it now (the line keeps the rest in its outbox); on a telnet line
// libtelnet doubles IAC, answers the negotiations and hands on only the
// peer's data (telnet_session.h).  A failed write, or a peer that does not
// speak telnet, becomes the wish to close the connection.
#pragma once

#include <memory>

#include "session/session.h"
#include "session/telnet_session.h"

class stream_session : public line_session {
public:
    // telnet: speak telnet; listener: as the answering side.
    stream_session(bool telnet, bool listener) : telnet_(telnet), listener_(listener) {}
    ~stream_session() override { end_telnet_session(session_); }

    void connected(const byte_sink& sink, const std::string& peer, long long now_ms) override;
    void receive(const char* bytes, std::size_t count, std::string& into, long long now_ms) override;
    std::size_t send(const char* bytes, std::size_t count, bool wait, long long now_ms) override;
    void disconnected(const std::string& why, long long now_ms) override;
    std::string take_close_request(int& least_pause_s) override;
    bool holds_output() override;
    std::size_t give_up_held_output() override;
    bool quiet() const override { return close_why_.empty() && session_.pending_drop.empty(); }

private:
    void note_telnet_drop();

    bool telnet_;
    bool listener_;
    byte_sink sink_{};
    telnet_session session_;
    std::string close_why_;
};

// The session of a kind of line that carries its bytes as they are, or
// through telnet.
std::unique_ptr<line_session> make_stream_session(bool telnet, bool listener);
