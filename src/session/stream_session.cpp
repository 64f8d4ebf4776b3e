/*
 * Passes bytes between the teleconference and the connection, untouched or through the telnet
 * functions. Telnet failures arrive in pending_drop, raw write failures in a local string; both
 * end in close_why_, which waits there until take_close_request empties it or a new connection
 * clears it.
 */
#include "session/stream_session.h"

#include "platform/text.h"

void stream_session::note_telnet_drop() {
    if (session_.pending_drop.empty()) return;
    // An earlier reason stands, so a follow-on failure cannot hide the first cause.
    if (close_why_.empty()) close_why_ = session_.pending_drop;
    session_.pending_drop.clear();
}

void stream_session::connected(const byte_sink& sink, const std::string&, long long) {
    sink_ = sink;
    close_why_.clear();
    if (!telnet_) return;
    start_telnet_session(session_, sink, listener_);
    note_telnet_drop();
}

void stream_session::receive(const char* bytes, std::size_t count, std::string& into, long long) {
    if (!telnet_) {
        into.append(bytes, count);
        return;
    }
    telnet_receive(session_, bytes, count, into);
    note_telnet_drop();
}

std::size_t stream_session::send(const char* bytes, std::size_t count, bool wait, long long) {
    if (telnet_) {
        std::size_t done = telnet_send_data(session_, bytes, count);
        note_telnet_drop();
        return done;
    }
    std::string why;
    std::size_t done;
    if (wait) {
        done = write_waiting(sink_, bytes, count, why);
        // A wait that ends short without an error gives up the rest: with 60 of 100 bytes written,
        // 40 are reported and 100 returned, so the caller does not offer them again. After an
        // error the true count is returned.
        if (why.empty() && done < count) {
            events.push_back({line_event::output_dropped,
                              count_of(count - done, "byte") +
                                  " not sent: the line took no more characters"});
            done = count;
        }
    } else {
        done = write_now(sink_, bytes, count, why);
    }
    if (!why.empty() && close_why_.empty()) close_why_ = why;
    return done;
}

void stream_session::disconnected(const std::string&, long long) {
    end_telnet_session(session_);
    sink_ = byte_sink{};
}

std::string stream_session::take_close_request(int& least_pause_s) {
    least_pause_s = 0;
    std::string why;
    why.swap(close_why_);
    return why;
}

bool stream_session::holds_output() {
    // Before connected and after disconnected there is no libtelnet state to flush.
    if (!telnet_ || session_.telnet == nullptr) return false;
    bool waiting = telnet_output_waiting(session_);
    note_telnet_drop();
    return waiting;
}

std::size_t stream_session::give_up_held_output() {
    // Counts escaped bytes, so a waiting data byte 255 counts as two; without telnet this is 0.
    std::size_t held = session_.out.size();
    session_.out.clear();
    return held;
}

std::unique_ptr<line_session> make_stream_session(bool telnet, bool listener) {
    return std::make_unique<stream_session>(telnet, listener);
}
