// The session of an irc: or ircs: line: the IRC client (irc_session.h)
// behind the line's session interface.
//
// The network line dials, redials and owns the socket; it hands everything
// that passes to this session instead of moving bytes: what the server sends
// becomes the lines of the channel's members for the teleconference (CP437,
// each ending in CR), what the teleconference sends becomes messages to the
// channel (UTF-8), paced by the session's flood limit.  The session lasts
// as long as the line, so lines that wait for the channel outlive a dropped
// connection, and it keeps them itself: the line's outbox stays unused.
//
// The line passes traffic (line_up and the dropped event, the callers'
// notices, the greeting) while the link is in the channel, not while a
// socket is merely connected.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "irc/irc_session.h"
#include "session/chat_line.h"

class irc_line_session : public chat_line_session {
public:
    explicit irc_line_session(const irc_settings& settings);

    void connected(const byte_sink& sink, const std::string& peer, long long now_ms) override;
    void receive(const char* bytes, std::size_t count, std::string& into, long long now_ms) override;
    std::size_t send(const char* bytes, std::size_t count, bool wait, long long now_ms) override;
    void tick(long long now_ms) override;
    long long next_tick_ms(long long now_ms) const override;
    void disconnected(const std::string& why, long long now_ms) override;
    bool passes_traffic() const override;
    bool paced_output_waiting() const override;
    std::size_t give_up_held_output() override;
    bool came_back(std::string_view line, long long now_ms) override;
    void hold_output(bool held, long long now_ms) override;

    // The client itself, for tests.
    const irc_session& client() const { return session_; }

private:
    void write_to_server();
    void take_client_events();
    void settle();

    irc_session session_;
};

// Checks the secret files settings names (the password, the channel key)
// as the session will read them at every log-on: "" when they can be used,
// else why not (the reason never holds a secret).
std::string check_irc_secrets(const irc_settings& settings);
