// The text console: an 80 x 25 PC text screen and its keyboard.
//
// Every screen of Wirebar is drawn on a model of the PC text screen: cells of
// one CP437 byte and one attribute byte, a current text window to which
// writing is confined, a cursor in window coordinates counted from 1, and a
// current attribute.  Tests read the model directly.  The terminal renderer
// mirrors the model to the host terminal once screen mode has begun; before
// that (line mode) text output goes to standard output as plain lines.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/text.h"

inline constexpr int screen_columns = 80;
inline constexpr int screen_rows = 25;

struct screen_cell {
    std::uint8_t ch = ' ';
    std::uint8_t attr = 0x07;
};

struct text_screen {
    screen_cell cells[screen_rows][screen_columns];  // [row - 1][column - 1]
    int window_left = 1, window_top = 1, window_right = 80, window_bottom = 25;
    int cursor_x = 1, cursor_y = 1;  // window coordinates
    std::uint8_t attribute = 0x07;   // current text attribute
    bool cursor_shown = true;        // hardware cursor visible (hide_cursor)
};

// The model of the screen.
extern text_screen screen;
// The video mode found at start-up (3, colour text; never changed).
extern std::uint8_t video_mode;

// Makes the rectangle (screen coordinates) the current window and puts the
// cursor at its (1, 1); an empty rectangle or one that leaves the screen is
// ignored.
void set_window(int left, int top, int right, int bottom);
// Moves the cursor (window coordinates); a target outside the window is
// ignored.
void goto_xy(int column, int row);
int where_x();
int where_y();

// attribute := (attribute & 70h) | colour; a colour above 15 gives
// (colour & 0Fh) | 80h.
void set_foreground(std::uint8_t colour);
// attribute := (attribute & 8Fh) | ((colour & 7) << 4).
void set_background(std::uint8_t colour);
void set_attribute(std::uint8_t attribute);

// Blanks every cell of the window in the current attribute; cursor to (1, 1).
void clear_window();
// Blanks from the cursor to the window's right edge.
void clear_to_end_of_row();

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

// What the text output has done since the program started: characters
// stored in cells and scrolls of the current window.  Show-and-send reads
// them to keep its tag column in step with the lines it shows.
struct console_output_counts {
    unsigned long stored = 0;
    unsigned long scrolls = 0;
};
extern console_output_counts output_counts;

// Scrolls the rectangle (screen coordinates) up one row and blanks its bottom
// row in fill_attribute, as the video BIOS does; cursor, window and
// attribute stay as they are.
void scroll_rectangle_up(int left, int top, int right, int bottom,
                         std::uint8_t fill_attribute);

// From now on a failed write to standard output is ignored instead of
// raising run-time error 101.  The fatal error report calls it before it
// prints, so a broken standard output cannot make the report loop.  (The
// check also stops by itself after its first failure.)
void end_output_check();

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
// 0 followed by its scan code).  The terminal renderer queues typed keys
// through it; tests use it as their keyboard.
void feed_keys(std::string_view codes);
// Drops every queued key (tests start from an empty keyboard).
void clear_keys();
