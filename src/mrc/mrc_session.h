// The client side of a Multi Relay Chat line, push-style and free of I/O.
//
// Principles of operation.  The session sits between a TCP connection to an
// MRC hub and the teleconference.  The line that owns the connection tells
// it what happens, and each call leaves its results in the session's
// outboxes for the line to take:
//
//   mrc_connected      the connection is made: the handshake goes to wire_out
//   mrc_receive        bytes from the hub, split anywhere
//   mrc_take_text      CP437 bytes from the teleconference, lines ending in CR
//   mrc_tick           time passes: paced lines, IAMHERE, timers
//   mrc_closing        the link ends in order: LOGOFF and SHUTDOWN go out
//   mrc_disconnected   the connection is gone
//
//   wire_out     bytes to write to the hub
//   lines_in     CP437 lines for the teleconference, each ending in CR
//   events       what the message window shows, and the room coming and going
//
// The link is one user of one site in one room.  The session says who it is
// (the site name and its software), waits for the hub's HELLO, enters the
// room with NEWROOM, asks who is there, and then says IAMHERE every 50 s so
// that the hub keeps it in the room; each PING of the hub is answered with
// IMALIVE at once.  A hub that sends nothing for 150 s is taken for gone.
//
// What the room says becomes "User@Site: text": pipe colour codes and every
// byte outside ASCII 32-125 removed, and the sender's name in front of the
// body (MRC clients put it there themselves, "<alice> hi") taken off, since
// the line names the sender already.  Hubs send a client its own room
// messages back; those are dropped here.  Notices of the hub (a user joining
// or leaving, the topic, banners, answers to commands) go to the message
// window, the room's joins and leaves to the callers too when
// joins_to_callers is set; private messages to the link's user go to the
// window only.
//
// Every line from the teleconference becomes one or more room messages of at
// most 140 characters, "<User> " in front counted: CP437 is spelled in ASCII
// (mrc_body_from_cp437), then the text is cut at a blank where it can be,
// never inside a colour code.  Messages are paced by the flood limit (a
// burst, then one per interval) and wait in a bounded queue while the link
// is out of the room or the pace holds them; when it is full the oldest are
// dropped and counted.
//
// When the hub refuses the link (TERMINATE, OLDVERSION: a banned site, a name
// in use, a version it no longer takes) the session asks for the connection
// to be closed and says how long the line should wait before it dials again:
// 60 s, doubled at each refusal in a row, at most 30 min.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "mrc/mrc_message.h"

// The protocol version this session speaks, the last part of the handshake.
inline constexpr const char* mrc_protocol_version = "1.3.0";

struct mrc_settings {
    std::string site;                 // the BBS, a valid name (mrc_name_from)
    std::string software = "WIREBAR/Linux";  // SOFTWARE/PLATFORM of the handshake
    std::string user;                 // the link's user, a valid name
    std::string room = "lobby";       // a valid room name (mrc_room_from)
    bool joins_to_callers = false;    // the room's joins and leaves become lines too
    int flood_burst = 3;              // room messages sent at once
    int flood_interval_ms = 1000;     // then one per interval
};

enum class mrc_event_kind {
    notice,       // text for the message window
    in_room,      // the link is in the room; text says where
    out_of_room,  // it left the room or the hub; text says why
    lines_lost,   // text: how many lines were lost and why
};

struct mrc_event {
    mrc_event_kind kind;
    std::string text;
};

enum class mrc_phase { offline, greeting, in_room };

// A room message this link sent, remembered for mrc_came_back.
struct mrc_sent_piece {
    long long sent_ms;
    std::string text;  // without the "<User> " in front
};

struct mrc_session {
    mrc_settings settings;

    // --- what the line takes after each call ---
    std::string wire_out;
    std::vector<std::string> lines_in;
    std::vector<mrc_event> events;
    // Set when the session wants the connection closed (mrc_wants_close);
    // the line closes it and calls mrc_disconnected.  refusal_pause_s > 0
    // when the hub refused the link: dial again no sooner.
    std::string drop_reason;
    int refusal_pause_s = 0;

    // --- the connection ---
    mrc_phase phase = mrc_phase::offline;
    std::string input;             // bytes of a line not yet complete
    bool skipping_long_line = false;
    std::string user;              // the name in use (the hub may give another)
    long long connected_ms = 0;
    long long last_heard_ms = 0;
    long long iamhere_ms = 0;      // when IAMHERE last went out
    long long joined_ms = 0;
    int refusals = 0;              // in a row
    unsigned long long bad_lines = 0;  // dropped: malformed or too long
    unsigned long long bad_unreported = 0;
    long long bad_reported_ms = -1000000;

    // --- lines for the room ---
    std::string partial;             // teleconference bytes before a CR
    std::deque<std::string> queue;   // bodies waiting, "<User> " included
    bool holding = false;            // queue, do not send (while a line from
                                     // the room is being judged)
    double tokens = 0;               // flood allowance, in messages
    long long tokens_ms = 0;
    unsigned long long lost_unreported = 0;
    long long lost_reported_ms = -1000000;
    std::deque<mrc_sent_piece> sent;  // the last minute's messages
};

// Most messages waiting for the room; beyond it the oldest are dropped.
inline constexpr std::size_t mrc_queue_capacity = 1000;
// A line from the hub longer than this is dropped whole, and counted.
inline constexpr std::size_t mrc_longest_input_line = 1024;
// How long a sent message is looked for coming back by another path.
inline constexpr long long mrc_return_window_ms = 60000;

// Starts a session with the settings (queue and memory empty, offline).
void mrc_start(mrc_session& session, const mrc_settings& settings);
// The connection is made: the handshake "SITE~SOFTWARE/PLATFORM/VERSION"
// goes to wire_out; the session waits for the hub's HELLO.
void mrc_connected(mrc_session& session, long long now_ms);
// count bytes from the hub, split anywhere.  Complete lines are acted on:
// answers go to wire_out, the room's lines to lines_in, notices to events.
void mrc_receive(mrc_session& session, const char* bytes, std::size_t count, long long now_ms);
// count CP437 bytes from the teleconference, TAV codes already removed;
// each CR ends a line for the room.  Lines are queued and go out at the next
// mrc_tick.
void mrc_take_text(mrc_session& session, const char* cp437, std::size_t count, long long now_ms);
// Sends what the flood limit allows, says IAMHERE when it is due and runs
// the timers (the greeting, a silent hub).
void mrc_tick(mrc_session& session, long long now_ms);
// The link ends in order: LOGOFF for its user and SHUTDOWN for its site go
// to wire_out; the line writes them, closes and calls mrc_disconnected.
void mrc_closing(mrc_session& session);
// The connection is gone (why says how): the session is offline, its queue
// kept for the next connection.
void mrc_disconnected(mrc_session& session, const std::string& why, long long now_ms);
// True when the session wants the connection closed; drop_reason says why.
bool mrc_wants_close(const mrc_session& session);
// How many milliseconds from now mrc_tick next has something to do (0: at
// once); -1 when nothing waits on time alone.
long long mrc_next_tick_in_ms(const mrc_session& session, long long now_ms);
// True when a line arriving at the teleconference holds a room message this
// link sent within the return window (it came back by another path, through
// another link); pieces shorter than 12 characters are never matched, so a
// member's "ok" is not taken for the link's.
bool mrc_came_back(mrc_session& session, std::string_view line, long long now_ms);
