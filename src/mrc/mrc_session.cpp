/*
 * Runs the client side of a hub connection as a state machine on one mrc_session, with no socket
 * of its own and the time passed in. Bytes for the hub gather in wire_out, lines for the
 * teleconference in lines_in, news for the operator in events. A connection goes from offline
 * through greeting to in_room. mrc_receive cuts hub bytes into packets for server_line and
 * user_line; mrc_take_text queues teleconference text, which mrc_tick sends at the flood pace.
 * Trouble sets drop_reason, seen through mrc_wants_close, and mrc_disconnected returns the session
 * to offline.
 */
#include "mrc/mrc_session.h"

#include <algorithm>

#include "platform/clock.h"
#include "platform/text.h"

namespace {

// Teleconference bytes without a CR are sent as a line once there are this
// many.
constexpr std::size_t longest_partial_line = 2048;
constexpr long long greeting_timeout_ms = 30000;
// Hubs PING every minute; two missed in a row and a half mean it is gone.
constexpr long long silence_timeout_ms = 150000;
// The hub drops a user it has not heard IAMHERE from for a while; well
// inside a minute keeps the link in the room.
constexpr long long iamhere_interval_ms = 50000;
// Least time between two reports of the same counter, so that a flood of bad or lost lines gives
// one summed event rather than one per line.
constexpr long long report_interval_ms = 10000;
// After this long in the room a refusal counts as the first again.
constexpr long long refusals_forgotten_after_ms = 300000;
// A shorter piece, such as "ok", would be found inside unrelated lines and make them look like
// echoes; an empty one would match everything.
constexpr std::size_t shortest_returning_piece = 12;
constexpr std::size_t most_remembered_pieces = 2000;

const char* const server_user = "SERVER";
const char* const client_user = "CLIENT";

// --- small helpers --------------------------------------------------------

void notice(mrc_session& s, std::string text) {
    if (!text.empty()) s.events.push_back({mrc_event_kind::notice, std::move(text)});
}

// Nothing leaves here: the line waits in wire_out until the session's owner writes it to the
// connection.
void send(mrc_session& s, const mrc_packet& p) { s.wire_out += mrc_line(p); }

// A command of the link's user to the hub, said in its room.
void send_user_command(mrc_session& s, std::string body, const char* to_site = "") {
    send(s, {s.user, s.settings.site, s.settings.room, server_user, to_site, s.settings.room, std::move(body)});
}

// A command of the site itself, not of one of its users, addressed to the
// whole network as the public clients address theirs.
void send_site_command(mrc_session& s, std::string body) {
    send(s, {client_user, s.settings.site, "", server_user, "ALL", "", std::move(body)});
}

// The first reason stays. A later drop, such as the one in mrc_closing, does not hide the refusal
// or timeout that came before it.
void drop(mrc_session& s, std::string why) {
    if (s.drop_reason.empty()) s.drop_reason = std::move(why);
}

// The count goes up before the pause is worked out, so the first refusal asks for the pause of 1.
// The count outlives the connection; mrc_tick clears it after a long enough stay in the room.
void refuse(mrc_session& s, const std::string& why) {
    ++s.refusals;
    s.refusal_pause_s = refusal_pause_s(s.refusals);
    drop(s, "the hub refused the link: " + why);
}

std::string room_shown(const mrc_session& s) { return "#" + s.settings.room; }

// The name part of "VERB:rest", upper-cased, or "" when the body does not
// begin with a word of capitals and a colon (or is not that word alone).
std::string verb_of(const std::string& body, std::string& rest) {
    // "userlist:al,bo" gives "USERLIST" with rest "al,bo", and "PING" alone gives "PING" with an
    // empty rest. "alice has left" stops at the blank, which is no colon, so it gives "" and
    // leaves rest untouched.
    std::size_t end = 0;
    while (end < body.size() && ((body[end] >= 'A' && body[end] <= 'Z') || (body[end] >= 'a' && body[end] <= 'z')))
        ++end;
    if (end == 0 || (end < body.size() && body[end] != ':')) return "";
    rest = end < body.size() ? body.substr(end + 1) : "";
    std::string verb = body.substr(0, end);
    for (char& c : verb)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return verb;
}

void deliver(mrc_session& s, std::string line) {
    if (line.empty()) return;
    // The CR ends the line on the teleconference side, as it does for the text that mrc_take_text
    // reads.
    line += '\r';
    s.lines_in.push_back(std::move(line));
}

// A join, a leave or another notice of the room.
void membership(mrc_session& s, const std::string& text) {
    if (text.empty()) return;
    if (s.settings.joins_to_callers) deliver(s, text);
    else notice(s, text);
}

bool is_ours(const mrc_session& s, const std::string& room) { return mrc_names_equal(room, s.settings.room); }

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// True when text holds name, without regard to case.
bool mentions(std::string_view text, std::string_view name) {
    // An empty name has to be ruled out first, because find reports an empty string as present in
    // any text.
    return !name.empty() && lower_ascii(text).find(lower_ascii(name)) != std::string::npos;
}

// The body without the sender's name in front: clients write "<alice> hi",
// "alice: hi" or in colours; the first word goes when it holds the name.
std::string words_of(const std::string& plain, const std::string& from_user) {
    // "<alice> hi" becomes "hi". A body of one word has no blank and stays whole, even when it is
    // the name itself.
    std::size_t blank = plain.find(' ');
    if (blank == std::string::npos || !mentions(plain.substr(0, blank), from_user)) return plain;
    std::size_t start = plain.find_first_not_of(' ', blank);
    return start == std::string::npos ? std::string() : plain.substr(start);
}

// count and reported_ms are references to one of the session's counter pairs. Within the interval
// the count is left to grow: 3 lines lost 4 s after a report are told in the first call at least
// 10 s after it, together with those lost since. at_once skips the wait.
void report(mrc_session& s, unsigned long long& count, long long& reported_ms, long long now, bool at_once,
            mrc_event_kind kind, const std::string& what) {
    if (count == 0) return;
    if (!at_once && now - reported_ms < report_interval_ms) return;
    s.events.push_back({kind, count_of(count, "line") + what});
    count = 0;
    reported_ms = now;
}

void report_all(mrc_session& s, long long now, bool at_once) {
    report(s, s.lost_unreported, s.lost_reported_ms, now, at_once, mrc_event_kind::lines_lost,
           " for the room lost, the oldest first");
    report(s, s.bad_unreported, s.bad_reported_ms, now, at_once, mrc_event_kind::notice,
           " from the hub dropped: malformed or too long");
}

// --- what the hub says ----------------------------------------------------

void enter_room(mrc_session& s, long long now) {
    // NEWROOM has to go out before the other two commands, which already name the room as the
    // place they are said from. Setting iamhere_ms counts the IAMHERE sent here as the first of
    // the series, and the new phase lets send_waiting_lines start on the queue.
    s.phase = mrc_phase::in_room;
    s.joined_ms = s.iamhere_ms = now;
    // NEWROOM is said from the room the user leaves: none yet.
    send(s, {s.user, s.settings.site, "", server_user, "", s.settings.room, "NEWROOM::" + s.settings.room});
    send_user_command(s, "IAMHERE");
    send_user_command(s, "USERLIST", "ALL");
    s.events.push_back({mrc_event_kind::in_room, room_shown(s) + " as " + s.user});
}

// Notices of the hub: commands it answers, and display text.
void server_line(mrc_session& s, const mrc_packet& p, long long now) {
    std::string rest;
    std::string verb = verb_of(p.body, rest);
    // PING, TERMINATE and OLDVERSION are handled before the greeting check below, so that none of
    // them counts as an accepted handshake and takes the link into the room.
    if (verb == "PING") {
        send_site_command(s, "IMALIVE:" + s.settings.site);
        return;
    }
    if (verb == "TERMINATE") {
        std::string why = mrc_plain_text(rest);
        refuse(s, why.empty() ? "no reason given" : why);
        return;
    }
    if (verb == "OLDVERSION") {
        refuse(s, "it wants protocol version " + mrc_plain_text(rest) + " or later");
        return;
    }
    if (s.phase == mrc_phase::greeting) {
        // HELLO is the greeting; a hub that says something else first has
        // taken the handshake all the same.
        enter_room(s, now);
        // Anything other than HELLO goes on to be handled as the notice it is, now with the phase
        // in_room.
        if (verb == "HELLO") return;
    }
    if (verb == "HELLO" || verb == "STATS" || verb == "LATENCY" || verb == "USERROOM" || verb == "IMALIVE")
        return;
    if (verb == "USERNICK") {
        std::string nick = mrc_name_from(rest);
        if (!nick.empty() && nick != s.user) {
            // Packets and line prefixes made from now on carry the new name, until mrc_connected
            // puts the configured one back.
            s.user = nick;
            notice(s, "The hub named this link's user " + nick);
        }
        return;
    }
    if (verb == "ROOMTOPIC") {
        // The first colon alone separates: "lobby:Today: chess" is room "lobby" with topic "Today:
        // chess". Without a colon the topic is empty and nothing is told.
        std::size_t colon = rest.find(':');
        std::string room = rest.substr(0, colon);
        std::string topic = colon == std::string::npos ? "" : mrc_plain_text(rest.substr(colon + 1));
        if (is_ours(s, room) && !topic.empty()) notice(s, "Topic of " + room_shown(s) + ": " + topic);
        return;
    }
    if (verb == "USERLIST") {
        // A list without a room is taken as being for this one. The commas are widened for
        // reading: "al,bo" is shown as "al, bo".
        if (p.to_room.empty() || is_ours(s, p.to_room)) {
            std::string names = mrc_plain_text(rest);
            std::string shown;
            for (char c : names) shown += c == ',' ? std::string(", ") : std::string(1, c);
            notice(s, "In " + room_shown(s) + ": " + shown);
        }
        return;
    }
    if (verb == "BANNER" || verb == "NOTIFY") {
        notice(s, mrc_plain_text(rest));
        return;
    }
    // verb is upper-cased, so the comparison holds for a lone word in capitals; "Welcome" is still
    // shown as text.
    if (!verb.empty() && rest.empty() && p.body == verb) return;  // a bare verb we do not know
    // Display text: joins and leaves in a room, answers to a user.  The
    // link's own coming and going is its events' to tell.
    std::string text = mrc_plain_text(p.body);
    while (!text.empty() && text.front() == ' ') text.erase(0, 1);
    if (mentions(text, s.user + "@" + s.settings.site)) return;
    // Text for the link's room goes the way of joins and leaves. Other text is told as a notice
    // when it is addressed to this user, to the client software, or to nobody and no room; the
    // rest is dropped.
    if (is_ours(s, p.to_room) && s.phase == mrc_phase::in_room) membership(s, text);
    else if (mrc_names_equal(p.to_user, s.user) || p.to_user == client_user || (p.to_user.empty() && p.to_room.empty()))
        notice(s, text);
}

void user_line(mrc_session& s, const mrc_packet& p) {
    if (s.phase != mrc_phase::in_room) return;
    // Hubs send a client its own room messages back.
    if (mrc_names_equal(p.from_user, s.user) && mrc_names_equal(p.from_site, s.settings.site)) return;
    std::string user = mrc_plain_text(p.from_user);
    std::string from = user + "@" + mrc_plain_text(p.from_site);
    std::string plain = mrc_plain_text(p.body);
    while (!plain.empty() && plain.front() == ' ') plain.erase(0, 1);
    if (plain.empty()) return;
    // NOTME and private messages are sorted out before room talk, and neither reaches the deliver
    // call at the end. A private message becomes a notice for the operator and is not shown to the
    // callers.
    if (mrc_names_equal(p.to_user, "NOTME")) {
        if (p.to_room.empty() || is_ours(s, p.to_room)) membership(s, plain);
        return;
    }
    if (mrc_names_equal(p.to_user, s.user)) {
        notice(s, "Private message from " + from + ": " + words_of(plain, user));
        return;
    }
    if ((p.to_user.empty() || mrc_names_equal(p.to_user, "ALL")) && is_ours(s, p.to_room)) {
        std::string words = words_of(plain, user);
        // A body that held nothing beyond the sender's name gives no line.
        if (!words.empty()) deliver(s, from + ": " + words);
    }
}

void handle_line(mrc_session& s, std::string_view line, long long now) {
    mrc_packet p;
    if (!parse_mrc_packet(line, p)) {
        // Blank lines are no packets but are not counted as bad either.
        if (!line.empty() && line != "\r") {
            ++s.bad_lines;
            ++s.bad_unreported;
        }
        return;
    }
    // Set after the parse, so a malformed line does not count as a sign of life and the silence
    // timeout goes on running.
    s.last_heard_ms = now;
    if (mrc_names_equal(p.from_user, server_user)) server_line(s, p, now);
    else user_line(s, p);
}

// --- the teleconference's lines -------------------------------------------

void queue_body(mrc_session& s, std::string body) {
    // A full queue gives up its oldest line for the new one, so after a long outage the room gets
    // the most recent talk. The loss is counted for report_all.
    if (s.queue.size() == mrc_queue_capacity) {
        s.queue.pop_front();
        ++s.lost_unreported;
    }
    s.queue.push_back(std::move(body));
}

void queue_line(mrc_session& s, std::string_view cp437) {
    std::string text = mrc_body_from_cp437(cp437);
    std::string prefix = "<" + s.user + "> ";
    // The hub's limit includes the name: "<alice> " takes 8 of the 140 characters and leaves 132.
    // The comparison comes before the subtraction because the sizes are unsigned and would wrap
    // for a very long name; such a name still gets pieces of 16.
    std::size_t budget = mrc_longest_body > prefix.size() + 16 ? mrc_longest_body - prefix.size() : 16;
    std::string_view rest = text;
    while (!rest.empty()) {
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        // mrc_cut_point gives at least 1 for text that is not empty, so the loop always moves on.
        // If the blanks removed above were all that was left, it gives 0 and the loop ends.
        std::size_t cut = mrc_cut_point(rest, budget);
        std::string piece(rest.substr(0, cut));
        rest.remove_prefix(cut);
        while (!piece.empty() && piece.back() == ' ') piece.pop_back();
        if (!piece.empty()) queue_body(s, prefix + piece);
    }
}

void send_waiting_lines(mrc_session& s, long long now) {
    // An interval of 0 means no pace at all: the burst refills at once.
    double credit = s.settings.flood_interval_ms <= 0
                        ? s.settings.flood_burst
                        : static_cast<double>(now - s.tokens_ms) / s.settings.flood_interval_ms;
    // Tokens build up in fractions: with an interval of 1000 ms, 1500 ms bring 1.5. The burst is
    // the ceiling, so a long quiet time saves up no more than one burst, and a clock that steps
    // back takes nothing away.
    s.tokens = std::min<double>(s.settings.flood_burst, s.tokens + std::max(0.0, credit));
    s.tokens_ms = now;
    // The refill comes before this test, so time spent holding or outside the room still earns
    // tokens up to the burst.
    if (s.phase != mrc_phase::in_room || s.holding) return;
    std::size_t prefix = s.user.size() + 3;
    while (s.tokens >= 1 && !s.queue.empty()) {
        std::string body = std::move(s.queue.front());
        s.queue.pop_front();
        s.tokens -= 1;
        // An empty to_user addresses the whole room.
        send(s, {s.user, s.settings.site, s.settings.room, "", "", s.settings.room, body});
        s.sent.push_back({now, body.size() > prefix ? body.substr(prefix) : std::string()});
        if (s.sent.size() > most_remembered_pieces) s.sent.pop_front();
    }
}

}  // namespace

void mrc_start(mrc_session& s, const mrc_settings& settings) {
    // Everything from an earlier run goes, including queued lines and the count of refusals;
    // mrc_connected, by contrast, keeps both.
    s = mrc_session{};
    s.settings = settings;
    s.user = settings.user;
    s.tokens = settings.flood_burst;
}

void mrc_connected(mrc_session& s, long long now) {
    s.phase = mrc_phase::greeting;
    s.input.clear();
    s.skipping_long_line = false;
    s.user = s.settings.user;
    // The silence timeout runs from the connect, as if the hub had just spoken; an older time
    // could end the new connection at once.
    s.connected_ms = s.last_heard_ms = now;
    s.drop_reason.clear();
    s.refusal_pause_s = 0;
    s.tokens = s.settings.flood_burst;
    s.tokens_ms = now;
    // The handshake is no seven-field packet, just site~software/version and LF. Both names are
    // cleaned, so a '~' or a line end in the settings cannot break it up.
    std::string handshake = mrc_name_from(s.settings.site) + "~" + mrc_name_from(s.settings.software) + "/" +
                            mrc_protocol_version + "\n";
    s.wire_out += handshake;
}

void mrc_receive(mrc_session& s, const char* bytes, std::size_t count, long long now) {
    std::string_view rest(bytes, count);
    while (!rest.empty()) {
        std::size_t end = rest.find('\n');
        std::string_view piece = rest.substr(0, end);
        if (!s.skipping_long_line) {
            // Tested before the append, so input never grows past the limit, whatever the hub
            // sends. The rest of a line that is too long is skipped up to its LF and counted once.
            if (s.input.size() + piece.size() > mrc_longest_input_line) {
                s.input.clear();
                s.skipping_long_line = true;
                ++s.bad_lines;
                ++s.bad_unreported;
            } else {
                s.input += piece;
            }
        }
        // Without an LF the piece stays in input for the next call: "AB" and then "C\nD" handles
        // "ABC" and keeps "D".
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
        if (!s.skipping_long_line) handle_line(s, s.input, now);
        s.input.clear();
        s.skipping_long_line = false;
    }
    report_all(s, now, false);
}

void mrc_take_text(mrc_session& s, const char* cp437, std::size_t count, long long now) {
    std::string_view rest(cp437, count);
    while (!rest.empty()) {
        // CR alone ends a line. An LF after it becomes the first byte of the next line and is
        // dropped by mrc_body_from_cp437.
        std::size_t end = rest.find('\r');
        s.partial += rest.substr(0, end);
        if (end == std::string_view::npos) {
            // Text without a CR waits in partial across calls until it reaches the limit, then
            // goes as if the line had ended. Emptying rest ends the loop, since all of it is in
            // partial by now.
            if (s.partial.size() < longest_partial_line) break;
            rest = {};
        } else {
            rest.remove_prefix(end + 1);
        }
        queue_line(s, s.partial);
        s.partial.clear();
    }
    report_all(s, now, false);
}

void mrc_tick(mrc_session& s, long long now) {
    report_all(s, now, false);
    // Reports above are made even while offline, but once a drop is decided no more commands or
    // queued lines are written.
    if (s.phase == mrc_phase::offline || !s.drop_reason.empty()) return;
    if (s.phase == mrc_phase::greeting && now - s.connected_ms > greeting_timeout_ms) {
        drop(s, "the hub did not answer the handshake within 30 s");
        return;
    }
    if (now - s.last_heard_ms > silence_timeout_ms) {
        drop(s, "the hub stopped answering (nothing heard for 150 s)");
        return;
    }
    if (s.phase == mrc_phase::in_room) {
        if (now - s.iamhere_ms >= iamhere_interval_ms) {
            send_user_command(s, "IAMHERE");
            s.iamhere_ms = now;
        }
        // joined_ms starts anew on entering the room, so short stays do not add up to the 300 s.
        if (s.refusals > 0 && now - s.joined_ms >= refusals_forgotten_after_ms) s.refusals = 0;
    }
    send_waiting_lines(s, now);
}

void mrc_closing(mrc_session& s) {
    // The user leaves the room before the site signs off. Both commands just join wire_out, which
    // must still be written out before the connection is closed.
    if (s.phase == mrc_phase::in_room) send_user_command(s, "LOGOFF");
    if (s.phase != mrc_phase::offline) send_site_command(s, "SHUTDOWN");
    drop(s, "the link is ending");
}

void mrc_disconnected(mrc_session& s, const std::string& why, long long now) {
    if (s.phase == mrc_phase::in_room)
        s.events.push_back({mrc_event_kind::out_of_room, why});
    else if (s.phase == mrc_phase::greeting)
        notice(s, "Connection to the hub lost: " + why);
    // The queue and the partial line are kept, so what the callers said waits for the next
    // connection. refusal_pause_s also stays until mrc_connected, and can be read after the drop.
    s.phase = mrc_phase::offline;
    s.input.clear();
    s.skipping_long_line = false;
    s.drop_reason.clear();
    // Counts still held back by the interval are told now, so the losses of this connection do not
    // wait for a later call.
    report_all(s, now, true);
}

bool mrc_wants_close(const mrc_session& s) { return !s.drop_reason.empty(); }

// Gives the time to the nearest deadline that mrc_tick would act on, or -1 when there is none. The
// two must agree: a limit changed in one and not the other makes the caller wake too early or too
// late.
long long mrc_next_tick_in_ms(const mrc_session& s, long long now) {
    long long next = -1;
    auto consider = [&](long long at) {
        // A deadline already past counts as 0, so it cannot be confused with the -1 for none.
        long long in = std::max(0LL, at - now);
        if (next < 0 || in < next) next = in;
    };
    if (s.lost_unreported > 0) consider(s.lost_reported_ms + report_interval_ms);
    if (s.bad_unreported > 0) consider(s.bad_reported_ms + report_interval_ms);
    if (s.phase == mrc_phase::offline || !s.drop_reason.empty()) return next;
    // The added 1 matches the strict comparison in mrc_tick: connected at 0, the greeting times
    // out at 30001 and not at 30000. IAMHERE below is due at its interval exactly and needs none.
    if (s.phase == mrc_phase::greeting) consider(s.connected_ms + greeting_timeout_ms + 1);
    consider(s.last_heard_ms + silence_timeout_ms + 1);
    if (s.phase == mrc_phase::in_room) {
        consider(s.iamhere_ms + iamhere_interval_ms);
        if (!s.queue.empty()) {
            // With 0.25 tokens and an interval of 1000 ms, 0.75 is missing, which takes 750 ms;
            // the added 1 makes up for the fraction lost in the cast.
            double missing = 1.0 - s.tokens;
            consider(missing <= 0 ? now
                                  : s.tokens_ms + static_cast<long long>(missing * s.settings.flood_interval_ms) + 1);
        }
    }
    return next;
}

bool mrc_came_back(mrc_session& s, std::string_view line, long long now) {
    while (!s.sent.empty() && now - s.sent.front().sent_ms > mrc_return_window_ms) s.sent.pop_front();
    // The same conversion that queue_line applied, so accents and box lines compare equal to what
    // was sent. Finding one remembered piece anywhere in the line is enough, whatever prefix
    // stands before it, and the piece stays remembered for further copies.
    std::string text = mrc_body_from_cp437(line);
    for (const mrc_sent_piece& piece : s.sent)
        if (piece.text.size() >= shortest_returning_piece && text.find(piece.text) != std::string::npos) return true;
    return false;
}
