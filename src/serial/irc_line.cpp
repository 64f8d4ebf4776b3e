/*
 * Connects one IRC session to the network line: bytes from the server become CP437 lines, and
 * CP437 text becomes UTF-8 for the channel. The session only fills buffers and lists; the calls
 * here pass it bytes or the time, then settle writes its output, reports its events and keeps any
 * wish to hang up until irc_line_take_drop fetches it. The state is static, so there is one
 * session per process, and start_irc_line must come before the calls that use it.
 */
#include "serial/irc_line.h"

#include <cstring>

#include "platform/charset.h"
#include "platform/clock.h"
#include "platform/config_block.h"
#include "platform/secret.h"
#include "serial/line.h"

namespace {

irc_session session;
byte_sink server{};
bool server_up = false;
std::string server_name;
// Reason and least pause belong together: irc_line_take_drop hands out both and clears both.
std::string pending_drop;
int pending_pause_s = 0;
bool joined = false;  // the link joined the channel since the last asking

void write_to_server() {
    if (session.wire_out.empty()) return;
    if (server_up) {
        std::string why;
        write_waiting(server, session.wire_out.data(), session.wire_out.size(), why);
        if (!why.empty() && pending_drop.empty()) pending_drop = why;
    }
    // Runs even with no server or after a failed write, so bytes meant for one connection are
    // never sent on the next.
    irc_wire_written(session);
}

void report_events() {
    for (const irc_event& e : session.events) {
        switch (e.kind) {
        case irc_event_kind::notice: report_line_event(line_event::notice, e.text); break;
        case irc_event_kind::in_channel:
            report_line_event(line_event::connected, e.text + " on " + server_name);
            joined = true;
            break;
        case irc_event_kind::out_of_channel: report_line_event(line_event::dropped, e.text); break;
        case irc_event_kind::lines_lost: report_line_event(line_event::output_dropped, e.text); break;
        }
    }
    session.events.clear();
}

// After every call into the session: what it wrote goes to the server, what
// it noticed to the message window, a wish to hang up to the network line.
void settle() {
    write_to_server();
    report_events();
    // The first reason wins: if the write just failed, the session's own reason is discarded and
    // the pause stays as it was.
    if (!session.drop_reason.empty()) {
        if (pending_drop.empty()) {
            pending_drop = session.drop_reason;
            pending_pause_s = session.refusal_pause_s;
        }
        session.drop_reason.clear();
    }
}

}  // namespace

std::string irc_settings_of(const line_address& address, irc_settings& settings) {
    const line_options& o = address.options;
    settings = irc_settings{};
    settings.channel = address.channel;
    settings.nick = o.nick.empty() ? irc_nick_from_name(local_bbs_name().view()) : o.nick;
    settings.flood_burst = o.flood_burst;
    settings.flood_interval_ms = o.flood_interval_ms;
    settings.joins_to_callers = o.joins_to_callers;
    settings.password_file = o.password_file;
    settings.channel_key_file = o.channel_key_file;
    // Both are read again at every log-on; reading them now refuses a file
    // that could never be used before the line starts.
    secret held;
    std::string problem;
    if (!o.password_file.empty()) problem = irc_read_password(o.password_file, held);
    // held serves both files, so the password is wiped before the key is read into it.
    wipe_secret(held);
    if (problem.empty() && !o.channel_key_file.empty())
        problem = irc_read_channel_key(o.channel_key_file, held);
    wipe_secret(held);
    if (!problem.empty()) return problem;
    return "";
}

std::string start_irc_line(const line_address& address) {
    irc_settings settings;
    std::string problem = irc_settings_of(address, settings);
    if (!problem.empty()) return problem;
    irc_start(session, settings);
    server_up = false;
    joined = false;
    pending_drop.clear();
    pending_pause_s = 0;
    return "";
}

void irc_line_up(const byte_sink& sink, const std::string& peer) {
    server = sink;
    server_up = true;
    server_name = peer;
    pending_drop.clear();
    pending_pause_s = 0;
    report_line_event(line_event::notice, "Logging on to " + peer + " as " + session.settings.nick);
    irc_connected(session, monotonic_milliseconds());
    settle();
}

void irc_line_receive(const char* bytes, std::size_t count, std::string& into) {
    long long now = monotonic_milliseconds();
    irc_receive(session, std::string_view(bytes, count), now);
    for (const irc_incoming& line : session.lines_in) {
        std::string cp437;
        // A new decoder for each line keeps an unfinished UTF-8 sequence from spilling into the
        // next one.
        utf8_decoder decoder;
        utf8_to_cp437(decoder, line.text, cp437);
        finish_utf8(decoder, cp437);
        // Remembered in CP437, the form in which irc_line_came_back compares lines.
        irc_remember_delivered(session, cp437, line.words, now);
        into += cp437;
        into += '\r';
    }
    session.lines_in.clear();
    // A JOIN among these bytes may have opened the channel, so waiting lines can go out now rather
    // than at the next tick.
    irc_tick(session, now);
    settle();
}

void irc_line_send(const char* bytes, std::size_t count) {
    std::string utf8;
    cp437_to_utf8(std::string_view(bytes, count), utf8);
    long long now = monotonic_milliseconds();
    irc_take_text(session, utf8, now);
    irc_tick(session, now);
    settle();
}

void irc_line_tick() {
    long long now = monotonic_milliseconds();
    long long next = irc_next_tick_ms(session, now);
    if (next < 0 || next > now) return;
    irc_tick(session, now);
    settle();
}

void irc_line_down(const std::string& why) {
    irc_disconnected(session, why, monotonic_milliseconds());
    // Cleared before settle, so leftover output is wiped and not written to a dead sink. The drop
    // request is emptied afterwards because the connection has already ended.
    server_up = false;
    settle();
    pending_drop.clear();
}

std::string irc_line_take_drop(int& least_pause_s) {
    std::string why;
    why.swap(pending_drop);
    least_pause_s = why.empty() ? 0 : pending_pause_s;
    pending_pause_s = 0;
    return why;
}

bool irc_line_take_joined() {
    bool was = joined;
    joined = false;
    return was;
}

bool irc_line_in_channel() { return session.phase == irc_phase::in_channel; }

bool irc_line_has_waiting() { return irc_line_in_channel() && !session.queue.empty(); }

void irc_line_hold(bool held) {
    session.holding = held;
    // Letting go ticks at once, so queued lines need not wait for the next timer.
    if (held) return;
    irc_tick(session, monotonic_milliseconds());
    settle();
}

bool irc_line_came_back(std::string_view line) {
    return irc_came_back(session, line, monotonic_milliseconds());
}

int irc_line_next_tick_in_ms() {
    long long now = monotonic_milliseconds();
    long long next = irc_next_tick_ms(session, now);
    if (next < 0) return -1;
    // next is never below now, so the result is not negative; the cap keeps the difference within
    // int.
    return next - now > 1000000 ? 1000000 : static_cast<int>(next - now);
}
