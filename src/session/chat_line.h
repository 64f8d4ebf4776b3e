// What the sessions of a line into a chat network (an IRC channel, an MRC
// room) share: the connection to the server, the wish to hang up with its
// least pause, entering the channel or room, and the answers of a session
// that keeps its own queue, is never quiet, tells its own drops and never
// echoes.
//
// A session of this kind calls its client, then hands on what the client
// wrote (write_to_peer), what it noticed (tell, entered) and why it wants
// the connection closed (ask_to_close).
#pragma once

#include <deque>
#include <string>

#include "session/session.h"

class chat_line_session : public line_session {
public:
    std::string take_close_request(int& least_pause_s) override;
    bool take_traffic_started() override;
    bool keeps_own_queue() const override { return true; }
    bool quiet() const override { return false; }
    bool tells_own_drops() const override { return true; }
    bool never_echoes() const override { return true; }

protected:
    // A connection to peer is up, written through sink: nothing asked of
    // the one before carries over, and the window says who logs on as whom.
    void start_connection(const byte_sink& sink, const std::string& peer, const std::string& as);
    // The connection is gone: nothing more is written.
    void end_connection() { up_ = false; }
    // A wish to hang up that came with the connection's end is moot.
    void forget_close_request() { pending_drop_.clear(); }
    bool connection_up() const { return up_; }
    // Writes what the client put on the wire while the connection is up; a
    // write that fails asks for the connection to be closed.
    void write_to_peer(const std::string& wire);
    // One of the client's notices, as the line's event.
    void tell(line_event event, const std::string& text) { events.push_back({event, text}); }
    // The link is in the channel or room (where says which).
    void entered(const std::string& where);
    // The first wish to hang up since the connection came up wins.
    void ask_to_close(const std::string& why, int least_pause_s);
    // What still waits for the channel or room when the link ends (the link
    // out of it, or the flood limit's pace longer than the end may take) is
    // lost, and counted as a tcp: line counts what its outbox held: in
    // bytes, a line end each.  Both are emptied.
    static std::size_t give_up(std::string& partial, std::deque<std::string>& queue);

private:
    byte_sink peer_{};
    bool up_ = false;
    std::string peer_name_;
    std::string pending_drop_;
    int pending_pause_s_ = 0;
    bool entered_ = false;  // in the channel or room since the last asking
};
