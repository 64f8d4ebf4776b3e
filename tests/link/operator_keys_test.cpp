// The operator's hot keys on the link screen: toggles and their fields, the
// link name editor, the shell, and the message window left as it was.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "console/console.h"
#include "console/link_screen.h"
#include "link/operator_keys.h"
#include "link_fixture.h"

namespace {

using link_test::link_fixture;

// Drives handle_operator_key directly, without the link loop, and judges it by screen cells,
// configuration bytes, node records and the messages that reach node 2. The base SetUp must run
// first, as it makes the message window current; then Bob is seated as the reader of announcements
// and twelve characters are written, which leaves the cursor at column 13 for later checks. Keys
// for the link name editor are fed before the call, because the handler reads them before it
// returns.
class OperatorKeys : public link_fixture {
protected:
    void SetUp() override {
        link_fixture::SetUp();
        work.seat_caller(2, "Bob");
        // The message window as the loop leaves it between lines.
        write_text("some traffic");
        // Differs from the fixture's 0x0F and from the field colours, so a handler that left
        // either behind would be noticed.
        set_attribute(0x4E);
    }
    // The three colours of a field starting at column, row: key letter,
    // label, value.
    void expect_field_colours(int column, int row, std::size_t label_length) {
        EXPECT_EQ(attr_at(column, row), 0x1B);
        EXPECT_EQ(attr_at(column + 1, row), 0x1F);
        // Callers pass the label's size less one, so this is the label's trailing blank and the
        // next cell starts the value. For "L)inked to: " at column 3 the length is 11: blank at
        // 14, value at 15.
        EXPECT_EQ(attr_at(column + static_cast<int>(label_length), row), 0x1F);
        EXPECT_EQ(attr_at(column + 1 + static_cast<int>(label_length), row), 0x1E);
    }
};

TEST_F(OperatorKeys, TogglesFlipTheirOptionAndRedrawTheirField) {
    struct {
        char key;
        std::uint8_t configuration_block::*option;
        int column, row;
        std::string label;
        std::string value_after_one, value_after_two;
    } cases[] = {
        {'A', &configuration_block::ansi_stripping, 3, 21, "A)nsi Stripping is: ", "On ", "Off"},
        {'B', &configuration_block::show_bbs_name, 40, 21, "B)BS Name Displaying is: ", "Off",
         "On "},
        {'S', &configuration_block::strip_tav_codes, 3, 22, "S)end TAV codes: ", "On ", "Off "},
        {'D', &configuration_block::direct_text, 40, 22, "D)irect Text is: ", "Off", "On "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        std::uint8_t shipped = configuration.block.*c.option;
        for (const std::string& expected : {c.value_after_one, c.value_after_two}) {
            handle_operator_key(static_cast<std::uint8_t>(c.key));
            // The width takes in the value's trailing blanks, so "On " must also wipe the last
            // letter of an earlier "Off".
            std::size_t width = c.label.size() + expected.size();
            EXPECT_EQ(row_text(c.row, c.column, c.column + static_cast<int>(width) - 1),
                      c.label + expected);
            expect_field_colours(c.column, c.row, c.label.size() - 1);
        }
        // Two presses must bring the option back; only zero against non-zero is compared, not the
        // exact byte.
        EXPECT_EQ(configuration.block.*c.option != 0, shipped != 0);
    }
}

TEST_F(OperatorKeys, KeepTheMessageWindowItsCursorAndAttribute) {
    // The explicit length 7 keeps the closing NUL as a key of its own, next to the toggles and two
    // keys that are no command.
    for (char key : std::string("ABSDxZ\0", 7)) {
        SCOPED_TRACE(key);
        handle_operator_key(static_cast<std::uint8_t>(key));
        EXPECT_EQ(where_x(), 13);
        EXPECT_EQ(where_y(), 1);
        EXPECT_EQ(screen.attribute, 0x4E);
        EXPECT_EQ(screen.window_left, message_window_left);
        EXPECT_EQ(screen.window_top, message_window_top);
        EXPECT_EQ(screen.window_right, message_window_right);
        EXPECT_EQ(screen.window_bottom, message_window_bottom);
    }
}

TEST_F(OperatorKeys, OtherKeysChangeNothing) {
    configuration_image before = configuration;
    screen_save_buffer shown{};
    save_screen(shown);
    for (int key = 0; key < 256; ++key) {
        // L would open the name editor and $ the shell, so both are left out with the toggles.
        // Lower-case letters stay in: they do nothing here, since the link loop upper-cases a key
        // before it is handled.
        if (std::string("ABSDL$").find(static_cast<char>(key)) != std::string::npos) continue;
        handle_operator_key(static_cast<std::uint8_t>(key));
    }
    screen_save_buffer after{};
    save_screen(after);
    EXPECT_EQ(shown, after);
    EXPECT_EQ(std::memcmp(&before, &configuration, sizeof before), 0);
}

TEST_F(OperatorKeys, LinkNameUnchangedRewritesAndAnnouncesNothing) {
    std::string records_before = work.read("NODEIDX.TAV");
    // Enter alone accepts the name the editor already holds.
    feed_keys("\r");
    handle_operator_key('L');
    EXPECT_EQ(link_name, "Bayside");
    EXPECT_TRUE(work.unread_messages(2).empty());
    EXPECT_EQ(work.read("NODEIDX.TAV"), records_before);
    EXPECT_EQ(where_x(), 13);
}

TEST_F(OperatorKeys, ANewLinkNameIsRecordedAnnouncedAndRedrawn) {
    // A long name first, then (Backspace first empties the field) one of 10
    // characters, whose blanks must wipe out the rest of the long one.
    feed_keys("\bBayside Harbor Club Online\r");
    handle_operator_key('L');
    EXPECT_EQ(link_name, "Bayside Harbor Club Online");
    ASSERT_EQ(work.unread_messages(2).size(), 1u);
    feed_keys("\bHarbor BBS\r");
    handle_operator_key('L');
    EXPECT_EQ(link_name, "Harbor BBS");
    EXPECT_EQ(work.handle_of(1), "Harbor BBS");
    ASSERT_EQ(work.unread_messages(2).size(), 2u);
    // Reading the messages does not use them up, so the second announcement is at index 1, behind
    // the one for the long name.
    EXPECT_EQ(work.unread_messages(2)[1].msg_type, msg_link_started);
    EXPECT_EQ(link_test::text_of(work.unread_messages(2)[1]), "Harbor BBS");
    // Columns 3 to 45 are 43 cells: 12 of label, 10 of name and 21 blanks over what the
    // 26-character name left.
    EXPECT_EQ(row_text(20, 3, 45), "L)inked to: Harbor BBS" + std::string(21, ' '));
    expect_field_colours(3, 20, 11);
}

TEST_F(OperatorKeys, ALetterCaseChangeCountsAsANewName) {
    feed_keys("\bBAYSIDE\r");
    handle_operator_key('L');
    EXPECT_EQ(link_name, "BAYSIDE");
    EXPECT_EQ(work.unread_messages(2).size(), 1u);
}

TEST_F(OperatorKeys, ShellGivesTheScreenBackAsItWas) {
    screen_save_buffer before{};
    save_screen(before);
    // No shell at all, one that returns at once and one that cannot be started must all end with
    // the same screen.
    for (const char* shell : {static_cast<const char*>(nullptr), "true", "no-such-shell-here"}) {
        SCOPED_TRACE(shell ? shell : "none");
        unsetenv("COMSPEC");
        if (shell) setenv("SHELL", shell, 1); else unsetenv("SHELL");
        handle_operator_key('$');
        screen_save_buffer after{};
        save_screen(after);
        EXPECT_EQ(before, after);
        EXPECT_EQ(where_x(), 13);
        EXPECT_EQ(screen.attribute, 0x4E);
    }
}

TEST_F(OperatorKeys, ShellPrefersComspec) {
    char marker[] = "/tmp/wirebar_shell_XXXXXX";
    int fd = mkstemp(marker);
    close(fd);
    // Only the unique name is wanted: with the file gone, its presence after the key proves that
    // the script ran.
    std::remove(marker);
    std::string script = std::string(marker) + ".sh";
    write_file(script, "#!/bin/sh\ntouch " + std::string(marker) + "\n");
    chmod(script.c_str(), 0700);
    setenv("COMSPEC", script.c_str(), 1);
    setenv("SHELL", "false", 1);
    handle_operator_key('$');
    unsetenv("COMSPEC");
    EXPECT_TRUE(std::filesystem::exists(marker));
    std::remove(marker);
    std::remove(script.c_str());
}

}  // namespace
