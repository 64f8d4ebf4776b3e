// The key stream of edit_field, checked against a plain model of the
// editing rules: cells 1..W, cursor index P, insert mode.
#include <string>
#include <string_view>

#include "console/console.h"
#include "console/field_editor.h"
#include "fuzz_targets.h"
#include "fuzz_world.h"

namespace {

// Bytes the editor can take as text. 0x08 passes here too, but the key loop tests for it first, so
// that matters just for the first byte of the entry.
bool accepted(std::uint8_t c) { return c != 0x00 && c != 0x0D && c != 0x1B && c != 0xFF; }

// What the edit must give: the cells' text on Enter, the entry value on
// ESC (and when the keys run out, the console answers ESC), both without
// trailing blanks.
std::string expected_result(std::string_view entry, int width, std::string_view keys) {
    std::string cells(static_cast<std::size_t>(width), ' ');  // cell i is cells[i - 1]
    // Only the first byte decides: if it is refused, the field starts blank, and if not, the entry
    // is copied whatever follows. With width 3, "abcde" fills the cells with "abc".
    if (!entry.empty() && accepted(static_cast<std::uint8_t>(entry[0])))
        cells.replace(0, std::min<std::size_t>(entry.size(), cells.size()),
                      entry.substr(0, cells.size()));
    // The cell after the last text, but at most W. With width 5, "ab" gives 3, while the full
    // "abcde" gives 5, on the last character rather than past it.
    auto end_position = [&] {
        int p = width;
        while (p > 1 && cells[static_cast<std::size_t>(p - 2)] == ' ') --p;
        return p;
    };
    // The blank added at the end keeps the string at W characters, which the index arithmetic and
    // cells.back() rely on.
    auto close_up = [&](int from) {
        cells.erase(static_cast<std::size_t>(from - 1), 1);
        cells += ' ';
    };
    auto trimmed = [](std::string s) {
        s.erase(s.find_last_not_of(' ') + 1);
        return s;
    };
    int p = end_position();
    bool first = true;
    std::size_t i = 0;
    // Running out of keys gives ESC, which ends the loop even after a lone 0x00: that ESC is taken
    // as an unknown second byte, and the next call gives another.
    auto next = [&]() -> std::uint8_t {
        return i < keys.size() ? static_cast<std::uint8_t>(keys[i++]) : 0x1B;
    };
    for (;; first = false) {
        std::uint8_t k = next();
        if (k == 0x08) {
            // Backspace as the very first key blanks the whole field. Any other first key, even
            // one without effect, ends that chance.
            if (first) {
                cells.assign(cells.size(), ' ');
                p = 1;
            } else if (p > 1) {
                --p;
                close_up(p);
            }
        } else if (k == 0x1B) {
            // The entry comes back whole here, not cut to the width as the cells are.
            return trimmed(std::string(entry));
        } else if (k == 0x0D) {
            return trimmed(cells);
        } else if (k == 0x00) {
            switch (next()) {
            case 0x4B: if (p > 1) --p; break;
            case 0x4D: if (p < width) ++p; break;
            case 0x47: p = 1; break;
            case 0x4F: p = end_position(); break;
            case 0x53: if (p <= width) close_up(p); break;
            default: break;
            }
        } else if (accepted(k)) {
            // A character needs a blank last cell to be pushed out. With width 3 and "ab", typing
            // x at cell 1 gives "xab" and P 2; the next character is refused. Typing into cell W
            // moves P to W + 1, so the edits at P test for p <= width.
            if (p <= width && cells.back() == ' ') {
                cells.insert(static_cast<std::size_t>(p - 1), 1, static_cast<char>(k));
                cells.pop_back();
                ++p;
            }
        }
    }
}

}  // namespace

void fuzz_field_editor(const std::uint8_t* data, std::size_t size) {
    fuzz_world::enter_link();
    std::string_view in(reinterpret_cast<const char*>(data), size);
    auto byte = [&](std::size_t i) -> std::uint8_t {
        return i < in.size() ? static_cast<std::uint8_t>(in[i]) : 0;
    };
    // The model needs at least one cell, since cells.back() has no meaning on an empty string.
    int width = byte(0) == 0 ? 1 : byte(0);
    int column = 1 + byte(1) % screen_columns, row = 1 + byte(2) % screen_rows;
    std::size_t default_length = byte(3);
    std::string_view rest = in.size() > 4 ? in.substr(4) : std::string_view();
    std::string_view entry = rest.substr(0, std::min(default_length, rest.size()));
    std::string_view keys = rest.substr(entry.size());

    set_window(1, 1, screen_columns, screen_rows);
    set_attribute(0x1B);
    goto_xy(column, row);
    Text text(entry);
    feed_keys(keys);
    edit_field(text, static_cast<std::uint8_t>(width), text);

    // The model gets the entry by way of Text, so both sides start from the same value.
    fuzz_check(text == expected_result(Text(entry).view(), width, keys),
               "the edited text differs from what the keys make");
    fuzz_check(where_x() == column && where_y() == row, "the cursor did not return to the field");
    // Enter or ESC can end the edit with keys left over, which must not reach the next input.
    clear_keys();
}
