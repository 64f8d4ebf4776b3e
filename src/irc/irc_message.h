// IRC messages: one line of the client protocol, taken apart and put
// together.
//
// A line is [@tags ][:prefix ]COMMAND[ params...][ :trailing], ending in
// CR LF (a bare LF is accepted).  Tags are IRCv3's and carry nothing this
// link uses, so they are skipped; the prefix names the sender as
// nick!user@host or a server name; a parameter that begins with ':' takes
// the rest of the line, spaces included.  Parsing never fails on content:
// a line without a command is the only malformed one.  Every value put into
// a line is cleaned of CR, LF and NUL first, so text from outside can never
// end a command early and start one of its own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// RFC 1459 allows 15 parameters; more are joined into the last.
inline constexpr std::size_t irc_max_params = 15;

struct irc_message {
    std::string prefix;   // without the ':'; empty when the server left it out
    std::string command;  // upper-cased letters, or three digits
    std::vector<std::string> params;  // the trailing parameter is the last
};

// Parses one line (CR LF already removed, or left: a trailing CR is
// ignored).  False when the line holds no command.
bool parse_irc_message(std::string_view line, irc_message& message);

// The nick of a nick!user@host prefix (the whole prefix when it has no '!').
std::string_view irc_nick_of(std::string_view prefix);

// Parameter i, or "" when the message has fewer.
const std::string& irc_param(const irc_message& message, std::size_t i);
// The last parameter (a reply's text), or "" when there is none.
const std::string& irc_last_param(const irc_message& message);

// Compares two nicks or channel names as the server does with its default
// "rfc1459" case mapping: A-Z and []\~ are the upper forms of a-z and {}|^.
bool irc_names_equal(std::string_view a, std::string_view b);

// A command line: the words joined by spaces, the last one as a trailing
// parameter when trailing is set, then CR LF.  CR, LF and NUL are removed
// from every word.
std::string irc_line(std::initializer_list<std::string_view> words, bool trailing);
// The same line appended to out, with no copy made on the way.
void irc_append_line(std::string& out, std::initializer_list<std::string_view> words, bool trailing);
// The most bytes irc_append_line adds for these words.
std::size_t irc_line_room(std::initializer_list<std::string_view> words);
