// The configuration editor: nine settings of the block in a box, changed in
// memory while the user steps through them, saved into the executable on Y.
#include "config/config_editor.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "config/settings_file.h"
#include "console/console.h"
#include "console/field_editor.h"
#include "console/link_screen.h"
#include "console/scan_codes.h"
#include "console/terminal.h"
#include "platform/config_block.h"
#include "platform/cp437.h"
#include "platform/settings.h"

namespace {

// Attribute bytes of the editor.
constexpr std::uint8_t shade_colour = 0x71;      // blue on light grey
constexpr std::uint8_t emphasis_colour = 0x74;   // red on light grey
constexpr std::uint8_t plain_colour = 0x70;      // black on light grey
constexpr std::uint8_t box_colour = 0x7F;        // white on light grey
constexpr std::uint8_t value_colour = 0x1E;      // yellow on blue
constexpr std::uint8_t name_edit_colour = 0x1F;  // white on blue
constexpr std::uint8_t bar_colour = 0x2E;        // yellow on green
constexpr std::uint8_t closing_colour = 0x07;    // light grey on black

constexpr int label_column = 6;
constexpr int value_column = 25;
constexpr int widest_value_end = 31;  // " 255ms " from column 25
constexpr int bar_left = 5;
constexpr int bar_right = 23;
constexpr int first_item_row = 4;  // item n stands on row n + 3
constexpr int item_count = 9;

constexpr std::uint16_t key_enter = 13;
constexpr std::uint16_t key_escape = 27;
constexpr std::uint16_t key_up = 256 + scan_up;
constexpr std::uint16_t key_down = 256 + scan_down;

enum class item_kind { name, toggle, inverted_toggle, delay };

struct editor_item {
    const char* label;
    const char* help;
    item_kind kind;
    std::uint8_t* field;  // the option byte; the name has none
    std::uint8_t top;     // highest value of a delay; Enter on it gives 0
    const char* unit;     // what follows a delay's number
};

const editor_item items[item_count] = {
    {"Your BBS Name:", "The name of your BBS system", item_kind::name, nullptr, 0, nullptr},
    {"Ansi Stripping:", "Controls if incoming ANSI is stripped", item_kind::toggle,
     &configuration.block.ansi_stripping, 0, nullptr},
    {"TAV Code Sending: ", "Whether or not TAV codes in outgoing text is stripped",
     item_kind::inverted_toggle, &configuration.block.strip_tav_codes, 0, nullptr},
    {"Show BBS Name:", "Controls if the BBS name is displayed in front of incoming text",
     item_kind::toggle, &configuration.block.show_bbs_name, 0, nullptr},
    {"Sending Delay:", "Delay between each character sent to the com port in milliseconds",
     item_kind::delay, &configuration.block.sending_delay, 15, "ms "},
    {"Checking Delay:", "Delay between checking for incoming messages", item_kind::delay,
     &configuration.block.checking_delay, 5, "s "},
    {"Direct Text:", "Whether or not users are allowed to use direct text", item_kind::toggle,
     &configuration.block.direct_text, 0, nullptr},
    {"BBS Commands:", "Whether or not the linked BBS can send Wirebar commands",
     item_kind::toggle, &configuration.block.bbs_commands, 0, nullptr},
    {"Give Time Slices:", "Whether or not time slices should be given to the operating system",
     item_kind::toggle, &configuration.block.give_time_slices, 0, nullptr},
};

const editor_item& item_at(int item) { return items[item - 1]; }
int row_of(int item) { return first_item_row + item - 1; }

// Writes text at (column, row) of the full screen in attribute.
void write_at(int column, int row, std::uint8_t attribute, std::string_view text) {
    goto_xy(column, row);
    set_attribute(attribute);
    write_text(text);
}

// After a delay's number and unit.  In range a delay's cells are its own:
// they keep what they hold, so a trailing blank a longer value left stays in
// the value colour.  A byte above the range (from an executable altered by
// other means) counts up to three digits: a character such a number left
// where an in-range value may stand becomes a blank in the value colour, and
// the cells only such a number reaches are given back to the box.
void blank_after_number(const editor_item& it, int row) {
    int in_range_end = value_column + 1 + static_cast<int>(decimal_text(it.top).length()) +
                       static_cast<int>(std::strlen(it.unit)) - 1;
    for (int column = where_x(); column <= widest_value_end; ++column) {
        bool in_range = column <= in_range_end;
        if (in_range && screen.cells[row - 1][column - 1].ch == ' ') continue;
        goto_xy(column, row);
        set_attribute(in_range ? value_colour : box_colour);
        write_char(' ');
    }
    set_attribute(value_colour);
}

// Every value is drawn with trailing blanks, so a shorter value fully covers
// a longer one drawn before it.
void draw_value(int item) {
    const editor_item& it = item_at(item);
    goto_xy(value_column, row_of(item));
    set_attribute(value_colour);
    switch (it.kind) {
    case item_kind::name: {
        Text name = local_bbs_name();
        write_char(' ');
        write_text(name);
        write_text(std::string(31 - name.length(), ' '));
        break;
    }
    case item_kind::toggle:
        write_text(*it.field != 0 ? " On  " : " Off ");
        break;
    case item_kind::inverted_toggle:
        write_text(*it.field != 0 ? " Off " : " On  ");
        break;
    case item_kind::delay:
        write_char(' ');
        write_number(*it.field);
        write_text(it.unit);
        blank_after_number(it, row_of(item));
        break;
    }
}

// The bar is an attribute change of the cells alone, as the characters under
// it must stay what the labels wrote.
void paint_bar(int item, std::uint8_t attribute) {
    screen_cell* row = screen.cells[row_of(item) - 1];
    for (int column = bar_left; column <= bar_right; ++column) row[column - 1].attr = attribute;
    screen.cells_written = true;
}

// Row 25 names ESC and explains the selected item; the cursor and the
// colour of whoever draws next are left as they were.
void draw_help_line(int item) {
    int x = where_x();
    int y = where_y();
    std::uint8_t attribute = screen.attribute;
    write_at(1, screen_rows, emphasis_colour, " ESC");
    set_attribute(plain_colour);
    write_text(" Exit ");
    write_char(box_vertical);
    write_char(' ');
    write_text(item_at(item).help);
    clear_to_end_of_row();
    goto_xy(x, y);
    set_attribute(attribute);
}

// The name is edited in place over its value, with the cursor visible while
// the user types.
void edit_name() {
    set_attribute(name_edit_colour);
    goto_xy(value_column + 1, row_of(1));
    show_cursor();
    Text name = local_bbs_name();
    edit_field(name, 30, name);
    hide_cursor();
    set_local_bbs_name(name);
}

// The delays test for equality with their top value, so a byte above the
// range counts up through 255 to 0 rather than being clamped.
void change_item(int item) {
    const editor_item& it = item_at(item);
    switch (it.kind) {
    case item_kind::name:
        edit_name();
        break;
    case item_kind::toggle:
    case item_kind::inverted_toggle:
        *it.field = *it.field == 0 ? 1 : 0;
        break;
    case item_kind::delay:
        *it.field = *it.field == it.top ? 0 : static_cast<std::uint8_t>(*it.field + 1);
        break;
    }
    draw_value(item);
}

void draw_title_rows() {
    write_at(1, 1, emphasis_colour, std::string(" ") + program_name_and_version);
    set_attribute(plain_colour);
    write_text(" Configuration ");
    write_text(maker_notice);
    clear_to_end_of_row();
    write_at(1, screen_rows, emphasis_colour, " Help: ");
    set_attribute(plain_colour);
    write_text("Use cursor keys to select a choice.");
    clear_to_end_of_row();
}

}  // namespace

void draw_configuration_screen() {
    set_window(1, 1, screen_columns, screen_rows);
    set_attribute(shade_colour);
    clear_window();
    // Rows 2 to 24 in one run; stopping at column 80 of row 24 keeps the
    // screen from scrolling.
    goto_xy(1, 2);
    write_text(std::string((screen_rows - 2) * screen_columns, static_cast<char>(glyph_light_shade)));
    draw_title_rows();
    draw_shadowed_box(4, 3, 60, 13, 15, 7);
    goto_xy(27, 3);
    set_attribute(box_colour);
    write_char(box_tee_left);  // the frame stops short of the title and goes on after it
    write_text(" Config ");
    write_char(box_tee_right);
    for (int item = 1; item <= item_count; ++item)
        write_at(label_column, row_of(item), plain_colour, item_at(item).label);
    for (int item = 1; item <= item_count; ++item) draw_value(item);
}

void run_selection_loop() {
    hide_cursor();
    int item = 1;
    for (;;) {
        paint_bar(item, bar_colour);
        draw_help_line(item);
        std::uint16_t key = read_key();
        if (key == key_escape) return;
        if (key == key_up) {
            paint_bar(item, plain_colour);
            if (item > 1) --item;
        } else if (key == key_down) {
            paint_bar(item, plain_colour);
            if (item < item_count) ++item;
        } else if (key == key_enter) {
            change_item(item);
        }
    }
}

bool ask_to_save() {
    draw_shadowed_box(22, 6, 42, 8, 15, 1);
    write_at(23, 7, name_edit_colour, "Save Changes (Y/N)");
    show_cursor();
    for (;;) {
        // Without a terminal no answer can ever come; N keeps the file as it
        // is instead of waiting forever.
        if (!key_pressed() && !terminal_shows_screen()) return false;
        // Special keys are whole keys here: their scan codes are not letters
        // the user typed, so they can never answer the prompt.
        std::uint16_t key = read_key();
        if (key == 'Y' || key == 'y') return true;
        if (key == 'N' || key == 'n') return false;
    }
}

void run_configuration_editor() {
    begin_screen_mode();
    draw_configuration_screen();
    run_selection_loop();
    bool save = ask_to_save();
    set_attribute(closing_colour);
    clear_window();
    if (save) save_configuration();
    std::string closing = std::string(program_name_and_version) + " Configuration ended.";
    write_line(closing);
    print_after_screen_mode(closing);
    end_screen_mode();
}
