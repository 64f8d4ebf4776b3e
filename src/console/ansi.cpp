// The ANSI interpreter: a three-state recogniser (the table below) and one
// short function per command family.
#include "console/ansi.h"

#include <algorithm>
#include <string_view>

#include "console/console.h"

namespace {

// Turns a byte stream into console operations. Each byte passes through ansi_step, which runs the
// function for the recogniser's current state and returns an action; ansi_write then carries that
// action out. The recogniser holds its state between calls, so a sequence may arrive split over
// several writes. A finished command reads its numbers by consuming the parameter text from the
// front.
ansi_recogniser interpreter;
// Restoring leaves set true, so one save serves repeated restores; a restore before the first save
// does nothing.
struct saved_position {
    bool set = false;
    std::uint8_t column = 0, row = 0;
} saved;

// --- the recogniser: one function per state --------------------------------

bool is_final_letter(std::uint8_t c) {
    // Adding a letter here needs a case in carry_out too, or it falls through to move_cursor and
    // acts like H.
    return std::string_view("ABCDHfJKmsu").find(static_cast<char>(c)) != std::string_view::npos;
}

ansi_action step_normal(ansi_recogniser& r, std::uint8_t c) {
    switch (c) {
    case 0x1B:
        r.state = ansi_state::escape;
        return ansi_action::none;
    case 0x09:
        return ansi_action::tab;
    case 0x0C:
        return ansi_action::form_feed;
    case 0x07:
        return ansi_action::none;  // no sound
    default:
        return ansi_action::show;
    }
}

ansi_action step_escape(ansi_recogniser& r, std::uint8_t c) {
    if (c == '[') {
        r.params.clear();
        r.state = ansi_state::parameters;
    } else {
        // This covers a second ESC as well: after ESC ESC [ the bracket is shown as text.
        r.state = ansi_state::normal;  // the character is dropped
    }
    return ansi_action::none;
}

ansi_action step_parameters(ansi_recogniser& r, std::uint8_t c) {
    if ((c >= '0' && c <= '9') || c == ';') {
        r.params += static_cast<char>(c);  // past 255 characters it is lost
        return ansi_action::none;
    }
    r.state = ansi_state::normal;
    if (is_final_letter(c)) return ansi_action::command;
    r.params.clear();  // anything else, ESC included, ends the sequence unheard
    return ansi_action::none;
}

using state_step = ansi_action (*)(ansi_recogniser&, std::uint8_t);
// Indexed by the numeric value of ansi_state, so the order must match the enum.
constexpr state_step steps[] = {step_normal, step_escape, step_parameters};

// --- the commands -------------------------------------------------------------

// A count parameter: 0 (or none) counts as 1.
int count_parameter(Text& params) {
    int n = next_parameter(params);
    return n == 0 ? 1 : n;
}

void move_cursor(std::uint8_t final, Text& params) {
    int x = where_x(), y = where_y();
    switch (final) {
    case 'A': goto_xy(x, std::max(y - count_parameter(params), 1)); break;
    case 'B': goto_xy(x, std::min(y + count_parameter(params), screen_rows)); break;
    case 'C': goto_xy(std::min(x + count_parameter(params), screen_columns), y); break;
    case 'D': goto_xy(std::max(x - count_parameter(params), 1), y); break;
    default: {  // H and f: row first, then column
        // Each call consumes a parameter, so row must be read before column: "5;10" goes to row 5,
        // column 10.
        int row = std::min(count_parameter(params), screen_rows);
        int column = std::min(count_parameter(params), screen_columns);
        goto_xy(column, row);
    }
    }
}

// The PC colour numbers of the ANSI colours 0-7.
constexpr std::uint8_t pc_colour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Returns attribute a changed by one code; an unknown code leaves it alone.
std::uint8_t rendition(std::uint8_t a, int v) {
    if (v == 0) return 0x07;
    if (v == 1) return a | 0x08;
    if (v == 5) return a | 0x80;
    if (v == 7) {
        a &= 0xF7;
        // Swaps foreground and background, keeping blink; intensity was cleared above. 1Eh becomes
        // 61h.
        return static_cast<std::uint8_t>((a & 0x88) | ((a & 0x07) << 4) | ((a >> 4) & 0x07));
    }
    if (v >= 30 && v <= 37) return static_cast<std::uint8_t>((a & 0xF8) | pc_colour[v - 30]);
    if (v >= 40 && v <= 47) return static_cast<std::uint8_t>((a & 0x8F) | (pc_colour[v - 40] << 4));
    return a;
}

void set_rendition(Text& params) {
    // Without this the loop would not run, and ESC [ m would not reset to 07h. Codes build on each
    // other: from 07h, "1;31" gives 0Fh, then 0Ch.
    if (params.empty()) params = "0";
    while (!params.empty()) set_attribute(rendition(screen.attribute, next_parameter(params)));
}

void carry_out(std::uint8_t final, Text& params) {
    switch (final) {
    case 'J': clear_window(); break;
    case 'K': clear_to_end_of_row(); break;
    case 'm': set_rendition(params); break;
    case 's':
        saved = {true, static_cast<std::uint8_t>(where_x()), static_cast<std::uint8_t>(where_y())};
        break;
    case 'u':
        if (saved.set) goto_xy(saved.column, saved.row);
        break;
    default: move_cursor(final, params); break;
    }
    params.clear();
}

// Stops are columns 8, 16, 24 and so on; from a stop the cursor moves to the next one.
void tab() { goto_xy((where_x() / 8 + 1) * 8, where_y()); }

}  // namespace

// Touches only r, so a caller with its own recogniser leaves the screen and the interpreter
// undisturbed.
ansi_action ansi_step(ansi_recogniser& r, std::uint8_t c) {
    return steps[static_cast<int>(r.state)](r, c);
}

void ansi_write(std::uint8_t c) {
    switch (ansi_step(interpreter, c)) {
    case ansi_action::show: write_char(c); break;
    case ansi_action::tab: tab(); break;
    case ansi_action::form_feed: clear_window(); break;
    case ansi_action::command: carry_out(c, interpreter.params); break;
    case ansi_action::none: break;
    }
}

std::int16_t next_parameter(Text& params) {
    std::size_t end = params.find(';');
    std::size_t digits = end == Text::npos ? params.length() : end;
    int value = 0;
    // Clamping at every digit keeps the int from overflowing on long input. An empty parameter
    // gives 0.
    for (std::size_t i = 0; i < digits; ++i) value = std::min(value * 10 + (params[i] - '0'), 32767);
    if (end == Text::npos) {
        params.clear();
    } else {
        params.erase(0, end + 1);
    }
    return static_cast<std::int16_t>(value);
}

void reset_ansi() {
    interpreter = {};
    saved = {};
}
