// Lines arriving from the line: assembly, filtering, broadcast, remote
// commands, and the ignore list read from DONTSHOW.TXT.
//
// The link loop hands every received byte to handle_incoming_char, which
// collects them into incoming_line until a NUL, LF or CR.  The completed
// line is either nothing (empty once escape sequences are gone), an echo of
// a line this link sent (it ends with the closing line marker), a line the
// ignore list names (both only shown, tag "Rcvd"), or a line to pass on:
// broadcast into the teleconference under the link name and shown with
// "Brod", then searched for the remote commands when BBS Commands is on.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/text.h"

inline constexpr int ignore_list_size = 50;
inline constexpr std::size_t ignore_entry_length = 80;

// The line being assembled (at most 255 characters; bytes past that are
// dropped until the line ends).
extern Text incoming_line;
// Lines never passed on; filled once at start-up, read-only afterwards.
extern std::array<Text, ignore_list_size> ignore_list;

// Empties all 50 entries of the ignore list (at start-up).
void clear_ignore_list();
// Fills the ignore list from its file, or says it is missing and, when a
// terminal shows that, waits 5 seconds (a service logs one line instead).
void load_ignore_list();
// The path load_ignore_list reads: the settings file's ignore_list when it
// gives one, else the executable's directory joined with "DONTSHOW.TXT".
std::string ignore_list_path();
// load_ignore_list on the given file.  Lines end at CR, CR LF or LF; each
// keeps its first 80 characters; Ctrl-Z ends the file; at most 50 lines are
// taken.  A file that cannot be opened is reported as missing.
void load_ignore_list_from(const std::string& path);
// Reads the ignore list again while the link runs (a reload): the new list
// replaces the running one when its file can be read, else the running one
// is kept.  Returns the line that says which, for the log.
std::string reload_ignore_list();
// Broadcasts line to every other node as the remote side's: type 23 under
// the link name, or type 9 without a name when Show BBS Name is off.
// A node in use that does not take posts is shown once; a node that holds
// unread_limit unread lines is shown when it fills, and the lines it missed
// are counted and shown once it takes lines again.
void broadcast_from_link(const Text& line);
// Shows the lines dropped at nodes still full (when the link ends).
void report_lines_dropped_at_full_nodes();
// Takes one character from the line.
void handle_incoming_char(std::uint8_t c);
// Handles one completed line.
void handle_incoming_line(const Text& line);
// At the end of the link, once the goodbye is out: what the line still
// holds is handled as the lines before it were, a last line without its end
// included, so that nothing the remote said before the end is lost; past a
// bound, or past until_ms (monotonic), it is counted in the window instead.
void take_what_the_line_still_holds(long long until_ms);
// After the end notice, at the very end: what the remote said since that
// last read cannot be posted any more; it is read off the line and
// counted (up to a bound).  Returns the bytes, and whether the bound was met.
std::size_t count_what_came_after_the_end(bool& at_bound);
// The text without escape sequences and without trailing blanks.
Text strip_escape_sequences(const Text& text);
// True when the text equals an entry of the ignore list.
bool is_ignored_line(const Text& text);
// Answers (TAV:WHO) and (TAV:VER) found in a passed-on line.
void answer_remote_commands(const Text& line);
