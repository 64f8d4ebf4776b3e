// The ANSI interpreter on the 69 x 15 message window.
#include <gtest/gtest.h>

#include <string>

#include "console/ansi.h"
#include "console/link_screen.h"
#include "support/console_fixture.h"

namespace {

// Feeds byte sequences to ansi_write one character at a time and checks the cursor, the current
// attribute and the text left in the message window. Interpreter and screen state are global, so
// the fixture resets both before and after each test, and the table test calls SetUp again for
// every row. Cursor positions are relative to the window, while attr_at takes screen coordinates.
// The last test calls next_parameter directly, without the window.
class AnsiTest : public ::testing::Test {
protected:
    void SetUp() override {
        reset_console();
        reset_ansi();
        begin_screen_mode();
        use_message_window();
        set_attribute(0x0F);
        clear_window();
    }
    void TearDown() override {
        reset_ansi();
        reset_console();
    }
    static void feed(std::string_view s) {
        for (char c : s) ansi_write(static_cast<std::uint8_t>(c));
    }
    // The message window's row (window coordinates), trailing blanks cut.
    static std::string window_row(int row) {
        std::string s = row_text(message_window_top + row - 1, message_window_left,
                                 message_window_right);
        // On a blank row find_last_not_of returns npos, and npos + 1 wraps to 0, so the result is
        // the empty string.
        return s.substr(0, s.find_last_not_of(' ') + 1);
    }
};

struct ansi_case {
    const char* what;
    int x, y;                // cursor before
    std::uint8_t attribute;  // attribute before
    std::string input;
    int expect_x, expect_y;
    std::uint8_t expect_attribute;
    std::string expect_row;  // window row expect_y... of the first row written, "" = blank
};

// Colours are given in ANSI order but stored in PC order, with red and blue exchanged: from 0F, 1
// ; 31 ; 44 goes through 0C to 1C. Reverse swaps the two 3-bit colours, drops intensity and keeps
// blink, so 9E becomes E1. An empty parameter counts as 0, which resets to 07. Up and left stop at
// the edge, but down, right and TAB do nothing if they would leave the window: TAB from column 64
// would need column 72, and the window ends at 69.
const ansi_case cases[] = {
    {"ESC and another character: neither shown", 1, 1, 0x0F, "\x1bZab", 3, 1, 0x0F, "ab"},
    {"second ESC ends the sequence and is dropped", 1, 1, 0x0F, "x\x1b[1\x1b[2J", 5, 1, 0x0F,
     "x[2J"},
    {"unrecognised final letter", 4, 2, 0x0F, "\x1b[5X", 4, 2, 0x0F, ""},
    {"ESC [ H", 10, 10, 0x0F, "\x1b[H", 1, 1, 0x0F, ""},
    {"ESC [ 0 ; 0 H", 10, 10, 0x0F, "\x1b[0;0H", 1, 1, 0x0F, ""},
    {"ESC [ 2 ; 5 H", 10, 10, 0x0F, "\x1b[2;5H", 5, 2, 0x0F, ""},
    {"ESC [ 2 ; 5 f", 10, 10, 0x0F, "\x1b[2;5f", 5, 2, 0x0F, ""},
    {"position limited to 25/80, outside the window: stays", 10, 10, 0x0F, "\x1b[30;100H", 10,
     10, 0x0F, ""},
    {"a six-digit parameter is taken as 32767", 10, 10, 0x0F, "\x1b[999999A", 10, 1, 0x0F, ""},
    {"ESC [ 5 A on row 3", 7, 3, 0x0F, "\x1b[5A", 7, 1, 0x0F, ""},
    {"ESC [ A moves one row", 7, 3, 0x0F, "\x1b[A", 7, 2, 0x0F, ""},
    {"ESC [ 20 B on row 3 stays", 7, 3, 0x0F, "\x1b[20B", 7, 3, 0x0F, ""},
    {"ESC [ 2 B", 7, 3, 0x0F, "\x1b[2B", 7, 5, 0x0F, ""},
    {"ESC [ 75 C from column 10 stays", 10, 3, 0x0F, "\x1b[75C", 10, 3, 0x0F, ""},
    {"ESC [ C", 10, 3, 0x0F, "\x1b[C", 11, 3, 0x0F, ""},
    {"ESC [ 20 D stops at column 1", 10, 3, 0x0F, "\x1b[20D", 1, 3, 0x0F, ""},
    {"ESC [ m", 1, 1, 0x1E, "\x1b[m", 1, 1, 0x07, ""},
    {"ESC [ ; m", 1, 1, 0x1E, "\x1b[;m", 1, 1, 0x07, ""},
    {"ESC [ 1 ; ; 31 m", 1, 1, 0x0F, "\x1b[1;;31m", 1, 1, 0x04, ""},
    {"ESC [ 1 ; 31 ; 44 m from 0F", 1, 1, 0x0F, "\x1b[1;31;44m", 1, 1, 0x1C, ""},
    {"ESC [ 7 m from 0F", 1, 1, 0x0F, "\x1b[7m", 1, 1, 0x70, ""},
    {"ESC [ 7 m from 1E", 1, 1, 0x1E, "\x1b[7m", 1, 1, 0x61, ""},
    {"ESC [ 7 m keeps blink", 1, 1, 0x9E, "\x1b[7m", 1, 1, 0xE1, ""},
    {"ESC [ 43 m", 1, 1, 0x0F, "\x1b[43m", 1, 1, 0x6F, ""},
    {"ESC [ 47 m", 1, 1, 0x8F, "\x1b[47m", 1, 1, 0xFF, ""},
    {"ESC [ 5 m sets blink, 36 cyan keeps intensity", 1, 1, 0x0F, "\x1b[5;36m", 1, 1, 0x8B, ""},
    {"other SGR values change nothing", 1, 1, 0x1E, "\x1b[4;22;38;99m", 1, 1, 0x1E, ""},
    {"TAB at column 1", 1, 2, 0x0F, "\t", 8, 2, 0x0F, ""},
    {"TAB at column 8", 8, 2, 0x0F, "\t", 16, 2, 0x0F, ""},
    {"TAB at column 64 stays", 64, 2, 0x0F, "\t", 64, 2, 0x0F, ""},
    {"TAB at column 69 stays", 69, 2, 0x0F, "\t", 69, 2, 0x0F, ""},
    {"bell: nothing", 3, 2, 0x0F, "\a", 3, 2, 0x0F, ""},
    {"ESC [ u before a save stays", 6, 6, 0x0F, "\x1b[u", 6, 6, 0x0F, ""},
    {"save and restore", 6, 6, 0x0F, "\x1b[sab\x1b[4;1H\x1b[u", 6, 6, 0x0F, "     ab"},
    {"colour applies to the following text", 1, 1, 0x0F, "\x1b[32mok", 3, 1, 0x0A, "ok"},
    {"a character not a digit or ; inside a sequence ends it unheard", 1, 1, 0x0F,
     "\x1b[1?31mz", 5, 1, 0x0F, "31mz"},
};

TEST_F(AnsiTest, SequencesTable) {
    for (const ansi_case& c : cases) {
        // Clears the text, the saved cursor position and any unfinished sequence of the case
        // before. It also sets the attribute to 0F, so the case's own attribute and cursor must be
        // set after it.
        SetUp();
        set_attribute(c.attribute);
        goto_xy(c.x, c.y);
        feed(c.input);
        EXPECT_EQ(where_x(), c.expect_x) << c.what;
        EXPECT_EQ(where_y(), c.expect_y) << c.what;
        EXPECT_EQ(screen.attribute, c.expect_attribute) << c.what;
        // The row read is the one the cursor started on, not the one it ended on; the two differ
        // in the cases that move vertically.
        EXPECT_EQ(window_row(c.y), c.expect_row) << c.what;
    }
}

TEST_F(AnsiTest, EraseDisplayClearsTheWholeWindowWhateverTheParameter) {
    for (std::string seq : {"\x1b[2J", "\x1b[J", "\x1b[1J", "\x0c"}) {
        feed("\x1b[5;5Hxyz\x1b[1;1Habc");
        // The text was written in 0F, so finding 1E in the corner afterwards proves that the erase
        // painted the cell in the current attribute. Going back to 0F at the end of the round
        // keeps this true for the next sequence.
        set_attribute(0x1E);
        feed(seq);
        EXPECT_EQ(window_row(1), "") << seq.substr(1);
        EXPECT_EQ(window_row(5), "");
        EXPECT_EQ(attr_at(message_window_left, message_window_top), 0x1E);
        EXPECT_EQ(where_x(), 1);
        EXPECT_EQ(where_y(), 1);
        EXPECT_EQ(attr_at(72, 4), 0x07) << "outside the window";
        set_attribute(0x0F);
    }
}

TEST_F(AnsiTest, EraseLineClearsFromTheCursor) {
    // The cell under the cursor is erased too: from column 4 the letters d to h go, and the cursor
    // stays where it is.
    feed("abcdefgh\x1b[1;4H\x1b[K");
    EXPECT_EQ(window_row(1), "abc");
    EXPECT_EQ(where_x(), 4);
}

TEST_F(AnsiTest, StateCarriesOverBetweenCalls) {
    feed("\x1b");
    feed("[");
    feed("3");
    feed("1");
    feed("m");
    EXPECT_EQ(screen.attribute, 0x0C);
    // Had the carriage return not ended it, the sequence would have read 1 ; 34 and turned the
    // attribute to 09. Instead the attribute stays 0C and "4mx" arrives as ordinary text.
    feed("\x1b[1;3");
    feed("\r");  // a carriage return ends an unfinished sequence
    feed("4mx");
    EXPECT_EQ(screen.attribute, 0x0C) << "the sequence was dropped, not completed";
    EXPECT_EQ(window_row(1), "4mx");
}

TEST_F(AnsiTest, ParameterTextIsBoundedAt255) {
    // 300 digits of 1 then "A": the first 255 are kept and give 32767.
    std::string seq = "\x1b[" + std::string(300, '1') + "A";
    goto_xy(1, 9);
    feed(seq);
    EXPECT_EQ(where_y(), 1);
    // Parameters nobody reads are dropped with the text.
    feed("\x1b[1;2;3;4;5;6;7;8;9J" "\x1b[12;3;4;5H");
    // Row 12 and column 3 come from the first two numbers of the second sequence. Its 4 and 5 are
    // ignored, and nothing of the nine parameters given to J is left over to be read in their
    // place.
    EXPECT_EQ(where_x(), 3);
    EXPECT_EQ(where_y(), 12);
}

TEST(NextParameter, CasesOfTheTwoRules) {
    // Each call takes one number and its semicolon off the front of the text and leaves the rest
    // for the next call. Missing digits give 0. The limit is on the value, not on the number of
    // digits: thirteen digits with leading zeros still give 45, while 99999999999 stops at 32767
    // instead of overflowing.
    struct {
        const char* in;
        int value;
        const char* rest;
    } cases[] = {
        {"", 0, ""},          {"12", 12, ""},        {";", 0, ""},
        {"3;4", 3, "4"},      {";7", 0, "7"},        {"1;;31", 1, ";31"},
        {"32767", 32767, ""}, {"32768", 32767, ""},  {"0000000000045", 45, ""},
        {"99999999999;2", 32767, "2"},
    };
    for (auto& c : cases) {
        Text t = c.in;
        EXPECT_EQ(next_parameter(t), c.value) << c.in;
        EXPECT_EQ(t.view(), std::string_view(c.rest)) << c.in;
    }
}

}  // namespace
