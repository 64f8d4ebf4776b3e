// The link screen, the message window with its tagged lines, and the screen
// services other screens share (shadowed boxes, save and restore, cursor).
#include "console/link_screen.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "console/ansi.h"
#include "console/console.h"
#include "console/line_output.h"
#include "console/terminal.h"
#include "platform/config_block.h"
#include "platform/cp437.h"
#include "platform/settings.h"

screen_save_buffer screen_save;

namespace {

constexpr int message_window_rows = message_window_bottom - message_window_top + 1;
// The tag column: the window tags are written in reaches the box frame at
// column 77; the scroll moves columns 73 to 76 only.
constexpr int tag_left = 73, tag_right = 77, tag_scroll_right = 76;

void write_at(int column, int row, std::string_view s) {
    goto_xy(column, row);
    write_text(s);
}

void write_byte_at(int column, int row, std::uint8_t c) {
    goto_xy(column, row);
    write_char(c);
}

// One status line piece: hot-key letter 1Bh, label 1Fh, value 1Eh.
void write_status(int column, int row, char letter, std::string_view label, std::string_view value) {
    goto_xy(column, row);
    set_attribute(0x1B);
    write_char(static_cast<std::uint8_t>(letter));
    set_attribute(0x1F);
    write_text(label);
    set_attribute(0x1E);
    write_text(value);
}

std::string_view on_off(std::uint8_t option) { return option != 0 ? "On " : "Off"; }

// The status fields of the lower box: where each stands and its label, which
// lacks its first letter because the key letter in front completes it.
struct status_field {
    char key;
    int column, row;
    const char* label;
};
constexpr status_field status_fields[] = {
    {'L', 3, 20, ")inked to: "},
    {'A', 3, 21, ")nsi Stripping is: "},
    {'B', 40, 21, ")BS Name Displaying is: "},
    {'S', 3, 22, ")end TAV codes: "},
    {'D', 40, 22, ")irect Text is: "},
};

// The value a field shows for the settings as they are now.
std::string_view status_value(char key) {
    const configuration_block& o = configuration.block;
    switch (key) {
        case 'L': return link_name.view();
        case 'A': return on_off(o.ansi_stripping);
        case 'B': return on_off(o.show_bbs_name);
        case 'S': return o.strip_tav_codes == 0 ? "On " : "Off ";
        case 'D': return on_off(o.direct_text);
        default: return {};
    }
}

void draw_title_row() {
    set_attribute(0x74);
    goto_xy(1, 1);
    clear_to_end_of_row();
    goto_xy(11, 1);
    write_text(program_name_and_version);
    write_text(" ");
    write_text(maker_notice);
    write_line();
}

void draw_upper_box() {
    draw_shadowed_box(2, 3, 77, 19, 15, 1);
    goto_xy(5, 3);
    write_text(" Com Port: ");
    write_number(com_port);
    write_text(" ");
    goto_xy(60, 3);
    write_text(" Node: ");
    write_number(own_node);
    write_text(" ");
    write_byte_at(72, 3, box_tee_down);
    for (int row = 4; row <= 18; ++row) write_byte_at(72, row, box_vertical);
}

void draw_lower_box() {
    draw_shadowed_box(2, 19, 77, 23, 15, 1);
    write_byte_at(2, 19, box_tee_right);
    write_byte_at(72, 19, box_tee_up);
    write_byte_at(77, 19, box_tee_left);
    for (const status_field& f : status_fields) draw_status_field(f.key);
}

void frame_row(int left, int right, int row, std::uint8_t first, std::uint8_t last) {
    goto_xy(left, row);
    write_char(first);
    for (int column = left + 1; column < right; ++column) write_char(box_horizontal);
    write_char(last);
}

// Shadows darken a cell's attribute and keep its character.
void shadow_cell(int column, int row) {
    if (column < 1 || column > screen_columns || row < 1 || row > screen_rows) return;
    screen.cells[row - 1][column - 1].attr = 0x08;
    screen.cells_written = true;
}

// --- tagged lines ----------------------------------------------------------

// Where a shown line stands, in message window rows that follow the scrolls
// the line causes: the row it started on and the rows it wrote to.
struct line_extent {
    int start_row;
    std::uint32_t written = 0;  // bit r: window row r holds part of the line

    void mark(int row) {
        if (row >= 1 && row <= message_window_rows) written |= 1u << row;
    }
    bool holds(int row) const {
        return row >= 1 && row <= message_window_rows && ((written >> row) & 1u) != 0;
    }
    // The window scrolled up one row: so did every row of the line.
    void scroll() {
        --start_row;
        written = (written >> 1) & ~1u;
    }
    // The next line starts on the row below the start of this one, unless
    // this line wrote there (continued, or with line feeds of its own): then
    // on the first row below the start that it left free, so that no line
    // overwrites another.  Rows a cursor movement skipped stay the next
    // lines' rows.
    int next_row() const {
        int row = std::max(start_row, 0) + 1;
        while (holds(row)) ++row;
        return row;
    }
};

void scroll_message_rows() {
    scroll_rectangle_up(message_window_left, message_window_top, message_window_right,
                        message_window_bottom, 0x0F);
    scroll_rectangle_up(tag_left, message_window_top, tag_scroll_right, message_window_bottom,
                        0x1F);
}

// Feeds one character to the interpreter.  When the console scrolls the
// message window (a continued line, a line feed of the line's own) the tag
// column scrolls with it, so every tag stays beside its line.  A line feed
// of the line's own makes the row it reaches part of the line.
void show_char(std::uint8_t c, line_extent& extent, bool own) {
    int row = where_y();
    console_output_counts before = output_counts;
    ansi_write(c);
    if (output_counts.stored != before.stored) extent.mark(row);
    for (auto i = before.scrolls; i < output_counts.scrolls; ++i) {
        scroll_rectangle_up(tag_left, message_window_top, tag_scroll_right, message_window_bottom,
                            0x1F);
        extent.scroll();
    }
    if (own && c == 0x0A) extent.mark(where_y());
}

void write_tag(std::string_view tag, int row) {
    if (row < 1) return;  // the line's own line feeds scrolled its start away
    set_window(tag_left, message_window_top, tag_right, message_window_bottom);
    goto_xy(1, row);
    set_background(1);
    set_foreground(14);
    write_text(tag);
}

// The line as the service log shows it: what the interpreter would show,
// without its sequences and line control characters.
std::string shown_text(const Text& line) {
    ansi_recogniser r;
    std::string text;
    for (std::size_t i = 0; i < line.length(); ++i) {
        std::uint8_t c = line[i];
        ansi_action a = ansi_step(r, c);
        if (a == ansi_action::tab) text += ' ';
        if (a != ansi_action::show || c == 0x0D || c == 0x0A || c == 0x08) continue;
        text += static_cast<char>(c);
    }
    return text;
}

// Without a terminal the screen is not seen: each shown line goes to
// standard output as one log line, so the link can run as a service.
void log_line(const Text& line, std::string_view tag) {
    if (!in_screen_mode() || terminal_shows_screen() || console_prints_lines()) return;
    std::string out = glyphs_utf8(tag);
    out += ' ';
    out += glyphs_utf8(shown_text(line));
    out += '\n';
    write_standard_output(out);
}

}  // namespace

void draw_status_field(char key) {
    for (const status_field& f : status_fields)
        if (f.key == key) write_status(f.column, f.row, f.key, f.label, status_value(key));
}

void draw_link_screen() {
    begin_screen_mode();
    set_window(1, 1, screen_columns, screen_rows);
    set_attribute(0x71);
    clear_window();
    write_text(std::string(1920, static_cast<char>(glyph_light_shade)));
    draw_title_row();
    draw_upper_box();
    draw_lower_box();
    set_attribute(0x70);
    write_at(2, 25, "<ESC> Exits Wirebar and disengages the link");
    flush_screen();
}

void use_message_window() {
    set_window(message_window_left, message_window_top, message_window_right,
               message_window_bottom);
}

void show_line(const Text& line, std::string_view tag) {
    std::uint8_t caller_attribute = screen.attribute;
    set_background(0);
    set_foreground(15);
    int x = where_x(), y = where_y();

    line_extent extent{y};
    for (std::size_t i = 0; i < line.length(); ++i) show_char(line[i], extent, true);
    if (y != message_window_rows) {
        show_char('\r', extent, false);
        show_char('\n', extent, false);
    }
    write_tag(tag, extent.start_row);
    use_message_window();

    int next_row = extent.next_row();
    if (next_row > message_window_rows) {
        scroll_message_rows();
        goto_xy(1, message_window_rows);
    } else {
        goto_xy(x, next_row);
    }
    set_attribute(caller_attribute);
    log_line(line, tag);
    flush_screen_if_due();
}

void draw_shadowed_box(int left, int top, int right, int bottom, std::uint8_t fg,
                       std::uint8_t bg) {
    set_foreground(fg);
    set_background(bg);
    set_window(left, top, right, bottom);
    clear_window();
    set_window(1, 1, screen_columns, screen_rows);

    frame_row(left, right, top, box_top_left, box_top_right);
    for (int row = top + 1; row < bottom; ++row) write_byte_at(left, row, box_vertical);
    frame_row(left, right, bottom, box_bottom_left, box_bottom_right);
    for (int row = top + 1; row < bottom; ++row) write_byte_at(right, row, box_vertical);

    for (int column = left + 2; column <= right + 2; ++column) shadow_cell(column, bottom + 1);
    for (int row = top + 2; row <= bottom + 1; ++row) {
        shadow_cell(right + 1, row);
        shadow_cell(right + 2, row);
    }
}

void save_screen(screen_save_buffer& buffer) {
    std::size_t i = 0;
    for (const auto& row : screen.cells)
        for (const screen_cell& cell : row) {
            buffer[i++] = cell.ch;
            buffer[i++] = cell.attr;
        }
}

void restore_screen(const screen_save_buffer& buffer) {
    std::size_t i = 0;
    for (auto& row : screen.cells)
        for (screen_cell& cell : row) {
            cell.ch = buffer[i++];
            cell.attr = buffer[i++];
        }
    screen.cells_written = true;
}

void hide_cursor() { screen.cursor_shown = false; }
void show_cursor() { screen.cursor_shown = true; }
