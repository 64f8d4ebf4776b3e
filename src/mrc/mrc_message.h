// MRC packets: one line of the Multi Relay Chat hub protocol, taken apart
// and put together, and the texts that go into its fields.
//
// A packet is one line of seven fields, each followed by '~', ended by LF:
//
//   FROMUSER~FROMSITE~FROMROOM~TOUSER~TOSITE~TOROOM~BODY~\n
//
//   from_user  who says it: a user, SERVER (the hub) or CLIENT (a site's
//              own software, for IMALIVE, SHUTDOWN, INFO...)
//   from_site  the site (BBS) it comes from
//   from_room  the room it is said in
//   to_user    "" for the room, a user for a private message, SERVER for a
//              command to the hub, NOTME for everyone but the sender
//   to_site    "" or ALL (later versions call the field the message
//              extension and leave it empty)
//   to_room    the room it goes to
//   body       the text, or a command and its parameters (VERB:a:b)
//
// '~' never appears inside a field, so a line is split on it without any
// quoting.  A line with fewer than seven fields is malformed; the one after
// the seventh '~' is the empty remainder and is ignored, and a line without
// the last '~' is accepted (hubs send some notices so).
//
// Names (users, sites, rooms) are ASCII 33-125 without pipe colour codes, at
// most 30 characters, blanks as underscores.  A body is ASCII 32-125; pipe
// colour codes ('|' and two letters or digits, "|07") are allowed in it and
// are the receiver's to show or remove.  Everything put into a packet is
// cleaned to these sets first, so text from outside can never end a field
// or a line early.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

inline constexpr std::size_t mrc_longest_name = 30;
// The longest body a client sends, the sender's name in it included.
inline constexpr std::size_t mrc_longest_body = 140;

struct mrc_packet {
    std::string from_user;
    std::string from_site;
    std::string from_room;
    std::string to_user;
    std::string to_site;
    std::string to_room;
    std::string body;
};

// Takes one line apart (LF already removed; a trailing CR is ignored).
// False when it has fewer than seven fields.
bool parse_mrc_packet(std::string_view line, mrc_packet& packet);

// The packet as a line: the six name fields cleaned as names (blanks kept
// out, not turned into underscores: a caller passes valid names), the body
// cleaned to ASCII 32-125, each field followed by '~', then LF.
std::string mrc_line(const mrc_packet& packet);

// A valid name made from a text: blanks become underscores, pipe colour
// codes and every byte outside ASCII 33-125 are dropped, at most 30
// characters are kept.  "" when nothing is left.
std::string mrc_name_from(std::string_view text);
// A valid room name: as a name, without the leading '#' a room is shown
// with.
std::string mrc_room_from(std::string_view text);
// Compares two names as the hub does: without regard to case.
bool mrc_names_equal(std::string_view a, std::string_view b);

// True when text[at] begins a pipe colour code: '|' and two letters,
// digits or underscores.
bool mrc_pipe_code_at(std::string_view text, std::size_t at);
// Text from the hub made plain: pipe colour codes and every byte outside
// ASCII 32-125 removed, trailing blanks too.  The result is CP437 as it is
// (ASCII is the same in both).
std::string mrc_plain_text(std::string_view text);

// CP437 text from the teleconference as an MRC body can carry it.  Its
// colour codes ("^^" and two characters) are removed; ASCII 32-125 is kept; '~' (the field separator) becomes '-'; a tab becomes a
// blank; other control bytes and DEL are dropped.  Letters with accents
// lose them (é e, Ä A, ñ n), ligatures and ß are spelled out (ae, ss), a few
// signs become their ASCII spelling (½ 1/2, ± +/-, ≥ >=, « <<), box lines
// become | - and +, shades and blocks #, the no-break space a blank; the
// smiley and card glyphs of 01h-1Fh and the integral halves are dropped.
std::string mrc_body_from_cp437(std::string_view cp437);

// Where a body may be cut to keep it within limit characters: never inside a
// pipe colour code, after a blank in the second half when there is one.
// Always at least 1 when text is not empty.
std::size_t mrc_cut_point(std::string_view text, std::size_t limit);
