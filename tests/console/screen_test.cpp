// The text console: text output, line mode and keys.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <iconv.h>

#include "platform/cp437.h"
#include "platform/run_time_error.h"
#include "support/console_fixture.h"

namespace {

// Checks how text output moves the cursor, wraps and scrolls in the screen model, how queued keys
// are read, and how line mode turns the same output into UTF-8 on standard output. The fixtures
// differ in one step: this one enters screen mode after the reset, while LineModeTest stays in
// line mode. Screen, window and key queue are global, so both reset the console before and after
// each test. Output goes in through the write functions and is read back from the cells or from
// captured standard output.
class ScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        reset_console();
        // Every test runs in screen mode (no terminal under the test runner,
        // so nothing is drawn), except where line mode is the subject.
        begin_screen_mode();
    }
    void TearDown() override { reset_console(); }
};

TEST_F(ScreenTest, ControlCharactersOfTheTextOutput) {
    set_window(11, 5, 20, 7);
    set_attribute(0x1E);
    write_text("ab\x07");
    EXPECT_EQ(row_text(5, 11, 13), "ab ") << "the bell is not stored";
    EXPECT_EQ(where_x(), 3);
    // The cursor is in column 3, so two backspaces reach column 1 and the third has no effect.
    write_text("\x08\x08\x08");
    EXPECT_EQ(where_x(), 1) << "backspace stops at the left edge";
    EXPECT_EQ(row_text(5, 11, 12), "ab") << "backspace erases nothing";
    write_text("\x0A");
    EXPECT_EQ(where_x(), 1);
    EXPECT_EQ(where_y(), 2);
    // The carriage return goes back to column 1 without erasing, so "z" replaces only "x".
    write_text("xy\x0Dz");
    EXPECT_EQ(row_text(6, 11, 12), "zy");
    EXPECT_EQ(attr_at(11, 6), 0x1E);
    // The length 2 keeps the zero byte. The cursor stands in window column 2 after "z", so the
    // bytes land in screen columns 12 and 13 of row 6.
    write_text(std::string_view("\0\x1b", 2));  // every other byte is a character
    EXPECT_EQ(screen.cells[5][11].ch, 0);
    EXPECT_EQ(screen.cells[5][12].ch, 0x1B);
}

TEST_F(ScreenTest, WritingContinuesOnTheNextRowAndScrollsOnlyTheWindow) {
    // Fills the whole screen with a marker, so that any write or scroll outside the window shows
    // up.
    for (int row = 1; row <= 25; ++row)
        for (int column = 1; column <= 80; ++column) screen.cells[row - 1][column - 1] = {'#', 0x70};
    set_window(11, 5, 15, 7);
    set_attribute(0x0F);
    write_text("abcdefghij");  // two rows; the cursor goes on to row 3
    EXPECT_EQ(row_text(5, 11, 15), "abcde");
    EXPECT_EQ(row_text(6, 11, 15), "fghij");
    EXPECT_EQ(where_x(), 1);
    EXPECT_EQ(where_y(), 3);
    set_attribute(0x1F);
    // "klmno" fills the bottom row, and the wrap after "o" scrolls at once, before "p" is written.
    write_text("klmnop");  // row 3 fills, the window scrolls, "p" on the new row
    EXPECT_EQ(row_text(5, 11, 15), "fghij");
    EXPECT_EQ(row_text(6, 11, 15), "klmno");
    EXPECT_EQ(row_text(7, 11, 15), "p    ");
    EXPECT_EQ(attr_at(12, 7), 0x1F) << "the new bottom row is blank in the current attribute";
    EXPECT_EQ(where_x(), 2);
    EXPECT_EQ(where_y(), 3);
    EXPECT_EQ(row_text(4, 10, 16), "#######") << "outside the window nothing moved";
    EXPECT_EQ(row_text(8, 10, 16), "#######");
    EXPECT_EQ(row_text(6, 10, 10), "#");
    EXPECT_EQ(row_text(6, 16, 16), "#");
    // The cursor is on the bottom row, so each call scrolls by one and "p" climbs from window row
    // 3 to row 1.
    write_line();
    write_line();
    EXPECT_EQ(row_text(5, 11, 15), "p    ") << "a line feed on the bottom row scrolls";
}

TEST_F(ScreenTest, NumbersInDecimal) {
    write_number(0);
    write_text(" ");
    write_number(1920);
    write_text(" ");
    write_number(-42);
    EXPECT_EQ(row_text(1, 1, 12), "0 1920 -42  ");
}

TEST_F(ScreenTest, SpecialKeysComeInTwoCalls) {
    EXPECT_FALSE(key_pressed());
    feed_keys(std::string_view("\0\x48q", 3));
    EXPECT_TRUE(key_pressed());
    EXPECT_EQ(read_char(), 0);
    EXPECT_TRUE(key_pressed()) << "the second half waits";
    EXPECT_EQ(read_char(), 0x48);
    EXPECT_EQ(read_char(), 'q');
    EXPECT_FALSE(key_pressed());
    EXPECT_FALSE(wait_for_key(5));
    EXPECT_EQ(read_char(), 0x1B) << "with no keyboard a key read gives ESC instead of hanging";
}

// Line mode: text output goes to standard output as UTF-8 lines.
class LineModeTest : public ::testing::Test {
protected:
    // No begin_screen_mode here: that is what keeps these tests in line mode.
    void SetUp() override { reset_console(); }
    void TearDown() override { reset_console(); }
};

TEST_F(LineModeTest, CP437BecomesUTF8AndCRLFOneLineEnd) {
    std::string out = capture_standard_output([] {
        write_line("\x04 Fossil driver is not loaded.");
        // The CR and LF of one line end arrive in separate calls and must still give a single line
        // end, so the state has to last between calls. The two write_char calls below test the
        // same for single characters.
        write_text("one\r");
        write_text("\ntwo\a\b");
        write_char(0x0D);
        write_char(0x0A);
        // Control bytes appear as their CP437 glyphs, so ESC is printed as a left arrow and "[2J"
        // as plain text.
        write_text("\x01\x1b[2J\x7f\xb0\xff");
        write_line();
        // A CR with no LF after it also ends the line.
        write_text("lone\rcarriage");
        write_line();
    });
    EXPECT_EQ(out,
              "\u2666 Fossil driver is not loaded.\n"
              "one\n"
              "two\n"
              "\u263a\u2190[2J\u2302\u2591\u00a0\n"
              "lone\ncarriage\n");
    EXPECT_EQ(row_text(1, 1, 6), "\x04 Foss") << "the model is written as well";
}

TEST_F(LineModeTest, EveryByteHasOneGlyphAndHighBytesMatchIconv) {
    iconv_t cd = iconv_open("UTF-8", "CP437");
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    // Only the upper half is compared: below 80h iconv gives control codes back as themselves,
    // while the glyph table must hold visible characters.
    for (int c = 0x80; c < 0x100; ++c) {
        char in = static_cast<char>(c);
        char out[8];
        char* inp = &in;
        char* outp = out;
        std::size_t inleft = 1, outleft = sizeof out;
        ASSERT_NE(iconv(cd, &inp, &inleft, &outp, &outleft), static_cast<std::size_t>(-1));
        std::string mine;
        append_glyph_utf8(mine, static_cast<std::uint8_t>(c));
        EXPECT_EQ(mine, std::string(out, outp)) << std::hex << c;
    }
    iconv_close(cd);
    for (int c = 0; c < 0x100; ++c) {
        char32_t u = cp437_glyphs[c];
        EXPECT_FALSE(u < 0x20 || (u >= 0x7F && u < 0xA0)) << "control glyph for " << c;
        // Byte 0 is left out of the round trip. For the other 255 bytes the check also proves that
        // no two share a glyph.
        if (c != 0) {
            EXPECT_EQ(cp437_from_unicode(u), c) << "typing the glyph gives the byte back";
        }
    }
    // The euro sign is not in CP437, so the lookup reports -1.
    EXPECT_EQ(cp437_from_unicode(U'\u20ac'), -1);
}

TEST_F(LineModeTest, FailedStandardOutputRaisesOnceAndThenIsIgnored) {
    // Empties the buffer while descriptor 1 still leads to the real output; otherwise earlier test
    // output would go to the full device.
    std::fflush(stdout);
    int saved = dup(1);
    // Every write to /dev/full fails as if the disk were full.
    int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    dup2(full, 1);
    // Kept in a variable and compared only after standard output is restored, so that a failure
    // report can be seen.
    int code = 0;
    try {
        write_line("lost");
    } catch (const run_time_error& e) {
        code = e.code;
    }
    // The report that follows writes to the same broken output and must not
    // raise again.
    EXPECT_NO_THROW(write_line("Runtime error 101"));
    dup2(saved, 1);
    close(saved);
    close(full);
    EXPECT_EQ(code, 101);
}

}  // namespace
