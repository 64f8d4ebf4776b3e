// The link screen drawn cell for cell, show-and-send, boxes, save/restore.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "console/ansi.h"
#include "console/link_screen.h"
#include "link/outgoing.h"
#include "platform/config_block.h"
#include "platform/settings.h"
#include "line/memory_line.h"
#include "line/port.h"
#include "support/console_fixture.h"

namespace {

// Checks the link screen by drawing into the console's screen model and reading characters and
// attributes back cell by cell. SetUp resets the console and the ANSI interpreter, gives the
// settings fixed values and puts the port on an in-memory line, so what a test sends can be read
// back from it. Tests about shown lines call link_screen_ready first, then show, which passes a
// line to show-and-send and returns the captured output. Message rows and tags are then looked up
// by their row inside the message window.
class LinkScreenTest : public ::testing::Test {
protected:
    memory_line remote;  // the line the link talks on, in memory
    // Copied while the fixture is constructed, before SetUp and the test body, so TearDown can put
    // back options a test has changed.
    configuration_block saved_options = configuration.block;
    void SetUp() override {
        reset_console();
        reset_ansi();
        // These three values appear in the drawn frame: the port and node in row 3, the name in
        // row 20.
        com_port = 1;
        own_node = 4;
        link_name = "Bayside";
        use_memory_line(remote);
        init_port(1);
    }
    void TearDown() override {
        configuration.block = saved_options;
        reset_ansi();
        reset_console();
    }
    // Link screen with the message window prepared as the link loop does.
    static void link_screen_ready() {
        capture_standard_output([] { draw_link_screen(); });
        // Has to follow the drawing, which leaves its own window and attribute behind. The
        // attribute is set before clearing because clear_window fills the cells with the current
        // one.
        use_message_window();
        set_attribute(0x0F);
        clear_window();
    }
    static std::string show(std::string_view line, std::string_view tag = "Sent",
                            bool send = false) {
        return capture_standard_output([&] { show_and_send(Text(line), tag, send); });
    }
    static std::string message_row(int row) {
        // Rows count from 1 inside the message window. With its top at screen row 4, message row 3
        // is screen row 3 + 4 - 1 = 6, which is why attributes are checked at row 6.
        return row_text(message_window_top + row - 1, message_window_left, message_window_right);
    }
    static std::string tag_row(int row) { return row_text(message_window_top + row - 1, 73, 76); }
    // For an all-blank string find_last_not_of gives npos, and npos + 1 wraps to 0, so the result
    // is empty.
    static std::string trimmed(std::string s) { return s.substr(0, s.find_last_not_of(' ') + 1); }
};

TEST_F(LinkScreenTest, DrawnCellForCell) {
    configuration.block.ansi_stripping = 0;
    configuration.block.show_bbs_name = 1;
    // This option is shown inverted: 1 strips the codes, so the screen says that sending them is
    // "Off".
    configuration.block.strip_tav_codes = 1;
    configuration.block.direct_text = 0;
    capture_standard_output([] { draw_link_screen(); });

    std::string title = std::string(10, ' ') + "Wirebar v1.00b " + maker_notice;
    // The padding is an unsigned subtraction, so the title has to fit in 80 columns or the count
    // would wrap.
    EXPECT_EQ(row_text(1), title + std::string(80 - title.size(), ' '));
    EXPECT_EQ(attr_at(1, 1), 0x74);
    EXPECT_EQ(attr_at(80, 1), 0x74);
    EXPECT_EQ(row_text(2), std::string(80, '\xB0'));
    EXPECT_EQ(attr_at(40, 2), 0x71);
    EXPECT_EQ(row_text(25, 1, 46), " <ESC> Exits Wirebar and disengages the link  ");
    EXPECT_EQ(attr_at(2, 25), 0x70);
    EXPECT_EQ(attr_at(1, 25), 0x71);
    EXPECT_EQ(attr_at(80, 25), 0x71);

    EXPECT_EQ(row_text(3, 1, 20), "\xB0\xDA\xC4\xC4 Com Port: 1 \xC4\xC4\xC4");
    EXPECT_EQ(row_text(3, 58, 80), "\xC4\xC4 Node: 4 \xC4\xC4\xC4\xC2\xC4\xC4\xC4\xC4\xBF\xB0\xB0\xB0");
    EXPECT_EQ(row_text(3, 72, 72), "\xC2");
    EXPECT_EQ(attr_at(5, 3), 0x1F);
    for (int row = 4; row <= 18; ++row) {
        EXPECT_EQ(row_text(row, 1, 3), "\xB0\xB3 ") << row;
        // Character 1 of the slice that starts at column 71 is column 72, the divider between
        // messages and tags.
        EXPECT_EQ(row_text(row, 71, 78).substr(1, 1), "\xB3") << row;
        EXPECT_EQ(row_text(row, 77, 77), "\xB3") << row;
    }
    EXPECT_EQ(row_text(19, 2, 2), "\xC3");
    EXPECT_EQ(row_text(19, 72, 72), "\xC1");
    EXPECT_EQ(row_text(19, 77, 77), "\xB4");
    EXPECT_EQ(row_text(19, 3, 71), std::string(69, '\xC4'));
    EXPECT_EQ(row_text(23, 2, 77), "\xC0" + std::string(74, '\xC4') + "\xD9");

    EXPECT_EQ(row_text(20, 3, 24), "L)inked to: Bayside   ");
    // Three attributes share the row: the key letter, the rest of the label, and the value, which
    // starts at 3 + 12 = column 15.
    EXPECT_EQ(attr_at(3, 20), 0x1B);
    EXPECT_EQ(attr_at(4, 20), 0x1F);
    EXPECT_EQ(attr_at(15, 20), 0x1E);
    // The slice stops at column 24 while the value starts at 23, so "Off" is cut to "Of".
    EXPECT_EQ(row_text(21, 3, 24), "A)nsi Stripping is: Of");
    EXPECT_EQ(row_text(21, 40, 67), "B)BS Name Displaying is: On ");
    EXPECT_EQ(row_text(22, 3, 23), "S)end TAV codes: Off ");
    EXPECT_EQ(attr_at(22, 22), 0x1E);
    EXPECT_EQ(row_text(22, 40, 59), "D)irect Text is: Off");

    // The shadow: attributes 08h only, the characters stay.
    for (int row = 5; row <= 24; ++row) {
        EXPECT_EQ(attr_at(78, row), 0x08) << row;
        EXPECT_EQ(attr_at(79, row), 0x08) << row;
        EXPECT_EQ(row_text(row, 78, 79), "\xB0\xB0") << row;
    }
    EXPECT_EQ(attr_at(80, 10), 0x71);
    EXPECT_EQ(attr_at(78, 4), 0x71);
    for (int column = 4; column <= 79; ++column) EXPECT_EQ(attr_at(column, 24), 0x08) << column;
    EXPECT_EQ(attr_at(3, 24), 0x71);
    EXPECT_EQ(row_text(24, 4, 79), std::string(76, '\xB0'));
    EXPECT_EQ(attr_at(10, 20), 0x1F) << "the lower box's clearing covers the upper box's shadow";
}

TEST_F(LinkScreenTest, StatusValuesFollowTheOptions) {
    // A value other than 1 checks that nonzero counts as on.
    configuration.block.ansi_stripping = 5;
    configuration.block.show_bbs_name = 0;
    configuration.block.strip_tav_codes = 0;
    configuration.block.direct_text = 1;
    capture_standard_output([] { draw_link_screen(); });
    EXPECT_EQ(row_text(21, 23, 25), "On ");
    EXPECT_EQ(row_text(21, 65, 67), "Off");
    EXPECT_EQ(row_text(22, 20, 23), "On  ") << "On with its blank";
    EXPECT_EQ(row_text(22, 57, 59), "On ");
}

TEST_F(LinkScreenTest, ShadowedBoxLeavesWindowAttributeAndCursor) {
    set_window(5, 5, 20, 20);
    set_attribute(0x8C);
    capture_standard_output([] { draw_shadowed_box(10, 5, 30, 9, 14, 4); });
    EXPECT_EQ(screen.window_left, 1);
    EXPECT_EQ(screen.window_bottom, 25);
    // Foreground 14 on background 4 gives 4 * 16 + 14 = 4Eh; the blink bit of the earlier 8Ch is
    // gone.
    EXPECT_EQ(screen.attribute, 0x4E);
    // The window is the full screen again, so this is a screen position: just right of the border
    // on the row above the bottom edge.
    EXPECT_EQ(where_x(), 31);
    EXPECT_EQ(where_y(), 8);
    EXPECT_EQ(row_text(5, 10, 30), "\xDA" + std::string(19, '\xC4') + "\xBF");
    EXPECT_EQ(row_text(7, 10, 30), "\xB3" + std::string(19, ' ') + "\xB3");
    EXPECT_EQ(attr_at(11, 10), 0x07) << "left of the bottom shadow";
    EXPECT_EQ(attr_at(12, 10), 0x08);
    EXPECT_EQ(attr_at(32, 10), 0x08);
    EXPECT_EQ(attr_at(31, 6), 0x07) << "the side shadow starts two rows down";
    EXPECT_EQ(attr_at(31, 7), 0x08);
    EXPECT_EQ(attr_at(32, 7), 0x08);
    EXPECT_EQ(attr_at(33, 7), 0x07);
}

TEST_F(LinkScreenTest, LineOnAnyRowAndOnTheBottomRow) {
    link_screen_ready();
    goto_xy(1, 3);
    set_attribute(0x5A);
    show("hi there", "Brod");
    EXPECT_EQ(trimmed(message_row(3)), "hi there");
    EXPECT_EQ(tag_row(3), "Brod");
    EXPECT_EQ(attr_at(73, 6), 0x1E);
    EXPECT_EQ(attr_at(message_window_left, 6), 0x0F);
    EXPECT_EQ(where_x(), 1);
    EXPECT_EQ(where_y(), 4);
    EXPECT_EQ(screen.attribute, 0x5A) << "the caller's attribute comes back";

    goto_xy(5, 9);
    show("indented", "Rcvd");
    EXPECT_EQ(message_row(9).substr(4, 8), "indented");
    EXPECT_EQ(where_x(), 5) << "the entry column of the next row";
    EXPECT_EQ(where_y(), 10);

    goto_xy(1, 15);
    show("above", "Sent");
    // "above" is written on row 15 and scrolls to 14; "bottom" then takes row 15, and its scroll
    // moves the two to 13 and 14.
    show("bottom", "Rcvd");
    EXPECT_EQ(trimmed(message_row(13)), "above");
    EXPECT_EQ(tag_row(13), "Sent");
    EXPECT_EQ(trimmed(message_row(14)), "bottom");
    EXPECT_EQ(tag_row(14), "Rcvd");
    EXPECT_EQ(message_row(15), std::string(69, ' '));
    EXPECT_EQ(tag_row(15), "    ");
    // The row scrolled in is blank in both columns, but each has its own fill attribute, and
    // neither is the caller's 5Ah.
    EXPECT_EQ(attr_at(3, 18), 0x0F);
    EXPECT_EQ(attr_at(73, 18), 0x1F);
    EXPECT_EQ(row_text(18, 77, 77), "\xB3") << "the frame does not scroll";
    EXPECT_EQ(where_x(), 1);
    EXPECT_EQ(where_y(), 15);
}

TEST_F(LinkScreenTest, SendingGoesFirstAndOnlyWhenAsked) {
    link_screen_ready();
    configuration.block.sending_delay = 0;
    show("[From Bob: hi]\r", "Sent", true);
    EXPECT_EQ(remote.take_sent(), "[From Bob: hi]\r");
    show("\x1b[31mnot sent", "Rcvd", false);
    // take_sent also empties what it returns, so this sees nothing of the first line.
    EXPECT_EQ(remote.take_sent(), "");
    show("", "Sent", true);
    EXPECT_EQ(remote.take_sent(), "");
    // Nothing moved the cursor since the window was cleared, so the three lines took rows 1, 2 and
    // 3.
    EXPECT_EQ(tag_row(3), "Sent") << "an empty line shows its tag";
    EXPECT_EQ(message_row(3), std::string(69, ' '));
    EXPECT_EQ(where_y(), 4);
}

TEST_F(LinkScreenTest, ColoursLastOneLine) {
    link_screen_ready();
    set_attribute(0x1E);
    show("\x1b[1;31mred");
    // Red is colour 4 in the attribute, and the bold code adds 8, giving 0Ch. The next line starts
    // at 0Fh again.
    EXPECT_EQ(attr_at(3, 4), 0x0C);
    show("plain");
    EXPECT_EQ(attr_at(3, 5), 0x0F);
    EXPECT_EQ(screen.attribute, 0x1E);
}

TEST_F(LinkScreenTest, ClearingSequenceKeepsTagColumnAndRows) {
    link_screen_ready();
    goto_xy(1, 5);
    show("one");
    // The line is entered on row 6. The sequence clears the message window and homes its text to
    // row 1, yet the tag and the next line's position still go by row 6.
    show("\x1b[2Jafter clear", "Rcvd");
    EXPECT_EQ(trimmed(message_row(1)), "after clear");
    EXPECT_EQ(message_row(5), std::string(69, ' '));
    EXPECT_EQ(tag_row(5), "Sent") << "the tag column is untouched";
    EXPECT_EQ(tag_row(6), "Rcvd");
    EXPECT_EQ(where_y(), 7);
}

TEST_F(LinkScreenTest, UnfinishedSequenceOnTheBottomRowContinues) {
    link_screen_ready();
    goto_xy(1, 15);
    show("a\x1b[1;3");
    // Joined to the first line's tail this reads ESC[1;31m and then "b". The continuation holds
    // because the first line ended on the bottom row.
    show("1mb");
    // The second line continues the sequence: its "b" is bright red.
    EXPECT_EQ(trimmed(message_row(13)), "a");
    EXPECT_EQ(trimmed(message_row(14)), "b");
    EXPECT_EQ(attr_at(3, 17), 0x0C);
    goto_xy(1, 3);
    show("c\x1b[1;3");  // on another row the line end drops it
    show("1md");
    // With the sequence dropped, "1m" is ordinary text and shows up in the row.
    EXPECT_EQ(trimmed(message_row(4)), "1md");
}

TEST_F(LinkScreenTest, LongLinesContinueWithTheTagColumnInStep) {
    link_screen_ready();
    std::string long_line(150, 'x');  // three rows: 69 + 69 + 12
    goto_xy(1, 2);
    show(long_line, "Brod");
    EXPECT_EQ(tag_row(2), "Brod");
    EXPECT_EQ(tag_row(3), "    ");
    EXPECT_EQ(trimmed(message_row(4)), std::string(12, 'x'));
    EXPECT_EQ(where_y(), 5) << "the next line starts below the continuation";

    show(std::string(69, 'y'), "Sent");  // exactly the width: one row
    EXPECT_EQ(tag_row(5), "Sent");
    EXPECT_EQ(where_y(), 6);

    goto_xy(1, 14);
    show("above", "Rcvd");
    goto_xy(1, 15);
    show(long_line, "Sent");  // on the bottom row: scrolls three times
    // Three scrolls take "above" from row 14 to 11 and the long line's first row from 15 to 12,
    // and the tags move with them.
    EXPECT_EQ(trimmed(message_row(11)), "above");
    EXPECT_EQ(tag_row(11), "Rcvd");
    EXPECT_EQ(tag_row(12), "Sent");
    EXPECT_EQ(message_row(12), std::string(69, 'x'));
    EXPECT_EQ(trimmed(message_row(14)), std::string(12, 'x'));
    EXPECT_EQ(message_row(15), std::string(69, ' '));
    EXPECT_EQ(where_y(), 15);

    goto_xy(1, 3);
    show("a\nb\n", "Brod");  // its own line feeds count as rows of the line
    EXPECT_EQ(tag_row(3), "Brod");
    // A line feed moves down without returning to column 1, so "b" lands in column 2. The two
    // feeds and the line's own end lead from row 3 to row 6.
    EXPECT_EQ(trimmed(message_row(4)), " b");
    EXPECT_EQ(where_y(), 6);
    goto_xy(1, 1);
    show(std::string(255, '\n'), "Rcvd");  // its start scrolls away: no tag
    EXPECT_EQ(where_y(), 15);
    for (int row = 1; row <= 15; ++row) EXPECT_EQ(tag_row(row), "    ") << row;
}

TEST_F(LinkScreenTest, WithoutTerminalEachLineIsLoggedSafely) {
    link_screen_ready();
    EXPECT_EQ(show("[From Bob: hi]\r", "Sent"), "Sent [From Bob: hi]\n");
    // The literal is split after \x9b because the digits of "31m" would otherwise be read as part
    // of the hex escape. In the log the escape codes and the bell vanish, 9Bh and 04h become their
    // CP437 glyphs, the tab becomes a blank, and the closing CR LF leaves a single line end.
    EXPECT_EQ(show("\x1b]0;title\x07\x1b[1;31mred\x9b" "31m\x04\ttab\r\n", "Rcvd"),
              "Rcvd 0;titlered\u00a231m\u2666 tab\n");
}

TEST_F(LinkScreenTest, SaveAndRestoreCopyTheCells) {
    link_screen_ready();
    show("keep me");
    set_window(10, 10, 20, 20);
    goto_xy(3, 4);
    set_attribute(0x42);
    save_screen(screen_save);
    EXPECT_EQ(screen_save[0], 0x20);
    EXPECT_EQ(screen_save[1], 0x74);
    // Each cell takes two bytes, character then attribute, at 80 cells a row. Screen row 4, column
    // 3 is therefore at (3 * 80 + 2) * 2 = 484, with its attribute at 485.
    EXPECT_EQ(screen_save[(3 * 80 + 2) * 2], 'k');
    EXPECT_EQ(screen_save[(3 * 80 + 2) * 2 + 1], 0x0F);
    text_screen before = screen;
    // clear_window works on the current window, so wiping every cell needs the full screen first.
    // Setting a window homes the cursor, hence the second goto_xy before restoring.
    set_window(1, 1, 80, 25);
    clear_window();
    set_window(10, 10, 20, 20);
    goto_xy(3, 4);
    restore_screen(screen_save);
    EXPECT_EQ(std::memcmp(before.cells, screen.cells, sizeof screen.cells), 0);
    EXPECT_EQ(screen.attribute, 0x42);
    EXPECT_EQ(where_x(), 3);
    hide_cursor();
    EXPECT_FALSE(screen.cursor_shown);
    show_cursor();
    EXPECT_TRUE(screen.cursor_shown);
}

}  // namespace
