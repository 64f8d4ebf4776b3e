/*
 * Runs the client side of an IRC link without touching a socket: the caller feeds in server bytes,
 * teleconference text and the time, and collects wire_out, lines_in, events and drop_reason.
 * irc_start comes first, then irc_connected for each connection and irc_disconnected at its end,
 * while irc_tick drives whatever waits for time. Server bytes become lines, which a command table
 * hands to handlers that move the phase from registering to registered to in_channel and back.
 * Teleconference text is cut into pieces, queued, and sent at a limited pace only while in the
 * channel; the queue outlives a connection.
 */
#include "irc/irc_session.h"

#include <algorithm>
#include <cstring>

#include "platform/clock.h"
#include "platform/text.h"

namespace {

// A line from the server longer than this (tags included) is dropped whole.
constexpr std::size_t longest_input_line = 8704;
// Teleconference bytes without a CR are sent as a line once there are this
// many.
constexpr std::size_t longest_partial_line = 2048;
// A silent server is given up after about 150 s: 90 s without a line bring a PING, and 60 s more
// without any line end the connection.
constexpr long long registration_timeout_ms = 60000;
constexpr long long keepalive_after_ms = 90000;
constexpr long long keepalive_timeout_ms = 60000;
constexpr long long lost_report_interval_ms = 10000;
// The pause doubles with each refused join: 30, 60, 120, 240, 480, then 600 s from there on. Kicks
// go 5, 10, 20 and so on up to 300 s.
constexpr int first_join_pause_s = 30;
constexpr int longest_join_pause_s = 600;
constexpr int first_kick_pause_s = 5;
constexpr int longest_kick_pause_s = 300;
constexpr int most_nick_attempts = 30;
constexpr std::size_t longest_nick = 30;
// The length to fall back to when a longer nick is refused as erroneous.
constexpr std::size_t classic_nick_length = 9;
// Hosts are at most this long; used until the server shows our own prefix.
constexpr std::size_t longest_host = 63;
// Pieces shorter than this are too common to be told by their content.
constexpr std::size_t shortest_returning_piece = 12;
// A line cut short on its way back still matches by this many bytes.
constexpr std::size_t shortest_returning_tail = 40;
// Bounds both the sent and the delivered list; the oldest entry goes first, whatever its age.
constexpr std::size_t most_remembered_lines = 2000;
// Lines written before the server is asked to confirm it has read them.
constexpr unsigned long long confirm_every = 10;
// A running number follows it, so that the answer to an earlier PING, or to the keepalive one, is
// not taken for the current confirmation.
const char* const confirm_token = "wirebar-";

using handler = void (*)(irc_session&, const irc_message&, long long now);

// --- small helpers --------------------------------------------------------

void notice(irc_session& s, std::string text) {
    s.events.push_back({irc_event_kind::notice, std::move(text)});
}

// Every line for the server is built in wire_out itself.  When it needs
// more room its bytes move to a larger buffer and the old one is wiped
// first, so a secret in it never stays behind in freed memory.
void send(irc_session& s, std::initializer_list<std::string_view> words, bool trailing) {
    // irc_line_room never counts too low, so once this check has passed irc_append_line cannot
    // make the string grow by itself and leave an unwiped buffer behind.
    std::size_t needed = s.wire_out.size() + irc_line_room(words);
    if (needed > s.wire_out.capacity()) {
        std::string larger;
        // Twice the need, so that a run of short lines does not move the bytes each time.
        larger.reserve(needed * 2);
        larger.append(s.wire_out);
        wipe_string(s.wire_out);
        s.wire_out.swap(larger);
    }
    irc_append_line(s.wire_out, words, trailing);
}

// The view points into the secret itself and must not be used once the secret is wiped.
std::string_view view_of(const secret& held) { return std::string_view(held.bytes, held.length); }


// strchr also finds the NUL that ends its list, so NUL has to be excluded by hand.
bool is_special_nick_char(char c) { return std::strchr("[]\\`_^{|}", c) != nullptr && c != '\0'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_nick_char(char c) { return is_letter(c) || is_digit(c) || is_special_nick_char(c) || c == '-'; }

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

void trim_trailing_blanks(std::string& s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
}

// The reason part of a PART, QUIT or KICK, as ": reason" or nothing.
std::string reason_suffix(const std::string& reason) {
    // The reason is cleaned before the test, so one made up of colour codes alone adds no empty ":
    // ".
    std::string r = irc_plain_text(reason);
    return r.empty() ? std::string() : ": " + r;
}

// Appends the base64 form of bytes to out, in room reserved for all of it.
void base64_into(std::string_view bytes, std::string& out) {
    static const char digits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Four digits for each three bytes begun: 4 bytes give (4 + 2) / 3 * 4 = 8. With this room the
    // appends below never move the string, which matters when it holds a password.
    out.reserve(out.size() + (bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        // Three bytes make 24 bits, taken out as four groups of six from the top: "Man" becomes
        // "TWFu".
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                     static_cast<unsigned char>(bytes[i + 1]) << 8 |
                     static_cast<unsigned char>(bytes[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6) out += digits[(v >> shift) & 63];
    }
    std::size_t left = bytes.size() - i;
    // One byte left over gives two digits and "==", two give three digits and "=".
    if (left > 0) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (left == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += digits[(v >> 18) & 63];
        out += digits[(v >> 12) & 63];
        out += left == 2 ? digits[(v >> 6) & 63] : '=';
        out += '=';
    }
}

// A pause of 0 means there was no earlier failure, so the first step applies. With 5 and 300 as
// limits, 160 would become 320 and is held at 300.
int doubled(int pause, int first, int longest) {
    if (pause == 0) return first;
    return pause * 2 > longest ? longest : pause * 2;
}

// --- the connection -------------------------------------------------------

void drop(irc_session& s, std::string why) {
    // The first reason stays, since a refusal is often followed by a general closing message that
    // says less. Nothing is closed here and the phase stays as it is; irc_connected clears the
    // reason for the next attempt.
    if (s.drop_reason.empty()) s.drop_reason = std::move(why);
}

// A secret could not be had for a log-on: the connection ends with why.
void log_on_fails(irc_session& s, const std::string& why) { drop(s, "cannot log on: " + why); }

// The count runs on over several connections and goes back to 0 only when the channel is joined,
// so refusals in a row add up. The pause itself is cleared by irc_connected.
void refuse(irc_session& s, const std::string& why) {
    ++s.refusals;
    s.refusal_pause_s = refusal_pause_s(s.refusals);
    drop(s, "the server refused the link: " + why);
}

void send_join(irc_session& s) {
    if (s.settings.channel_key_file.empty()) {
        send(s, {"JOIN", s.settings.channel}, false);
        return;
    }
    // The key is read again for each join and held only while the command is built. A file that
    // cannot be used ends the connection instead of trying the channel without its key.
    secret key;
    std::string problem = irc_read_channel_key(s.settings.channel_key_file, key);
    if (problem.empty())
        send(s, {"JOIN", s.settings.channel, view_of(key)}, false);
    else
        log_on_fails(s, problem);
    wipe_secret(key);
}

// Attempt 0 is the base itself, 1 adds "_", later ones add their number. The base is cut to leave
// room: with 9 characters allowed, "Commodore" becomes "Commodor_" and at attempt 10 "Commodo10".
std::string nick_candidate(const irc_session& s) {
    std::string suffix = s.nick_attempt == 0 ? "" : s.nick_attempt == 1 ? "_" : std::to_string(s.nick_attempt);
    // At least one character of the base stays, even when the suffix fills the whole room.
    std::size_t room = s.nick_room > suffix.size() ? s.nick_room - suffix.size() : 1;
    return s.nick_base.substr(0, room) + suffix;
}

void try_nick(irc_session& s, const std::string& why) {
    std::string old = s.nick;
    // The new nick is taken as ours before the server has agreed; on_welcome replaces it with the
    // one the server really gave.
    s.nick = nick_candidate(s);
    notice(s, "Nick " + old + " " + why + "; trying " + s.nick);
    send(s, {"NICK", s.nick}, false);
}

// --- the teleconference's lines -------------------------------------------

// True when text holds piece whole, or ends with a long enough start of it
// (a line cut short on its way back).
bool holds_piece(const std::string& text, const std::string& piece) {
    if (piece.size() < shortest_returning_piece) return false;
    if (text.find(piece) != std::string::npos) return true;
    if (piece.size() <= shortest_returning_tail) return false;
    std::string_view head(piece.data(), shortest_returning_tail);
    // From each place where the first 40 bytes occur, the text up to its end must equal the start
    // of the piece. A piece of 100 bytes that comes back with the last 30 missing still matches by
    // its 70; any other words after the cut make it fail.
    for (std::size_t at = text.find(head); at != std::string::npos; at = text.find(head, at + 1))
        if (piece.compare(0, text.size() - at, text, at, std::string::npos) == 0) return true;
    return false;
}

// Lines still waiting count as sent: another link of the same
// teleconference may be quicker than the pace.
bool is_returning(irc_session& s, std::string_view words, long long now) {
    std::string text(words);
    while (!s.sent.empty() && now - s.sent.front().sent_ms > irc_return_window_ms) s.sent.pop_front();
    // The list is in order of sending, so dropping expired entries from the front was enough, and
    // what is left lies within the return window.
    for (const irc_sent_line& p : s.sent) {
        // The same words alone, not wrapped in another link's wording, are
        // another link's parallel copy only while they are fresh; later
        // they are taken for someone saying the same thing.
        if (text == p.text && now - p.sent_ms > irc_same_words_window_ms) continue;
        if (holds_piece(text, p.text)) return true;
    }
    for (const std::string& piece : s.queue)
        if (holds_piece(text, piece)) return true;
    return false;
}

// The line is what callers see, the words only what the member said. Lines about joins and leaving
// carry no words, and a line of blanks alone is not delivered.
void deliver(irc_session& s, std::string line, std::string words) {
    trim_trailing_blanks(line);
    if (line.empty()) return;
    s.lines_in.push_back({std::move(line), std::move(words)});
}

// One setting decides whether comings and goings reach the callers as lines or only the operator
// as notices.
void membership(irc_session& s, const std::string& text) {
    if (s.settings.joins_to_callers)
        deliver(s, text, "");
    else
        notice(s, text);
}

// A message or action of a member of the channel.
void channel_text(irc_session& s, const std::string& from, std::string_view text) {
    bool action = false;
    // An action arrives as \x01ACTION waves\x01; from bob it becomes "* bob waves" with the words
    // "waves". The closing \x01 may be absent, as on a line cut short.
    if (!text.empty() && text.front() == '\x01') {
        text.remove_prefix(1);
        if (!text.empty() && text.back() == '\x01') text.remove_suffix(1);
        if (text.substr(0, 7) != "ACTION " && text != "ACTION") return;  // other CTCP: not a line
        // A bare "ACTION" has only 6 characters, so the count is limited to what is there. Its
        // empty rest is then dropped below.
        text.remove_prefix(std::min<std::size_t>(7, text.size()));
        action = true;
    }
    std::string plain = irc_plain_text(text);
    if (plain.empty()) return;
    std::string nick = irc_plain_text(from);
    deliver(s, action ? "* " + nick + " " + plain : nick + ": " + plain, plain);
}

// True when a count of losses is to be reported now: there is one, and the
// last report is an interval old (or the report cannot wait).
bool report_due(unsigned long long count, long long reported_ms, long long now, bool at_once) {
    // The interval keeps a flood of losses from becoming a flood of reports: what is lost
    // meanwhile adds to the count of the next one.
    return count != 0 && (at_once || now - reported_ms >= lost_report_interval_ms);
}

// Dropped server lines and dropped teleconference lines have separate counts and clocks, so a
// report of one does not hold back the other. A count is cleared only once its event is queued.
void report_lost(irc_session& s, long long now, bool at_once) {
    if (report_due(s.long_lines_unreported, s.long_lines_reported_ms, now, at_once)) {
        notice(s, count_of(s.long_lines_unreported, "line") + " from the server longer than " +
                      std::to_string(longest_input_line) + " bytes dropped");
        s.long_lines_unreported = 0;
        s.long_lines_reported_ms = now;
    }
    if (!report_due(s.lost_unreported, s.lost_reported_ms, now, at_once)) return;
    s.events.push_back({irc_event_kind::lines_lost,
                        count_of(s.lost_unreported, "line") + ", the oldest first"});
    s.lost_unreported = 0;
    s.lost_reported_ms = now;
}

std::size_t piece_budget(const irc_session& s) {
    // What the server relays to the others is ":prefix PRIVMSG channel
    // :text" and CR LF; it must fit its line length.
    std::size_t prefix = s.own_prefix.empty()
                             ? std::max(s.nick.size(), s.nick_room) + 2 + s.user_length + 1 + longest_host
                             : s.own_prefix.size();
    // With a line length of 512, a nick room of 30, a user length of 10 and no prefix known yet,
    // the prefix counts 106. A channel name of 8 characters then makes 1 + 106 + 9 + 8 + 2 + 2 =
    // 128 fixed bytes and leaves 384 for text.
    std::size_t fixed = 1 + prefix + std::strlen(" PRIVMSG ") + s.settings.channel.size() + 2 + 2;
    // Never below 16, so that irc_cut_point always gets a usable limit and the loop in queue_line
    // moves on.
    return s.line_length > fixed + 16 ? s.line_length - fixed : 16;
}

// A full queue gives up its oldest piece for the new one. The loss is only counted here;
// report_lost tells of it later.
void queue_piece(irc_session& s, std::string piece) {
    if (s.queue.size() == irc_queue_capacity) {
        s.queue.pop_front();
        ++s.lost_unreported;
    }
    s.queue.push_back(std::move(piece));
}

// Cleans a line, cuts it and queues the pieces. Bytes from 0x80 up are kept, which the unsigned
// comparison ensures, so UTF-8 text survives.
void queue_line(irc_session& s, std::string_view line) {
    std::string clean;
    for (char c : line)
        if (static_cast<unsigned char>(c) >= ' ' && c != '\x7f') clean += c;
    trim_trailing_blanks(clean);
    // The budget is the one known at this moment; pieces already in the queue are not cut again
    // when the server's limits or our prefix become known.
    std::size_t budget = piece_budget(s);
    std::string_view rest = clean;
    while (!rest.empty()) {
        std::size_t cut = irc_cut_point(rest, budget);
        std::string piece(rest.substr(0, cut));
        rest.remove_prefix(cut);
        trim_trailing_blanks(piece);
        if (!piece.empty()) queue_piece(s, std::move(piece));
    }
}

// Paces the output with tokens: each line or confirming PING costs one, and time brings them back
// up to the burst. At an interval of 2000 ms, 3000 ms bring 1.5 tokens.
void send_waiting_lines(irc_session& s, long long now) {
    // An interval of 0 means no pace at all: the burst refills at once.
    double credit = s.settings.flood_interval_ms <= 0
                        ? s.settings.flood_burst
                        : static_cast<double>(now - s.tokens_ms) / s.settings.flood_interval_ms;
    s.tokens = std::min<double>(s.settings.flood_burst, s.tokens + credit);
    // Moved on even when nothing is sent, because the time up to now has already been credited.
    s.tokens_ms = now;
    // Tested after the refill, so the burst is full again after a long enough wait outside the
    // channel. The pieces stay queued meanwhile.
    if (s.phase != irc_phase::in_channel || s.holding) return;
    while (s.tokens >= 1 && !s.queue.empty()) {
        send(s, {"PRIVMSG", s.settings.channel, s.queue.front()}, true);
        // The text goes to the wire first and is then moved into the list that is_returning
        // searches, so an echo of it can be recognised.
        s.sent.push_back({now, std::move(s.queue.front())});
        if (s.sent.size() > most_remembered_lines) s.sent.pop_front();
        s.queue.pop_front();
        s.tokens -= 1;
        ++s.unconfirmed;
    }
    // One PING can answer for many lines, so it waits until the queue is empty or 10 lines are
    // unconfirmed.
    bool confirm_due = s.unconfirmed > 0 && (s.queue.empty() || s.unconfirmed >= confirm_every);
    if (!s.confirm_outstanding && confirm_due && s.tokens >= 1) {
        send(s, {"PING", confirm_token + std::to_string(++s.confirm_serial)}, true);
        s.confirm_outstanding = true;
        // Only lines sent before the PING are covered by its answer. If 3 more follow while it is
        // under way, a PONG for 10 leaves those 3 unconfirmed.
        s.confirm_covers = s.unconfirmed;
        s.tokens -= 1;
    }
}

// --- what the server says -------------------------------------------------

// Tokens of PINGs are a server's name or a short cookie; a longer one is
// cut so that the answer still fits a line.
constexpr std::size_t longest_ping_token = 400;

// PONGs use the same interval as lines but take no tokens, so an answer never has to wait behind
// the queue.
bool pong_allowed(const irc_session& s, long long now) {
    return now - s.pong_sent_ms >= s.settings.flood_interval_ms;
}

void send_pong(irc_session& s, long long now) {
    send(s, {"PONG", s.pong_token}, true);
    s.pong_sent_ms = now;
    s.pong_waiting = false;
}

void on_ping(irc_session& s, const irc_message& m, long long now) {
    // A newer PING replaces one still waiting, so several within an interval get a single answer,
    // with the last token. If it may not go out yet, irc_tick sends it.
    s.pong_token = std::string_view(irc_param(m, 0)).substr(0, longest_ping_token);
    s.pong_waiting = true;
    if (pong_allowed(s, now)) send_pong(s, now);
}

// Only the answer to the latest confirming PING counts here. The keepalive PING needs no handling,
// since handle_line takes any line at all as a sign of life.
void on_pong(irc_session& s, const irc_message& m, long long) {
    const std::string& token = irc_last_param(m);
    if (s.confirm_outstanding && token == confirm_token + std::to_string(s.confirm_serial)) {
        // The smaller of the two is subtracted, so the unsigned count cannot wrap below 0.
        s.unconfirmed -= std::min(s.unconfirmed, s.confirm_covers);
        s.confirm_outstanding = false;
    }
}

bool sasl_offered(const irc_session& s) {
    for (const std::string& cap : s.offered_caps) {
        if (cap == "sasl") return true;
        if (cap.rfind("sasl=", 0) == 0) {
            // Commas on both ends let a whole name be looked for: "sasl=EXTERNAL,PLAIN" is
            // searched as ",EXTERNAL,PLAIN,", and a longer name that merely contains PLAIN does
            // not match.
            std::string mechanisms = "," + cap.substr(5) + ",";
            return mechanisms.find(",PLAIN,") != std::string::npos;
        }
    }
    return false;
}

void end_cap(irc_session& s) {
    // With the listing closed, a later LS reply cannot start the request or send CAP END again.
    s.cap_listing = false;
    send(s, {"CAP", "END"}, false);
}

void add_caps(irc_session& s, std::string_view list) {
    std::size_t pos = 0;
    while (pos < list.size()) {
        std::size_t end = list.find(' ', pos);
        if (end == std::string_view::npos) end = list.size();
        if (end > pos) s.offered_caps.emplace_back(list.substr(pos, end - pos));
        pos = end + 1;
    }
}

// A server holds the log-on open from CAP LS until CAP END, so each way through here must lead to
// CAP END or to the SASL exchange, which ends it in on_sasl_done.
void on_cap(irc_session& s, const irc_message& m, long long) {
    std::string sub = irc_param(m, 1);
    if (sub == "LS" && s.cap_listing) {
        // A list spread over several lines has "*" before the names on all but the last. The
        // decision waits for the last, since sasl may stand on any of them.
        bool more = m.params.size() >= 4 && irc_param(m, 2) == "*";
        add_caps(s, irc_last_param(m));
        if (more) return;
        if (!s.settings.password_file.empty() && sasl_offered(s)) {
            s.cap_listing = false;
            send(s, {"CAP", "REQ", "sasl"}, true);
        } else {
            end_cap(s);
        }
    } else if (sub == "ACK") {
        if (irc_last_param(m) == "sasl" && !s.settings.password_file.empty()) {
            s.sasl_in_progress = true;
            send(s, {"AUTHENTICATE", "PLAIN"}, false);
        } else {
            send(s, {"CAP", "END"}, false);
        }
    } else if (sub == "NAK") {
        send(s, {"CAP", "END"}, false);
    }
}

// The "+" is the server's invitation to send the credentials; without a SASL exchange of our own
// under way it is ignored.
void on_authenticate(irc_session& s, const irc_message& m, long long) {
    if (!s.sasl_in_progress || irc_param(m, 0) != "+") return;
    secret password;
    std::string problem = irc_read_password(s.settings.password_file, password);
    if (!problem.empty()) {
        log_on_fails(s, problem);
        return;
    }
    // Both the plain and the encoded form hold the password: each is built
    // in room reserved for it whole, so it never moves, and wiped after.
    std::string plain;
    // The two extra bytes are the NULs. The first stands before the nick because the identity to
    // act as is left empty, which means the one logging on.
    plain.reserve(s.settings.nick.size() + password.length + 2);
    plain += '\0';
    plain += s.settings.nick;
    plain += '\0';
    plain.append(view_of(password));
    wipe_secret(password);
    std::string payload;
    base64_into(plain, payload);
    wipe_string(plain);
    std::size_t at = 0;
    // The payload goes out in chunks of 400 characters, and a shorter chunk marks its end. A plain
    // form of 300 bytes encodes to exactly 400, so it needs the lone "+" after it to be complete;
    // 500 characters go as 400 and 100.
    for (; at < payload.size(); at += 400)
        send(s, {"AUTHENTICATE", std::string_view(payload).substr(at, 400)}, false);
    if (payload.size() % 400 == 0) send(s, {"AUTHENTICATE", "+"}, false);
    wipe_string(payload);
}

// 903 reports success; the other numerics that lead here only end the exchange. The flag is
// cleared first, so a second numeric does not send CAP END again.
void on_sasl_done(irc_session& s, const irc_message& m, long long) {
    if (!s.sasl_in_progress) return;
    s.sasl_in_progress = false;
    if (m.command == "903") notice(s, "Logged in with SASL as " + s.settings.nick);
    send(s, {"CAP", "END"}, false);
}

void on_sasl_refused(irc_session& s, const irc_message&, long long) {
    s.sasl_in_progress = false;
    refuse(s, "wrong password (SASL)");
}

void on_welcome(irc_session& s, const irc_message& m, long long) {
    if (s.phase != irc_phase::registering) return;
    s.phase = irc_phase::registered;
    // The welcome is addressed to the nick the server really gave, which may differ from the one
    // asked for. is_us depends on having the right one.
    if (!irc_param(m, 0).empty()) s.nick = irc_plain_text(irc_param(m, 0));
    notice(s, "Logged on to " + irc_plain_text(m.prefix) + " as " + s.nick);
    send_join(s);
}

// At most 6 digits are read, so the sum cannot overflow. A value that is no number gives the
// fallback; a number is brought into range, so a LINELEN of 100 becomes 512.
std::size_t number_or(std::string_view value, std::size_t fallback, std::size_t low, std::size_t high) {
    std::size_t n = 0;
    if (value.empty() || value.size() > 6) return fallback;
    for (char c : value) {
        if (!is_digit(c)) return fallback;
        n = n * 10 + static_cast<std::size_t>(c - '0');
    }
    return std::clamp(n, low, high);
}

void on_isupport(irc_session& s, const irc_message& m, long long) {
    // The first parameter is our nick and the last a text for people; the tokens lie between them.
    for (std::size_t i = 1; i + 1 < m.params.size(); ++i) {
        std::string_view token = m.params[i];
        std::size_t eq = token.find('=');
        std::string_view key = token.substr(0, eq);
        std::string_view value = eq == std::string_view::npos ? "" : token.substr(eq + 1);
        if (key == "LINELEN") s.line_length = number_or(value, s.line_length, 512, 16384);
        else if (key == "USERLEN") s.user_length = number_or(value, s.user_length, 1, 64);
        else if (key == "NICKLEN") s.nick_room = number_or(value, s.nick_room, 1, longest_nick);
    }
}

// 432 means the nick itself is unacceptable, the other numerics that it is taken. A refused nick
// is first cut to 9 characters, then replaced by "Wirebar", and after that the link counts as
// refused.
void on_nick_refused(irc_session& s, const irc_message& m, long long) {
    if (s.phase != irc_phase::registering) return;
    if (m.command == "432") {
        // Lowering nick_room also makes this test fail the next time, so the shortening is tried
        // only once.
        if (s.nick.size() > classic_nick_length && s.nick_room > classic_nick_length) {
            s.nick_room = classic_nick_length;
            try_nick(s, "is refused by the server");
            return;
        }
        if (s.nick_base == "Wirebar") {
            refuse(s, "no nick is accepted");
            return;
        }
        s.nick_base = "Wirebar";
        s.nick_attempt = 0;
        try_nick(s, "is refused by the server");
        return;
    }
    // Counted before the test: attempts 1 to 30 each send a nick, and the next answer gives up.
    if (++s.nick_attempt > most_nick_attempts) {
        refuse(s, "every nick tried is taken");
        return;
    }
    try_nick(s, "is taken");
}

void on_password_refused(irc_session& s, const irc_message&, long long) {
    refuse(s, "wrong password");
}

void on_banned(irc_session& s, const irc_message& m, long long) {
    refuse(s, "banned (" + irc_plain_text(irc_last_param(m)) + ")");
}

// The closing text is free wording, so signs of a ban or a bad password are looked for in it, in
// lower case. A match counts as a refusal with its growing count; anything else is an ordinary
// drop.
void on_error(irc_session& s, const irc_message& m, long long) {
    std::string text = irc_plain_text(irc_param(m, 0));
    std::string lower = lower_ascii(text);
    for (const char* sign : {"ban", "k-line", "g-line", "z-line", "kline", "gline", "access denied",
                             "password", "not authorized"}) {
        if (lower.find(sign) != std::string::npos) {
            refuse(s, text);
            return;
        }
    }
    drop(s, "the server closed the link: " + text);
}

bool is_our_channel(const irc_session& s, std::string_view name) {
    return irc_names_equal(name, s.settings.channel);
}

bool is_us(const irc_session& s, std::string_view nick) { return irc_names_equal(nick, s.nick); }

void on_join(irc_session& s, const irc_message& m, long long) {
    std::string_view nick = irc_nick_of(m.prefix);
    if (!is_our_channel(s, irc_param(m, 0))) return;
    // Our own JOIN coming back is the proof that we are in. Until then lines stay in the queue.
    if (is_us(s, nick)) {
        if (s.phase != irc_phase::registered) return;
        s.phase = irc_phase::in_channel;
        // The prefix as others see it lets piece_budget count the exact length instead of its
        // cautious estimate.
        s.own_prefix = m.prefix;
        // Success ends the run of refused joins and refused links. The kick pause is left as it
        // is, so being kicked again after rejoining still waits longer.
        s.join_pause_s = 0;
        s.refusals = 0;
        s.events.push_back({irc_event_kind::in_channel, s.settings.channel + " as " + s.nick});
        return;
    }
    membership(s, irc_plain_text(nick) + " joined " + irc_plain_text(irc_param(m, 0)));
}

// The connection stays up: the phase goes back to registered, and irc_tick joins again when the
// time has come. Queued pieces wait for that.
void left_channel(irc_session& s, const std::string& why, int pause_s, long long now) {
    s.phase = irc_phase::registered;
    s.join_at_ms = now + pause_s * 1000LL;
    s.events.push_back({irc_event_kind::out_of_channel,
                        why + "; joining again in " + std::to_string(pause_s) + " s"});
}

void on_part(irc_session& s, const irc_message& m, long long now) {
    std::string_view nick = irc_nick_of(m.prefix);
    if (!is_our_channel(s, irc_param(m, 0))) return;
    if (is_us(s, nick)) {
        // The session never sends PART itself, so one in our name was forced by the server. It is
        // treated like a kick, but with a fixed pause of 5 s.
        if (s.phase == irc_phase::in_channel) left_channel(s, "made to leave " + s.settings.channel, first_kick_pause_s, now);
        return;
    }
    membership(s, irc_plain_text(nick) + " left " + irc_plain_text(irc_param(m, 0)) +
                      reason_suffix(irc_param(m, 1)));
}

void on_quit(irc_session& s, const irc_message& m, long long) {
    std::string_view nick = irc_nick_of(m.prefix);
    // QUIT names no channel, so the phase has to tell whether it concerns the one we are in.
    if (is_us(s, nick) || s.phase != irc_phase::in_channel) return;
    membership(s, irc_plain_text(nick) + " quit" + reason_suffix(irc_param(m, 0)));
}

void on_nick(irc_session& s, const irc_message& m, long long) {
    std::string_view old = irc_nick_of(m.prefix);
    const std::string& now_known = irc_param(m, 0);
    if (old.empty() || now_known.empty()) return;  // malformed: whose nick, or to what?
    if (is_us(s, old)) {
        // Followed at once, because later lines name us by the new nick and is_us compares with
        // this field.
        s.nick = irc_plain_text(now_known);
        return;
    }
    if (s.phase == irc_phase::in_channel)
        membership(s, irc_plain_text(old) + " is now known as " + irc_plain_text(now_known));
}

void on_kick(irc_session& s, const irc_message& m, long long now) {
    if (!is_our_channel(s, irc_param(m, 0))) return;
    if (irc_param(m, 1).empty()) return;  // malformed: nobody said who was kicked
    std::string by = irc_plain_text(irc_nick_of(m.prefix));
    std::string why = reason_suffix(irc_param(m, 2));
    // The parameters are channel, nick and reason, so the one kicked is in parameter 1, while the
    // prefix names who did it.
    if (is_us(s, irc_param(m, 1))) {
        if (s.phase != irc_phase::in_channel) return;
        s.kick_pause_s = doubled(s.kick_pause_s, first_kick_pause_s, longest_kick_pause_s);
        left_channel(s, "kicked from " + s.settings.channel + " by " + by + why, s.kick_pause_s, now);
        return;
    }
    membership(s, irc_plain_text(irc_param(m, 1)) + " was kicked by " + by + why);
}

// In a numeric reply parameter 0 is our own nick and the channel comes second. Refusals for other
// channels, or once we are in, change nothing.
void on_join_refused(irc_session& s, const irc_message& m, long long now) {
    if (!is_our_channel(s, irc_param(m, 1)) || s.phase != irc_phase::registered) return;
    s.join_pause_s = doubled(s.join_pause_s, first_join_pause_s, longest_join_pause_s);
    s.join_at_ms = now + s.join_pause_s * 1000LL;
    notice(s, "Cannot join " + s.settings.channel + ": " + irc_plain_text(irc_last_param(m)) + " (" +
                  m.command + "); trying again in " + std::to_string(s.join_pause_s) + " s");
}

void on_cannot_send(irc_session& s, const irc_message& m, long long) {
    notice(s, "Cannot send to " + irc_plain_text(irc_param(m, 1)) + ": " +
                  irc_plain_text(irc_last_param(m)));
}

void on_topic(irc_session& s, const irc_message& m, long long) {
    if (is_our_channel(s, irc_param(m, 1)))
        notice(s, "Topic of " + s.settings.channel + ": " + irc_plain_text(irc_last_param(m)));
}

void on_text(irc_session& s, const irc_message& m, long long) {
    std::string_view from = irc_nick_of(m.prefix);
    // Notices of the server itself (no user prefix) are not shown.
    if (m.prefix.find('!') == std::string::npos || is_us(s, from)) return;
    // Channel text goes to the callers, and a private PRIVMSG only to the operator as a notice.
    // Private NOTICEs and private texts that begin with \x01 are passed over without an answer.
    const std::string& target = irc_param(m, 0);
    const std::string& text = irc_param(m, 1);
    if (is_our_channel(s, target)) {
        if (s.phase == irc_phase::in_channel) channel_text(s, std::string(from), text);
    } else if (is_us(s, target) && m.command == "PRIVMSG" && text.rfind('\x01', 0) != 0) {
        notice(s, "Private message from " + irc_plain_text(from) + ": " + irc_plain_text(text));
    }
}

struct command_entry {
    const char* command;
    handler handle;
};

// The first exact match is used; the parser has already put letters in upper case. A command that
// is not listed is ignored, though it still counts as a sign of life.
const command_entry commands[] = {
    {"PING", on_ping},           {"PONG", on_pong},
    {"CAP", on_cap},             {"AUTHENTICATE", on_authenticate},
    {"903", on_sasl_done},       {"902", on_sasl_done},
    {"906", on_sasl_done},       {"908", on_sasl_done},
    {"904", on_sasl_refused},    {"905", on_sasl_refused},
    {"001", on_welcome},         {"005", on_isupport},
    {"432", on_nick_refused},    {"433", on_nick_refused},
    {"436", on_nick_refused},    {"437", on_nick_refused},
    {"464", on_password_refused}, {"465", on_banned},
    {"463", on_banned},          {"ERROR", on_error},
    {"JOIN", on_join},           {"PART", on_part},
    {"QUIT", on_quit},           {"NICK", on_nick},
    {"KICK", on_kick},           {"PRIVMSG", on_text},
    {"NOTICE", on_text},         {"403", on_join_refused},
    {"405", on_join_refused},    {"471", on_join_refused},
    {"473", on_join_refused},    {"474", on_join_refused},
    {"475", on_join_refused},    {"476", on_join_refused},
    {"477", on_join_refused},    {"404", on_cannot_send},
    {"332", on_topic},
};

void handle_line(irc_session& s, std::string_view line, long long now) {
    // Set before parsing, so even a line without a command shows that the server is there. A
    // keepalive time of 0 means no PING is waiting for an answer.
    s.last_heard_ms = now;
    s.keepalive_sent_ms = 0;
    irc_message m;
    if (!parse_irc_message(line, m)) return;
    // 437 answers a nick while logging on and a channel held back after.
    if (m.command == "437" && s.phase == irc_phase::registered) {
        on_join_refused(s, m, now);
        return;
    }
    for (const command_entry& entry : commands) {
        if (m.command == entry.command) {
            entry.handle(s, m, now);
            return;
        }
    }
}

}  // namespace

void irc_start(irc_session& session, const irc_settings& settings) {
    // Everything goes, the queue and the remembered lines included, so this belongs to the start
    // of a link and not to a reconnection.
    session = irc_session{};
    session.settings = settings;
    session.nick = session.nick_base = settings.nick;
    session.tokens = settings.flood_burst;
}

// Resets what belongs to one connection. The queue, the unfinished partial line, the remembered
// lines and the count of refusals are left alone, so waiting text goes out after a reconnection.
void irc_connected(irc_session& s, long long now) {
    s.phase = irc_phase::registering;
    s.input.clear();
    s.skipping_long_line = false;
    s.nick = s.nick_base = s.settings.nick;
    s.nick_attempt = 0;
    s.nick_room = longest_nick;
    s.own_prefix.clear();
    // Cautious values that hold until the server announces its own in numeric 005.
    s.line_length = 512;
    s.user_length = 10;
    s.offered_caps.clear();
    s.cap_listing = true;
    s.sasl_in_progress = false;
    s.connected_ms = s.last_heard_ms = now;
    s.keepalive_sent_ms = 0;
    s.join_at_ms = 0;
    s.pong_waiting = false;
    // Set one interval back, so that the first PING of the log-on is answered at once.
    s.pong_sent_ms = now - s.settings.flood_interval_ms;
    s.drop_reason.clear();
    s.refusal_pause_s = 0;
    s.tokens = s.settings.flood_burst;
    s.tokens_ms = now;
    secret password;
    // Read before anything is sent: without a usable password the log-on does not begin at all.
    if (!s.settings.password_file.empty()) {
        std::string problem = irc_read_password(s.settings.password_file, password);
        if (!problem.empty()) {
            log_on_fails(s, problem);
            return;
        }
    }
    // Asked first, so that the server keeps the log-on open while capabilities are settled. PASS
    // has to come before NICK and USER to count.
    send(s, {"CAP", "LS", "302"}, false);
    if (password.bytes) send(s, {"PASS", view_of(password)}, true);
    wipe_secret(password);
    send(s, {"NICK", s.nick}, false);
    send(s, {"USER", s.settings.user, "0", "*", s.settings.real_name}, true);
}

// To be called once all of wire_out has gone out, since the whole buffer is wiped, with any
// password or key in it.
void irc_wire_written(irc_session& s) { wipe_string(s.wire_out); }

std::string irc_read_password(const std::string& path, secret& s) {
    std::string problem = read_secret_file(path, s);
    // It goes out in one command line of at most 512 bytes.
    if (problem.empty() && s.length > 400) problem = "the password in " + path + " is longer than 400 characters";
    if (problem.empty() && s.length == 0) problem = "the password in " + path + " is empty";
    // On any problem the secret is wiped here, so a caller that gets a message back has nothing
    // left to clear.
    if (!problem.empty()) wipe_secret(s);
    return problem;
}

std::string irc_read_channel_key(const std::string& path, secret& s) {
    std::string problem = read_secret_file(path, s);
    if (problem.empty() && !irc_key_is_valid(view_of(s)))
        problem = "the key in " + path +
                  " must be up to 50 characters without blanks, commas or control characters";
    if (!problem.empty()) wipe_secret(s);
    return problem;
}

// Joins the server's bytes into lines wherever they were split: "PING :a\r\nPI" followed by "NG
// :b\n" gives two PINGs, the "PI" waiting in input between the calls.
void irc_receive(irc_session& s, std::string_view bytes, long long now) {
    while (!bytes.empty()) {
        std::size_t end = bytes.find('\n');
        std::string_view piece = bytes.substr(0, end);
        if (!s.skipping_long_line) {
            // Tested before appending, so input never grows past the limit. The rest of a line
            // that is too long is skipped up to its LF, where it is counted once.
            if (s.input.size() + piece.size() > longest_input_line) {
                s.input.clear();
                s.skipping_long_line = true;
            } else {
                s.input += piece;
            }
        }
        if (end == std::string_view::npos) break;
        bytes.remove_prefix(end + 1);
        if (!s.skipping_long_line) handle_line(s, s.input, now);
        if (s.skipping_long_line) ++s.long_lines_unreported;
        s.input.clear();
        s.skipping_long_line = false;
    }
    report_lost(s, now, false);
}

// Cuts the teleconference's output at CR. An LF after it begins the next line and is removed by
// queue_line with the other control characters.
void irc_take_text(irc_session& s, std::string_view bytes, long long now) {
    while (!bytes.empty()) {
        std::size_t end = bytes.find('\r');
        s.partial += bytes.substr(0, end);
        if (end == std::string_view::npos) {
            // Text without a CR waits for more, such as a prompt still being written, until 2048
            // bytes have gathered.
            if (s.partial.size() < longest_partial_line) break;
        } else {
            bytes.remove_prefix(end + 1);
        }
        queue_line(s, s.partial);
        s.partial.clear();
        if (end == std::string_view::npos) break;
    }
    report_lost(s, now, false);
}

void irc_tick(irc_session& s, long long now) {
    // Comes before the offline test, so that losses from a full queue are reported while there is
    // no connection too.
    report_lost(s, now, false);
    if (s.phase == irc_phase::offline) return;
    if (s.pong_waiting && pong_allowed(s, now)) send_pong(s, now);
    if (s.phase == irc_phase::registering && now - s.connected_ms > registration_timeout_ms) {
        drop(s, "the server did not accept the log-on within 60 s");
        return;
    }
    // Any line received sets this time back to 0, so a value still there after 60 s means complete
    // silence since the PING.
    if (s.keepalive_sent_ms != 0 && now - s.keepalive_sent_ms > keepalive_timeout_ms) {
        drop(s, "the server stopped answering");
        return;
    }
    if (s.keepalive_sent_ms == 0 && now - s.last_heard_ms > keepalive_after_ms) {
        send(s, {"PING", "keepalive"}, true);
        s.keepalive_sent_ms = now;
    }
    if (s.phase == irc_phase::registered && s.join_at_ms != 0 && now >= s.join_at_ms) {
        // Cleared before the attempt; a refusal sets a new time, so each wait leads to one JOIN.
        s.join_at_ms = 0;
        send_join(s);
    }
    send_waiting_lines(s, now);
}

void irc_disconnected(irc_session& s, const std::string& why, long long now) {
    // Unconfirmed lines are not sent again, since they may have arrived and would then appear
    // twice. They are only reported.
    if (s.unconfirmed > 0)
        s.events.push_back({irc_event_kind::lines_lost,
                            count_of(s.unconfirmed, "line") +
                                " sent just before the drop may not have reached the network"});
    s.unconfirmed = 0;
    s.confirm_outstanding = false;
    // Tested before the phase changes: leaving the channel gets its own event, while a loss during
    // the log-on is just a notice.
    if (s.phase == irc_phase::in_channel)
        s.events.push_back({irc_event_kind::out_of_channel, why});
    else
        notice(s, "Connection to the server lost: " + why);
    s.phase = irc_phase::offline;
    s.input.clear();
    report_lost(s, now, true);
}

// The earliest time at which irc_tick has something to do, or -1 when there is nothing. Its
// conditions follow those of irc_tick, so a new timer there needs its line here.
long long irc_next_tick_ms(const irc_session& s, long long now) {
    long long next = -1;
    auto consider = [&](long long t) {
        // A time already past becomes now, so the caller never gets a moment that lies behind it.
        if (t < now) t = now;
        if (next < 0 || t < next) next = t;
    };
    if (s.lost_unreported > 0) consider(s.lost_reported_ms + lost_report_interval_ms);
    if (s.long_lines_unreported > 0)
        consider(s.long_lines_reported_ms + lost_report_interval_ms);
    if (s.phase == irc_phase::offline) return next;
    if (s.pong_waiting) consider(s.pong_sent_ms + s.settings.flood_interval_ms);
    // The extra millisecond is there because irc_tick tests these limits with ">"; waking exactly
    // on the limit would find nothing due.
    if (s.phase == irc_phase::registering) consider(s.connected_ms + registration_timeout_ms + 1);
    consider(s.keepalive_sent_ms != 0 ? s.keepalive_sent_ms + keepalive_timeout_ms + 1
                                      : s.last_heard_ms + keepalive_after_ms + 1);
    if (s.join_at_ms != 0) consider(s.join_at_ms);
    bool wants_token = s.phase == irc_phase::in_channel &&
                       (!s.queue.empty() || (s.unconfirmed > 0 && !s.confirm_outstanding));
    if (wants_token) {
        // With 0.25 tokens and an interval of 2000 ms, 0.75 are missing, which is 1500 ms after
        // tokens_ms. The added 1 makes up for the fraction that the conversion cuts off.
        double missing = 1.0 - s.tokens;
        consider(missing <= 0 ? now
                              : s.tokens_ms + static_cast<long long>(missing * s.settings.flood_interval_ms) + 1);
    }
    return next;
}

void irc_remember_delivered(irc_session& s, std::string_view line, std::string_view words,
                            long long now) {
    // Cut to 255 bytes and trimmed exactly as in irc_came_back; both must stay alike or the lines
    // no longer match.
    std::string held(line.substr(0, 255));
    trim_trailing_blanks(held);
    s.delivered.push_back({now, std::move(held), std::string(words)});
    if (s.delivered.size() > most_remembered_lines) s.delivered.pop_front();
}

// Tells whether a line seen in the teleconference is one delivered from the channel whose words
// were ours to begin with.
bool irc_came_back(irc_session& s, std::string_view line, long long now) {
    while (!s.delivered.empty() && now - s.delivered.front().delivered_ms > irc_return_window_ms)
        s.delivered.pop_front();
    std::string wanted(line.substr(0, 255));
    trim_trailing_blanks(wanted);
    for (auto it = s.delivered.begin(); it != s.delivered.end(); ++it) {
        if (it->line != wanted) continue;
        // Taken out before the entry is erased. Each delivery answers for one appearance only, so
        // the same line shown twice needs two entries.
        std::string words = std::move(it->words);
        s.delivered.erase(it);
        // Lines without words, such as joins, are nobody's text and never count as returning.
        return !words.empty() && is_returning(s, words, now);
    }
    return false;
}

bool irc_holds_own_line(irc_session& s, std::string_view words, long long now) {
    return is_returning(s, words, now);
}

std::string irc_nick_from_name(std::string_view name) {
    std::string nick;
    // Characters a nick cannot hold are left out, as are digits and "-" at the start: "7th
    // Heaven!" becomes "thHeaven".
    for (char c : name) {
        if (!is_nick_char(c)) continue;
        if (nick.empty() && (is_digit(c) || c == '-')) continue;
        if (nick.size() < longest_nick) nick += c;
    }
    return nick.empty() ? "Wirebar" : nick;
}

bool irc_nick_is_valid(std::string_view nick) {
    if (nick.empty() || nick.size() > longest_nick) return false;
    if (is_digit(nick.front()) || nick.front() == '-') return false;
    return std::all_of(nick.begin(), nick.end(), is_nick_char);
}

bool irc_channel_is_valid(std::string_view name) {
    if (name.size() < 2 || name.size() > 50) return false;
    // strchr would accept a leading NUL as well, but the test for control characters below rejects
    // it.
    if (std::strchr("#&+!", name.front()) == nullptr) return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        return static_cast<unsigned char>(c) < ' ' || c == ',' || c == ' ' || c == '\x7f';
    });
}

bool irc_key_is_valid(std::string_view key) {
    if (key.empty() || key.size() > 50) return false;
    // A blank would end the key within the JOIN line, and a comma would begin a second key.
    return std::none_of(key.begin(), key.end(), [](char c) {
        return static_cast<unsigned char>(c) <= ' ' || c == ',' || c == '\x7f';
    });
}

namespace {

// Skips the digits of a colour code: up to max of them while accept says so.
std::size_t skip_code_digits(std::string_view t, std::size_t i, std::size_t max, bool hex) {
    auto accept = [hex](char c) {
        return is_digit(c) || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
    };
    std::size_t n = 0;
    while (i < t.size() && n < max && accept(t[i])) ++i, ++n;
    return i;
}

// Past a colour code's parameters: foreground, then ",background" when a
// digit follows the comma.
std::size_t skip_colour(std::string_view t, std::size_t i, bool hex) {
    std::size_t width = hex ? 6 : 2;
    std::size_t after = skip_code_digits(t, i, width, hex);
    // A code without digits only ends the colour, so a comma after it belongs to the text.
    if (after == i) return i;
    if (after + 1 < t.size() && t[after] == ',') {
        std::size_t back = skip_code_digits(t, after + 1, width, hex);
        // Without a digit after the comma only the foreground is skipped: of "4, hello" the part
        // ", hello" stays.
        if (back > after + 1) return back;
    }
    return after;
}

}  // namespace

// Strips formatting and control characters, CR and LF among them, but keeps ESC. The bytes \x03
// and "04,01Hi" leave "Hi".
std::string irc_plain_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i++]);
        if (c == 0x03) i = skip_colour(text, i, false);
        else if (c == 0x04) i = skip_colour(text, i, true);
        else if (c == 0x1b || (c >= ' ' && c != 0x7f)) out += static_cast<char>(c);
    }
    trim_trailing_blanks(out);
    return out;
}

// Returns how many bytes go into the first piece. The limit must be at least 1, which piece_budget
// guarantees to queue_line.
std::size_t irc_cut_point(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text.size();
    // text[cut] is the first byte left out. While it continues a UTF-8 character the cut moves
    // back: for a two-byte character at 99 and 100 with limit 100, it ends at 99.
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    if (cut == 0) cut = limit;  // not UTF-8 at all: cut where the limit is
    // A blank in the last quarter makes a better place: words stay whole.
    std::size_t blank = text.rfind(' ', cut - 1);
    // With a cut at 100, a blank at 80 moves it to 81, as that is beyond 75; one at 70 would waste
    // too much of the line, and the cut stays at 100.
    if (blank != std::string_view::npos && blank + 1 > cut - cut / 4) return blank + 1;
    return cut;
}
