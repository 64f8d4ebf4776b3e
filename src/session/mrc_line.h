// The session of an mrc: or mrcs: line: the Multi Relay Chat client
// (mrc_session.h) behind the line's session interface.
//
// The network line dials, redials and owns the socket; it hands everything
// that passes to this session: what the hub sends becomes the room's lines
// for the teleconference ("User@Site: text", plain ASCII, each ending in
// CR), what the teleconference sends becomes room messages, cleaned, wrapped
// and paced by the session's flood limit.  The session lasts as long as the
// line, so lines that wait for the room outlive a dropped connection, and it
// keeps them itself: the line's outbox stays unused.
//
// The line passes traffic (line_up and the dropped event, the callers'
// notices, the greeting) while the link is in the room, not while a socket
// is merely connected.  At the end of the link the session says LOGOFF and
// SHUTDOWN, so the room sees the link leave at once.
#pragma once

#include <cstddef>
#include <string>

#include "mrc/mrc_session.h"
#include "session/chat_line.h"

class mrc_line_session : public chat_line_session {
public:
    explicit mrc_line_session(const mrc_settings& settings);

    void connected(const byte_sink& sink, const std::string& peer, long long now_ms) override;
    void receive(const char* bytes, std::size_t count, std::string& into, long long now_ms) override;
    std::size_t send(const char* bytes, std::size_t count, bool wait, long long now_ms) override;
    void tick(long long now_ms) override;
    long long next_tick_ms(long long now_ms) const override;
    void disconnected(const std::string& why, long long now_ms) override;
    void closing(long long now_ms) override;
    bool passes_traffic() const override;
    bool paced_output_waiting() const override;
    std::size_t give_up_held_output() override;
    bool came_back(std::string_view line, long long now_ms) override;
    void hold_output(bool held, long long now_ms) override;

    // The client itself, for tests.
    const mrc_session& client() const { return session_; }

private:
    void write_to_hub();
    void take_client_events();
    void settle(long long now_ms);

    mrc_session session_;
};
