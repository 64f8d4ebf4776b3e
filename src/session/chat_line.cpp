/*
 * Carries a chat client's output to its server and keeps what the line asks for later.
 * start_connection has to run first, since nothing is written until it marks the connection up. A
 * failed write becomes a close request, which waits with its pause until take_close_request
 * collects and clears it; the entered flag waits likewise for take_traffic_started.
 */
#include "session/chat_line.h"

#include "platform/text.h"

void chat_line_session::start_connection(const byte_sink& sink, const std::string& peer,
                                         const std::string& as) {
    peer_ = sink;
    up_ = true;
    peer_name_ = peer;
    pending_drop_.clear();
    pending_pause_s_ = 0;
    tell(line_event::notice, "Logging on to " + peer + " as " + as);
}

void chat_line_session::write_to_peer(const std::string& wire) {
    if (wire.empty() || !up_) return;
    std::string why;
    std::size_t done = write_waiting(peer_, wire.data(), wire.size(), why);
    // A short write without a reason is no failure: the rest is reported lost, not kept for
    // another try.
    if (why.empty() && done < wire.size())
        tell(line_event::output_dropped,
             count_of(wire.size() - done, "byte") + " not sent: the line took no more characters");
    if (!why.empty()) ask_to_close(why, 0);
}

void chat_line_session::entered(const std::string& where) {
    tell(line_event::connected, where + " on " + peer_name_);
    entered_ = true;
}

void chat_line_session::ask_to_close(const std::string& why, int least_pause_s) {
    if (!pending_drop_.empty()) return;
    pending_drop_ = why;
    pending_pause_s_ = least_pause_s;
}

std::string chat_line_session::take_close_request(int& least_pause_s) {
    std::string why;
    why.swap(pending_drop_);
    least_pause_s = why.empty() ? 0 : pending_pause_s_;
    pending_pause_s_ = 0;
    return why;
}

std::size_t chat_line_session::give_up(std::string& partial, std::deque<std::string>& queue) {
    std::size_t bytes = partial.size();
    // "abc" in partial with "hello" and "hi" queued counts 3 + 6 + 3 = 12; partial has no line end
    // yet.
    for (const std::string& piece : queue) bytes += piece.size() + 1;
    queue.clear();
    partial.clear();
    return bytes;
}

bool chat_line_session::take_traffic_started() {
    bool was = entered_;
    entered_ = false;
    return was;
}
