// The IRC client side of an irc: line, push-style and free of I/O.
//
// Principles of operation.  The session sits between a connection to an IRC
// server and the teleconference.  The line that owns the connection tells
// it what happens, and each call leaves its results in the session's
// outboxes for the line to take:
//
//   irc_connected      the connection is made: the log-on goes to wire_out
//   irc_receive        bytes from the server, split anywhere
//   irc_take_text      bytes from the teleconference, lines ending in CR
//   irc_tick           time passes: paced lines, keepalive, timers
//   irc_disconnected   the connection is gone
//
//   wire_out     bytes to write to the server
//   lines_in     lines for the teleconference
//   events       what the message window shows, and the channel coming
//                and going
//
// The one thing the session reads itself is its secrets: the password and
// channel key are read from their files just before they go out and wiped
// right after, in every copy (the SASL payload, and wire_out once the line
// calls irc_wire_written).  A file that cannot be read at a log-on ends that
// connection with the reason, as a refusal would.
//
// Both sides of the session speak UTF-8 text; the line converts the
// teleconference's CP437 before and after.  Every text from the server is
// cleaned before it goes anywhere: IRC formatting codes and control bytes
// are removed (ESC alone is kept, for the incoming-line handling's ANSI
// stripping).  Every line from the teleconference leaves as PRIVMSGs to the
// channel, cut to what the server can relay without tearing a UTF-8
// character, with control bytes removed, and paced by the flood limit: a
// burst of a few lines, then one line per interval; lines wait in a bounded
// queue (the oldest are dropped first, and counted) while the link is out
// of the channel or the pace holds them.
//
// IRC never sends a client its own messages back, so a line this link sent
// comes back only by another path, from another link, whole or wrapped in
// that link's wording (and maybe cut short at its end); such lines are found
// by their content for a minute after they were sent (irc_came_back), the
// very same words unwrapped (a second link of the same teleconference) only
// for 15 s.  A cycle of links therefore carries a line round once at most,
// never for ever.  Pieces shorter than a rendered line are never matched, so a
// member's "ok" is not taken for the link's.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/secret.h"
#include "irc/irc_message.h"

struct irc_settings {
    std::string nick;          // wanted nick, valid (irc_nick_from_name)
    std::string user = "wirebar";
    std::string real_name = "Wirebar teleconference link";
    // Where the secrets are, "" for none: the server password (also for
    // SASL PLAIN) and the channel key.  Each is read from its file just
    // before it goes out and wiped right after, at every log-on.
    std::string password_file;
    std::string channel;
    std::string channel_key_file;
    int flood_burst = 5;       // lines sent at once
    int flood_interval_ms = 2000;  // then one line per interval
    bool joins_to_callers = false;  // joins, parts and quits become lines too
};

enum class irc_event_kind {
    notice,          // text for the message window
    in_channel,      // the link is in the channel; text says where
    out_of_channel,  // it left the channel or the server; text says why
    lines_lost,      // text: how many lines were lost and why
};

struct irc_event {
    irc_event_kind kind;
    std::string text;
};

enum class irc_phase { offline, registering, registered, in_channel };

// A line this link sent, remembered for the returning-line test.
struct irc_sent_line {
    long long sent_ms;
    std::string text;
};

// A line for the teleconference, and the member's words in it (empty for
// a join, part or quit), which tell whether it is one of this link's own
// lines come back.
struct irc_incoming {
    std::string text;
    std::string words;
};

// A line handed to the teleconference, until the incoming-line handling
// asks whether it came back.
struct irc_delivered_line {
    long long delivered_ms;
    std::string line;   // as the teleconference sees it
    std::string words;  // as the member said it
};

struct irc_session {
    irc_settings settings;

    // --- what the line takes after each call ---
    std::string wire_out;
    std::vector<irc_incoming> lines_in;
    std::vector<irc_event> events;
    // Set when the session wants the connection closed; the line closes it
    // and calls irc_disconnected.  refusal_pause_s > 0 when the server
    // refused the link (a ban, a wrong password): redial no sooner.
    std::string drop_reason;
    int refusal_pause_s = 0;

    // --- the connection ---
    irc_phase phase = irc_phase::offline;
    std::string input;          // bytes of a line not yet complete
    bool skipping_long_line = false;
    std::string nick;           // the nick in use or being tried
    std::string nick_base;      // what alternative nicks are made from
    int nick_attempt = 0;
    std::size_t nick_room = 30;  // longest nick to try
    std::string own_prefix;     // nick!user@host as the channel sees it
    std::size_t line_length = 512;  // the server's, CR LF included
    std::size_t user_length = 10;
    std::vector<std::string> offered_caps;
    bool cap_listing = false;
    bool sasl_in_progress = false;
    long long connected_ms = 0;
    long long last_heard_ms = 0;
    long long keepalive_sent_ms = 0;  // 0: none outstanding
    long long join_at_ms = 0;         // 0: no join waiting
    // PINGs are answered at most once a flood interval: a flood of them
    // gets its last one answered when the interval has passed.
    long long pong_sent_ms = -1000000;
    bool pong_waiting = false;
    std::string pong_token;
    int join_pause_s = 0;
    int kick_pause_s = 0;
    int refusals = 0;

    // --- lines for the channel ---
    std::string partial;                // teleconference bytes before a CR
    std::deque<std::string> queue;      // pieces waiting, UTF-8
    bool holding = false;               // queue, do not send (irc_line_hold)
    double tokens = 0;                  // flood allowance, in lines
    long long tokens_ms = 0;
    unsigned long long lost_unreported = 0;
    long long lost_reported_ms = -1000000;
    // Lines from the server too long for any server to send, dropped whole.
    unsigned long long long_lines_unreported = 0;
    long long long_lines_reported_ms = -1000000;
    // Lines written since the server last confirmed it had read them: a
    // PING after them comes back as a PONG once it has.
    unsigned long long unconfirmed = 0;
    unsigned long long confirm_covers = 0;
    unsigned long long confirm_serial = 0;
    bool confirm_outstanding = false;
    std::deque<irc_sent_line> sent;     // the last minute's pieces
    std::deque<irc_delivered_line> delivered;  // lines not yet judged
};

// Most lines waiting for the channel; beyond it the oldest are dropped.
inline constexpr std::size_t irc_queue_capacity = 1000;
// How long a sent line is looked for coming back.
inline constexpr long long irc_return_window_ms = 60000;
// How long the very same words from another member count as this link's:
// a second link of the same teleconference sends them within seconds.
inline constexpr long long irc_same_words_window_ms = 15000;

// Starts a session with the settings (the queue and memory empty).
void irc_start(irc_session& session, const irc_settings& settings);
// The connection is made: the log-on (CAP LS, PASS, NICK, USER) goes out.
void irc_connected(irc_session& session, long long now_ms);
// wire_out has been written: its bytes, which may hold a secret, are
// overwritten and it is emptied.
void irc_wire_written(irc_session& session);
// Read the password or the channel key from its file into s, checked as
// the server needs it; "" on success, else why not (never the secret).
std::string irc_read_password(const std::string& path, secret& s);
std::string irc_read_channel_key(const std::string& path, secret& s);
// Bytes from the server, split anywhere.
void irc_receive(irc_session& session, std::string_view bytes, long long now_ms);
// Bytes from the teleconference (UTF-8); each CR ends a line for the
// channel.  Lines are queued and go out at the next irc_tick.
void irc_take_text(irc_session& session, std::string_view bytes, long long now_ms);
// Sends what the flood limit allows, keeps the connection alive and runs
// the timers (joining again, giving up on a silent server).
void irc_tick(irc_session& session, long long now_ms);
// The connection is gone (why says how): the session is offline, its queue
// kept.  Lines written but not yet confirmed by the server are reported as
// possibly lost.
void irc_disconnected(irc_session& session, const std::string& why, long long now_ms);
// When irc_tick next has something to do (a paced line, a timer), as a
// time on the same clock; -1 when nothing waits on time alone.
long long irc_next_tick_ms(const irc_session& session, long long now_ms);

// The returning-line test.  The line that owns the session hands each line
// of lines_in to the teleconference in the teleconference's form and
// remembers it here with its words; the incoming-line handling asks about
// it when it arrives there, which may be after this link has read (and
// queued) more of its own teleconference's lines.  Lines are compared on
// their first 255 bytes, trailing blanks removed; each is answered once.
void irc_remember_delivered(irc_session& session, std::string_view line, std::string_view words,
                            long long now_ms);
bool irc_came_back(irc_session& session, std::string_view line, long long now_ms);
// True when words hold a line this link sent within the return window, or
// one it still holds for the channel, whole or cut short at its end.
bool irc_holds_own_line(irc_session& session, std::string_view words, long long now_ms);

// A valid nick made from a name: letters, digits and []\`_^{|}- kept, the
// rest dropped, no digit or '-' first, at most 30 characters; "Wirebar"
// when nothing is left.
std::string irc_nick_from_name(std::string_view name);
// True when nick is a valid nick of at most 30 characters.
bool irc_nick_is_valid(std::string_view nick);
// True when name can be joined: a channel name of # & + or ! and up to 49
// more characters, none of them a blank, comma, BEL or control byte.
bool irc_channel_is_valid(std::string_view name);
// True when key can be a channel key: 1 to 50 characters, none of them a
// blank, comma or control byte.
bool irc_key_is_valid(std::string_view key);
// Text from the server made safe: IRC colour and formatting codes and
// control bytes removed (ESC kept), trailing blanks too.
std::string irc_plain_text(std::string_view text);
// Where a piece of text may be cut to keep it within limit bytes: never
// inside a UTF-8 character, after a blank near the end when there is one.
std::size_t irc_cut_point(std::string_view text, std::size_t limit);
