// Lines arriving from the line: assembly, filtering, broadcast, remote
// commands, and the ignore list read from DONTSHOW.TXT.
#pragma once

#include <cstdint>

#include "platform/text.h"

// Empties all 50 entries of the ignore list (at start-up).
void clear_ignore_list();
// Fills the ignore list from DONTSHOW.TXT beside the executable, or says it
// is missing and waits 5 seconds.
void load_ignore_list();
// Takes one character from the line.
void handle_incoming_char(std::uint8_t c);
// Handles one completed line.
void handle_incoming_line(const Text& line);
// The text without escape sequences and without trailing blanks.
Text strip_escape_sequences(const Text& text);
// True when the text equals an entry of the ignore list.
bool is_ignored_line(const Text& text);
// Answers (TAV:WHO) and (TAV:VER) found in a passed-on line.
void answer_remote_commands(const Text& line);
