// Key reading for screens that dispatch on keys, and the one-line field
// editor.
#include "console/field_editor.h"

#include <algorithm>
#include <string_view>

#include "console/console.h"
#include "console/scan_codes.h"

namespace {

// Every code but NUL, Enter, ESC and FFh goes into a field.
bool accepted(std::uint8_t c) { return c != 0x00 && c != 0x0D && c != 0x1B && c != 0xFF; }

// The field being edited: cells 1..width (index 0 unused), its place on the
// screen and the cursor index P.
struct field {
    char cells[257];
    int width;
    int x0, y0;
    int p;

    char& cell(int i) { return cells[i]; }
    std::string_view text() const { return {cells + 1, static_cast<std::size_t>(width)}; }
    void draw() {
        goto_xy(x0, y0);
        write_glyphs(text());
    }
    void place_cursor() { goto_xy(x0 + p - 1, y0); }
    // After the last non-blank character, but at most on cell width.
    int end_position() {
        int i = width;
        while (i > 1 && cell(i - 1) == ' ') --i;
        return i;
    }
    bool full() { return cell(width) != ' '; }
    // Cells after `from` move one to the left; the last cell becomes blank.
    void close_up(int from) {
        for (int i = from; i < width; ++i) cell(i) = cell(i + 1);
        cell(width) = ' ';
    }
    void insert(char c) {
        for (int i = width; i > p; --i) cell(i) = cell(i - 1);
        cell(p) = c;
    }
};

void special_key(field& f, std::uint8_t scan_code) {
    switch (scan_code) {
    case scan_left:
        if (f.p > 1) --f.p;
        break;
    case scan_right:
        if (f.p < f.width) ++f.p;
        break;
    case scan_home:
        f.p = 1;
        break;
    case scan_end:
        f.p = f.end_position();
        break;
    case scan_delete:
        if (f.p <= f.width) {
            f.close_up(f.p);
            f.draw();
        }
        break;
    default:
        break;
    }
    f.place_cursor();
}

void backspace(field& f, bool first_key) {
    if (first_key) {
        for (int i = 1; i <= f.width; ++i) f.cell(i) = ' ';
        f.draw();
        f.p = 1;
        f.place_cursor();
    } else if (f.p > 1) {
        --f.p;
        f.close_up(f.p);
        f.draw();
        f.place_cursor();
    }
}

void type_character(field& f, std::uint8_t k) {
    if (f.p > f.width || f.full()) return;
    f.insert(static_cast<char>(k));
    f.draw();
    ++f.p;
    f.place_cursor();
}

}  // namespace

std::uint16_t read_key() {
    std::uint8_t c = read_char();
    if (c == 0) return static_cast<std::uint16_t>(256 + read_char());
    return c;
}

void edit_field(Text& text, std::uint8_t width, const Text& default_text) {
    Text entry = text;
    field f;
    f.width = width;
    f.x0 = where_x();
    f.y0 = where_y();
    std::size_t initial = 0;
    if (!default_text.empty() && accepted(default_text[0]))
        initial = std::min<std::size_t>(default_text.length(), width);
    for (int i = 1; i <= f.width; ++i)
        f.cell(i) = static_cast<std::size_t>(i) <= initial ? default_text.data()[i - 1] : ' ';
    f.draw();
    f.p = f.end_position();
    f.place_cursor();

    Text result;
    bool first_key = true;
    for (bool editing = true; editing; first_key = false) {
        std::uint8_t k = read_char();
        if (k == 0x08) {
            backspace(f, first_key);
        } else if (k == 0x1B) {
            result = entry;
            editing = false;
        } else if (k == 0x0D) {
            result = f.text();
            editing = false;
        } else if (k == 0x00) {
            special_key(f, read_char());
        } else if (accepted(k)) {
            type_character(f, k);
        }
    }
    result.trim_trailing_spaces();
    text = result;
    goto_xy(f.x0, f.y0);
}
