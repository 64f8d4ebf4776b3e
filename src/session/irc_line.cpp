/*
 * Drives an IRC client from the line's calls and passes its results back. After connected,
 * receive, send or disconnected has called the client, settle empties its wire text, events and
 * drop reason into the base class. Text turns from UTF-8 to CP437 on receive and back on send.
 */
#include "session/irc_line.h"

#include <string>

#include "platform/charset.h"
#include "platform/secret.h"
#include "platform/text.h"

irc_line_session::irc_line_session(const irc_settings& settings) { irc_start(session_, settings); }

void irc_line_session::write_to_server() {
    write_to_peer(session_.wire_out);
    irc_wire_written(session_);
}

void irc_line_session::take_client_events() {
    for (const irc_event& e : session_.events) {
        switch (e.kind) {
        case irc_event_kind::notice: tell(line_event::notice, e.text); break;
        case irc_event_kind::in_channel: entered(e.text); break;
        case irc_event_kind::out_of_channel: tell(line_event::dropped, e.text); break;
        case irc_event_kind::lines_lost: tell(line_event::output_dropped, e.text); break;
        }
    }
    session_.events.clear();
}

// After every call into the client: what it wrote goes to the server, what
// it noticed to the line's events, a wish to hang up to the close request.
void irc_line_session::settle() {
    // Written first: if this fails, its reason is already pending, and ask_to_close then ignores
    // the client's own reason below.
    write_to_server();
    take_client_events();
    if (!session_.drop_reason.empty()) {
        ask_to_close(session_.drop_reason, session_.refusal_pause_s);
        session_.drop_reason.clear();
    }
}

void irc_line_session::connected(const byte_sink& sink, const std::string& peer, long long now_ms) {
    // Has to precede settle, which would otherwise find the connection down and discard what the
    // client wrote.
    start_connection(sink, peer, session_.settings.nick);
    irc_connected(session_, now_ms);
    settle();
}

void irc_line_session::receive(const char* bytes, std::size_t count, std::string& into,
                               long long now_ms) {
    irc_receive(session_, std::string_view(bytes, count), now_ms);
    for (const irc_incoming& line : session_.lines_in) {
        std::string cp437;
        // A new decoder for each line, flushed by finish_utf8, so a character cut short at the end
        // of one line cannot run into the next.
        utf8_decoder decoder;
        utf8_to_cp437(decoder, line.text, cp437);
        finish_utf8(decoder, cp437);
        irc_remember_delivered(session_, cp437, line.words, now_ms);
        into += cp437;
        into += '\r';
    }
    session_.lines_in.clear();
    irc_tick(session_, now_ms);
    settle();
}

std::size_t irc_line_session::send(const char* bytes, std::size_t count, bool, long long now_ms) {
    std::string utf8;
    cp437_to_utf8(std::string_view(bytes, count), utf8);
    irc_take_text(session_, utf8, now_ms);
    irc_tick(session_, now_ms);
    settle();
    // Claims every byte, since text that has to wait stays in the client's own queue.
    return count;
}

void irc_line_session::tick(long long now_ms) {
    long long next = irc_next_tick_ms(session_, now_ms);
    // Negative means nothing is due. At now_ms 1000, a next of 1200 returns here, while 1000 or
    // 900 goes on.
    if (next < 0 || next > now_ms) return;
    irc_tick(session_, now_ms);
    settle();
}

long long irc_line_session::next_tick_ms(long long now_ms) const {
    return irc_next_tick_ms(session_, now_ms);
}

void irc_line_session::disconnected(const std::string& why, long long now_ms) {
    irc_disconnected(session_, why, now_ms);
    // Marked down before settle, so leftover wire text is dropped while the events still get out.
    // The close request is forgotten last because settle may raise one.
    end_connection();
    settle();
    forget_close_request();
}

bool irc_line_session::passes_traffic() const { return session_.phase == irc_phase::in_channel; }

bool irc_line_session::paced_output_waiting() const {
    return passes_traffic() && !session_.queue.empty();
}

std::size_t irc_line_session::give_up_held_output() {
    return give_up(session_.partial, session_.queue);
}

void irc_line_session::hold_output(bool held, long long now_ms) {
    session_.holding = held;
    // Holding only sets the flag; releasing runs the client at once instead of waiting for the
    // next tick.
    if (held) return;
    irc_tick(session_, now_ms);
    settle();
}

bool irc_line_session::came_back(std::string_view line, long long now_ms) {
    return irc_came_back(session_, line, now_ms);
}

std::string check_irc_secrets(const irc_settings& settings) {
    // Both are read again at every log-on; reading them now refuses a file
    // that could never be used before the line starts.
    secret held;
    std::string problem;
    if (!settings.password_file.empty()) problem = irc_read_password(settings.password_file, held);
    // Wiped before the second read reuses it. A password problem skips the channel key, so the
    // first problem found is the one returned.
    wipe_secret(held);
    if (problem.empty() && !settings.channel_key_file.empty())
        problem = irc_read_channel_key(settings.channel_key_file, held);
    wipe_secret(held);
    return problem;
}
