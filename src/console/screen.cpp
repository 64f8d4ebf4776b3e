// The PC text screen model.
#include "console/screen.h"

#include <cstring>

// Writes text into an in-memory grid of character and attribute cells. Bytes enter through
// put_char, which handles backspace, line feed and carriage return itself and passes the rest to
// store_char; that wraps at the right edge and shares line_feed's scrolling. All functions work on
// the one global screen, so set_window and the attribute setters affect whatever is written next.
text_screen screen;
console_output_counts output_counts;

namespace {

// Takes screen coordinates from 1 and checks no bounds. Even a read through it sets cells_written,
// which costs the renderer one needless comparison at worst.
screen_cell& cell_at(int column, int row) {
    screen.cells_written = true;
    return screen.cells[row - 1][column - 1];
}

int window_width() { return screen.window_right - screen.window_left + 1; }
int window_height() { return screen.window_bottom - screen.window_top + 1; }

void blank_cells(int left, int right, int row, std::uint8_t attribute) {
    for (int column = left; column <= right; ++column) cell_at(column, row) = {' ', attribute};
}

// Moves down one row; from the window's bottom row the window scrolls.
void line_feed() {
    if (screen.cursor_y < window_height()) {
        ++screen.cursor_y;
        return;
    }
    // cursor_y stays on the bottom row, since the text moved instead.
    scroll_rectangle_up(screen.window_left, screen.window_top, screen.window_right,
                        screen.window_bottom, screen.attribute);
    ++output_counts.scrolls;
}

}  // namespace

void set_window(int left, int top, int right, int bottom) {
    if (left < 1 || top < 1 || right > screen_columns || bottom > screen_rows) return;
    if (left > right || top > bottom) return;
    screen.window_left = left;
    screen.window_top = top;
    screen.window_right = right;
    screen.window_bottom = bottom;
    screen.cursor_x = 1;
    screen.cursor_y = 1;
}

void goto_xy(int column, int row) {
    if (column < 1 || row < 1 || column > window_width() || row > window_height()) return;
    screen.cursor_x = column;
    screen.cursor_y = row;
}

int where_x() { return screen.cursor_x; }
int where_y() { return screen.cursor_y; }

void set_foreground(std::uint8_t colour) {
    if (colour > 15) colour = (colour & 0x0F) | 0x80;
    // The mask drops the old blink bit, so a colour up to 15 stops blinking. With attribute 1Fh,
    // colour 20 becomes 84h and gives 94h.
    screen.attribute = static_cast<std::uint8_t>((screen.attribute & 0x70) | colour);
}

void set_background(std::uint8_t colour) {
    screen.attribute = static_cast<std::uint8_t>((screen.attribute & 0x8F) | ((colour & 7) << 4));
}

void set_attribute(std::uint8_t attribute) { screen.attribute = attribute; }

void clear_window() {
    for (int row = screen.window_top; row <= screen.window_bottom; ++row)
        blank_cells(screen.window_left, screen.window_right, row, screen.attribute);
    screen.cursor_x = 1;
    screen.cursor_y = 1;
}

void clear_to_end_of_row() {
    // Both values count from 1, hence the -1: left edge 3 with cursor 1 is column 3.
    blank_cells(screen.window_left + screen.cursor_x - 1, screen.window_right,
                screen.window_top + screen.cursor_y - 1, screen.attribute);
}

void scroll_rectangle_up(int left, int top, int right, int bottom, std::uint8_t fill_attribute) {
    // Going top down copies each row before it is overwritten; a one-row rectangle is only
    // blanked.
    for (int row = top; row < bottom; ++row)
        std::memcpy(&cell_at(left, row), &cell_at(left, row + 1),
                    sizeof(screen_cell) * static_cast<std::size_t>(right - left + 1));
    blank_cells(left, right, bottom, fill_attribute);
}

void store_char(std::uint8_t c) {
    cell_at(screen.window_left + screen.cursor_x - 1, screen.window_top + screen.cursor_y - 1) =
        {c, screen.attribute};
    ++output_counts.stored;
    // Wrapping happens at once, so filling the window's last cell already scrolls it.
    if (++screen.cursor_x > window_width()) {
        screen.cursor_x = 1;
        line_feed();
    }
}

void put_char(std::uint8_t c) {
    switch (c) {
    case 0x08:
        if (screen.cursor_x > 1) --screen.cursor_x;
        return;
    case 0x0A:
        line_feed();
        return;
    case 0x0D:
        screen.cursor_x = 1;
        return;
    default:
        store_char(c);
    }
}
