// The text console: text output on the 80 x 25 PC text screen, and its
// keyboard.
//
// The console is a one-way stack.  At the top the keyboard (keys.cpp) asks
// the terminal renderer for the codes of typed keys; the text output
// (text_output.cpp) writes through the screen model (screen.h) and, before
// the first full screen (line mode), also to standard output as plain lines
// (line_output.h); the terminal renderer (terminal.h) mirrors the model to
// the host terminal once screen mode has begun.  Nothing below calls up.
#pragma once

#include <cstdint>
#include <string_view>

#include "console/screen.h"
#include "platform/text.h"

// --- Text output (text_output.cpp) ---

// The console's text output: 07h bell (not stored), 08h left unless at the
// window's left edge, 0Ah down one row, 0Dh to column 1; every other byte is
// stored in the current attribute and the cursor advances, continuing on the
// next row and scrolling the window one row at its bottom.
// Outside screen mode the same bytes also go to standard output as plain
// lines (CP437 as UTF-8, a CR LF pair as one line end, no control byte
// raw); a failed write there raises run-time error 101 (the general output
// check).
void write_char(std::uint8_t c);
void write_text(std::string_view s);
void write_text(const Text& t);
inline void write_text(const char* s) { write_text(std::string_view(s)); }
// Stores every byte at the cursor as a character, control codes included,
// with the usual advance: the field editor shows typed control characters
// as their pictures instead of letting them move the cursor.
void write_glyphs(std::string_view s);
// write_text, then a carriage return and line feed.
void write_line(std::string_view s = {});
// Decimal, without leading blanks or zeros.
void write_number(long n);

// --- The keyboard (keys.cpp) ---

// Waits for a key and returns one character code; a special key gives 0,
// then its scan code on the next call.  The screen is brought up to date
// first.  Without a keyboard (no terminal, or not in screen mode) and with
// no key queued it returns ESC (1Bh) at once, so that nothing waits forever
// for a key that cannot come.
std::uint8_t read_char();
// True when a key (or the second half of a special key) is waiting.  Never
// blocks.
bool key_pressed();
// Waits until a key is waiting or timeout_ms milliseconds have passed,
// giving the processor away meanwhile (the screen is brought up to date
// first); returns key_pressed().  Without a terminal it just sleeps.
bool wait_for_key(int timeout_ms);
// Waits ms milliseconds, with the screen brought up to date first.
void delay(unsigned ms);

// Queues key codes as read_char will deliver them (a special key is given as
// 0 followed by its scan code) before any typed key; tests use it as their
// keyboard.
void feed_keys(std::string_view codes);
// Drops every queued key (tests start from an empty keyboard).
void clear_keys();
// Queues what the terminal holds now, without waiting, and says whether ESC
// is among the queued keys (as a key of its own, not the second half of a
// special key).  For a wait that cannot take keys one at a time but must
// still notice the operator's ESC; the keys stay queued for read_char.
bool escape_queued();
