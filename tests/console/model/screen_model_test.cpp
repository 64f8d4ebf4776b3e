// The screen model on its own: window, cursor, attribute, clearing.  This
// test links the model alone, without the terminal or curses.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "console/screen.h"

namespace {

class ScreenModelTest : public ::testing::Test {
protected:
    void SetUp() override { screen = text_screen{}; }
    void TearDown() override { screen = text_screen{}; }
};

std::string row_text(int row, int from, int to) {
    std::string s;
    for (int c = from; c <= to; ++c) s += static_cast<char>(screen.cells[row - 1][c - 1].ch);
    return s;
}

std::uint8_t attr_at(int column, int row) { return screen.cells[row - 1][column - 1].attr; }

// The bytes as text output gives them to the model.
void put_text(std::string_view s) {
    for (char c : s) put_char(static_cast<std::uint8_t>(c));
}

TEST_F(ScreenModelTest, WindowsOutsideTheScreenOrEmptyAreIgnored) {
    set_window(3, 4, 71, 18);
    goto_xy(5, 6);
    for (auto r : {std::array{0, 1, 10, 10}, {1, 0, 10, 10}, {1, 1, 81, 10}, {1, 1, 10, 26},
                   {10, 1, 9, 10}, {1, 10, 10, 9}}) {
        set_window(r[0], r[1], r[2], r[3]);
        EXPECT_EQ(screen.window_left, 3);
        EXPECT_EQ(screen.window_bottom, 18);
        EXPECT_EQ(where_x(), 5) << "an ignored window leaves the cursor";
    }
    set_window(10, 10, 10, 10);  // one cell is a window
    EXPECT_EQ(screen.window_left, 10);
    EXPECT_EQ(where_x(), 1);
    EXPECT_EQ(where_y(), 1);
}

TEST_F(ScreenModelTest, CursorMovesOnlyInsideTheWindow) {
    set_window(3, 4, 71, 18);
    goto_xy(69, 15);
    EXPECT_EQ(where_x(), 69);
    EXPECT_EQ(where_y(), 15);
    for (auto p : {std::pair{70, 1}, {1, 16}, {0, 3}, {3, 0}}) {
        goto_xy(p.first, p.second);
        EXPECT_EQ(where_x(), 69);
        EXPECT_EQ(where_y(), 15);
    }
}

TEST_F(ScreenModelTest, ForegroundAndBackgroundRules) {
    struct {
        std::uint8_t start, fg, bg, expected;
    } cases[] = {
        {0x07, 15, 1, 0x1F},  // white on blue
        {0x8F, 14, 1, 0x1E},  // blink dropped by set_foreground
        {0x07, 20, 0, 0x84},  // a colour above 15: low four bits plus blink
        {0x1E, 14, 9, 0x1E},  // background keeps three bits
    };
    for (auto& c : cases) {
        set_attribute(c.start);
        set_foreground(c.fg);
        set_background(c.bg);
        EXPECT_EQ(screen.attribute, c.expected) << int(c.start) << " " << int(c.fg);
    }
    set_attribute(0x8F);
    set_background(3);
    EXPECT_EQ(screen.attribute, 0xBF) << "set_background keeps blink and foreground";
}

TEST_F(ScreenModelTest, ClearingWindowAndRow) {
    set_window(2, 2, 6, 4);
    set_attribute(0x71);
    put_text("abcdeABCDE");
    clear_window();
    EXPECT_EQ(row_text(2, 2, 6), "     ");
    EXPECT_EQ(attr_at(6, 4), 0x71);
    EXPECT_EQ(where_x(), 1);
    EXPECT_EQ(where_y(), 1);
    EXPECT_EQ(attr_at(7, 2), 0x07);
    put_text("vwxyz");
    goto_xy(3, 1);
    set_attribute(0x4E);
    clear_to_end_of_row();
    EXPECT_EQ(row_text(2, 2, 7), "vw    ");
    EXPECT_EQ(attr_at(6, 2), 0x4E);
    EXPECT_EQ(attr_at(7, 2), 0x07);
    EXPECT_EQ(where_x(), 3);
}

}  // namespace
