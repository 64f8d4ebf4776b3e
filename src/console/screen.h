// The model of the PC text screen: cells, the current window, the cursor and
// the current attribute.
//
// Cells hold one CP437 byte and one attribute byte; writing is confined to
// the current text window; the cursor is kept in window coordinates counted
// from 1.  The model knows nothing of terminals or standard output: the text
// output (console.h) writes through it, the terminal renderer reads it, and
// tests read it directly.
#pragma once

#include <cstdint>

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
    // Set by every write to cells; the renderer compares the cells with the
    // terminal only when it is set, and clears it.
    bool cells_written = true;
};

// The model of the screen.
extern text_screen screen;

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

// Scrolls the rectangle (screen coordinates) up one row and blanks its bottom
// row in fill_attribute, as the video BIOS does; cursor, window and
// attribute stay as they are.
void scroll_rectangle_up(int left, int top, int right, int bottom,
                         std::uint8_t fill_attribute);

// Stores c at the cursor in the current attribute and advances the cursor,
// continuing on the next row and scrolling the window one row at its bottom.
void store_char(std::uint8_t c);
// The model's part of a byte of text output: 08h left unless at the window's
// left edge, 0Ah down one row (scrolling at the bottom), 0Dh to column 1;
// every other byte is stored as store_char does.  The bell is the caller's:
// it is never stored.
void put_char(std::uint8_t c);

// What the model has done since the program started: characters stored in
// cells and scrolls of the current window.  Show-and-send reads them to keep
// its tag column in step with the lines it shows.
struct console_output_counts {
    unsigned long stored = 0;
    unsigned long scrolls = 0;
};
extern console_output_counts output_counts;
