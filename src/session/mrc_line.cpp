#include "session/mrc_line.h"

#include <string>

#include "platform/text.h"

mrc_line_session::mrc_line_session(const mrc_settings& settings) { mrc_start(session_, settings); }

void mrc_line_session::write_to_hub() {
    write_to_peer(session_.wire_out);
    session_.wire_out.clear();
}

void mrc_line_session::take_client_events() {
    for (const mrc_event& e : session_.events) {
        switch (e.kind) {
        case mrc_event_kind::notice: tell(line_event::notice, e.text); break;
        case mrc_event_kind::in_room: entered(e.text); break;
        case mrc_event_kind::out_of_room: tell(line_event::dropped, e.text); break;
        case mrc_event_kind::lines_lost: tell(line_event::output_dropped, e.text); break;
        }
    }
    session_.events.clear();
}

// After every call into the client: what is due goes out, what it wrote
// goes to the hub, what it noticed to the line's events, a wish to hang up
// to the close request.
void mrc_line_session::settle(long long now_ms) {
    mrc_tick(session_, now_ms);
    write_to_hub();
    take_client_events();
    if (mrc_wants_close(session_)) {
        ask_to_close(session_.drop_reason, session_.refusal_pause_s);
        session_.drop_reason.clear();
    }
}

void mrc_line_session::connected(const byte_sink& sink, const std::string& peer, long long now_ms) {
    start_connection(sink, peer, session_.settings.user + "@" + session_.settings.site);
    mrc_connected(session_, now_ms);
    settle(now_ms);
}

void mrc_line_session::receive(const char* bytes, std::size_t count, std::string& into, long long now_ms) {
    mrc_receive(session_, bytes, count, now_ms);
    // The room's lines are plain ASCII, which CP437 shares, each ending in CR.
    for (const std::string& line : session_.lines_in) into += line;
    session_.lines_in.clear();
    settle(now_ms);
}

std::size_t mrc_line_session::send(const char* bytes, std::size_t count, bool, long long now_ms) {
    mrc_take_text(session_, bytes, count, now_ms);
    settle(now_ms);
    return count;
}

void mrc_line_session::tick(long long now_ms) {
    long long next = next_tick_ms(now_ms);
    if (next < 0 || next > now_ms) return;
    settle(now_ms);
}

long long mrc_line_session::next_tick_ms(long long now_ms) const {
    long long in = mrc_next_tick_in_ms(session_, now_ms);
    return in < 0 ? -1 : now_ms + in;
}

void mrc_line_session::disconnected(const std::string& why, long long now_ms) {
    mrc_disconnected(session_, why, now_ms);
    end_connection();
    write_to_hub();
    take_client_events();
    forget_close_request();
}

void mrc_line_session::closing(long long) {
    if (!connection_up()) return;
    mrc_closing(session_);
    write_to_hub();
    take_client_events();
    session_.drop_reason.clear();
}

bool mrc_line_session::passes_traffic() const { return session_.phase == mrc_phase::in_room; }

bool mrc_line_session::paced_output_waiting() const { return passes_traffic() && !session_.queue.empty(); }

// The room's messages still waiting, as they would have gone ("<User> "
// and all), are counted as lost when the link ends.
std::size_t mrc_line_session::give_up_held_output() {
    return give_up(session_.partial, session_.queue);
}

void mrc_line_session::hold_output(bool held, long long now_ms) {
    session_.holding = held;
    if (!held) settle(now_ms);
}

bool mrc_line_session::came_back(std::string_view line, long long now_ms) {
    return mrc_came_back(session_, line, now_ms);
}
