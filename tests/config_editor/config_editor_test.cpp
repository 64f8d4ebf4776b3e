// The configuration editor on the screen model, with the keyboard fed by
// the tests.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "config/config_editor.h"
#include "console/console.h"
#include "console/terminal.h"
#include "platform/config_block.h"
#include "platform/host.h"

namespace {

// Drives the editor without a terminal: keys are queued in advance with feed_keys, the editor's
// functions consume them, and the outcome is read back from the cells of the global screen and
// from configuration.block. The fixture starts each test with known settings and a cleared screen,
// then puts the block back because the whole process shares it. Nothing is fed while a loop or
// prompt runs, so its complete key sequence has to be queued first. The nine choices stand on rows
// 4 to 12, which puts item n on row n + 3.
const std::string up("\0\x48", 2);
// These special keys are two bytes, a zero and then a scan code. The explicit length 2 keeps the
// leading zero; built from the bare literal, the string would end at that zero and be empty.
const std::string down("\0\x50", 2);
const std::string left("\0\x4B", 2);
const std::string right("\0\x4D", 2);
const std::string f1("\0\x3B", 2);
const std::string home("\0\x47", 2);
const std::string enter = "\r";
const std::string esc = "\x1b";

// With n = 0 the result is empty, which the tables rely on: item 1 is reached with times(0, down).
std::string times(int n, const std::string& key) {
    std::string keys;
    for (int i = 0; i < n; ++i) keys += key;
    return keys;
}

// The characters of count cells from (column, row).
std::string text_at(int column, int row, int count) {
    std::string s;
    // Columns and rows count from 1 but the array from 0, so text_at(25, 4, 1) reads cells[3][24].
    // The range is not checked: column + count must not exceed 81.
    for (int i = 0; i < count; ++i) s += static_cast<char>(screen.cells[row - 1][column + i - 1].ch);
    return s;
}

std::uint8_t attr_at(int column, int row) { return screen.cells[row - 1][column - 1].attr; }

// True when every cell of columns left..right of row has attribute a.
bool row_has_attr(int left, int right, int row, std::uint8_t a) {
    // An empty range, with left greater than right, counts as a match.
    for (int c = left; c <= right; ++c)
        if (attr_at(c, row) != a) return false;
    return true;
}

// The row whose cells 5 to 23 carry the bar; 0 when none, more than one, or
// a stray bar cell anywhere else on the screen.
int bar_row() {
    int found = 0;
    for (int row = 1; row <= 25; ++row) {
        // The bar is 19 cells wide and can stand only on the nine item rows. A row that carries
        // just part of it fails this test and falls through to the scan below, which then returns
        // 0 for the stray cell.
        if (row >= 4 && row <= 12 && row_has_attr(5, 23, row, 0x2E)) {
            if (found) return 0;
            found = row;
            // The cells on either side are checked so that a bar drawn too wide is not accepted.
            if (attr_at(4, row) == 0x2E || attr_at(24, row) == 0x2E) return 0;
            continue;
        }
        for (int column = 1; column <= 80; ++column)
            if (attr_at(column, row) == 0x2E) return 0;
    }
    return found;
}

bool same_cells(const text_screen& a, const text_screen& b) {
    // Compares characters and attributes only; the cursor and the current attribute of the two
    // screens may differ.
    return std::memcmp(a.cells, b.cells, sizeof a.cells) == 0;
}

std::vector<char> file_bytes(const std::string& path) {
    // Binary mode keeps the bytes exact. A file that cannot be opened gives an empty vector, not
    // an error, so a caller comparing two reads must first check that the first one is not empty.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ConfigEditor : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = configuration.block;
        // Screen mode without a terminal: the model only, nothing printed.
        begin_screen_mode();
        clear_keys();
        // The screen is a global too, so cells left by an earlier test have to go before anything
        // is drawn.
        screen = text_screen{};
        // The name is stored as a length and bytes without a terminator, so both are set together;
        // 11 is the length of "Bayside BBS".
        configuration.block.bbs_name_length = 11;
        std::memcpy(configuration.block.bbs_name, "Bayside BBS", 11);
        configuration.block.give_time_slices = 1;
        configuration.block.ansi_stripping = 0;
        configuration.block.strip_tav_codes = 1;
        configuration.block.show_bbs_name = 1;
        configuration.block.sending_delay = 6;
        configuration.block.checking_delay = 1;
        configuration.block.direct_text = 1;
        configuration.block.bbs_commands = 0;
    }
    void TearDown() override {
        configuration.block = saved_;
        clear_keys();
        end_screen_mode();
    }

    // Draws the editor and runs its loop on keys, which should end in ESC.
    void select(const std::string& keys) {
        // Drawing comes first because the loop recolours and updates cells that are already there.
        // The keys go in before the loop starts, since the loop reads them from the queue until an
        // ESC outside the name editor ends it.
        draw_configuration_screen();
        feed_keys(keys);
        run_selection_loop();
    }

    configuration_block saved_{};
};

TEST_F(ConfigEditor, DrawsTitleShadingBoxAndLabels) {
    draw_configuration_screen();

    EXPECT_EQ(text_at(1, 1, 40), " Wirebar v1.00b Configuration by Corwen ");
    // The first 15 cells, " Wirebar v1.00b", have their own colour, and the rest of the row is
    // filled out to column 80 in the other.
    EXPECT_TRUE(row_has_attr(1, 15, 1, 0x74));
    EXPECT_TRUE(row_has_attr(16, 80, 1, 0x70));
    EXPECT_EQ(text_at(1, 25, 42), " Help: Use cursor keys to select a choice.");
    EXPECT_TRUE(row_has_attr(1, 7, 25, 0x74));
    EXPECT_TRUE(row_has_attr(8, 80, 25, 0x70));
    EXPECT_EQ(text_at(43, 25, 38), std::string(38, ' '));

    // Shaded rows 2 to 24, the screen not scrolled by the fill.
    for (int row : {2, 24}) {
        EXPECT_EQ(text_at(1, row, 3), "\xB0\xB0\xB0") << row;
        EXPECT_EQ(attr_at(1, row), 0x71) << row;
    }
    // Column 80 of row 24 is where writing a character could scroll the screen; shading found here
    // and in row 2 shows that the fill left every row in place.
    EXPECT_EQ(screen.cells[23][79].ch, 0xB0);
    EXPECT_EQ(attr_at(80, 24), 0x71);

    // The box, its shadow over the shading and the label tab in its top edge.
    EXPECT_EQ(screen.cells[2][3].ch, 0xDA);
    // The box runs from column 4, row 3 to column 60, row 13. Its shadow lies two columns to the
    // right and one row below, so columns 61 and 62 are dark while 63 is shading again. The shadow
    // changes the attribute only: the cell at column 6, row 14 still holds the shading character.
    EXPECT_EQ(screen.cells[12][59].ch, 0xD9);
    EXPECT_EQ(attr_at(4, 3), 0x7F);
    EXPECT_EQ(attr_at(59, 12), 0x7F);
    EXPECT_EQ(screen.cells[13][5].ch, 0xB0);
    EXPECT_EQ(attr_at(6, 14), 0x08);
    EXPECT_EQ(attr_at(62, 5), 0x08);
    EXPECT_EQ(attr_at(63, 5), 0x71);
    EXPECT_EQ(text_at(27, 3, 10), "\xB4 Config \xC3");
    EXPECT_TRUE(row_has_attr(27, 36, 3, 0x7F));
    EXPECT_EQ(screen.cells[2][36].ch, 0xC4);

    const char* labels[] = {"Your BBS Name:",  "Ansi Stripping:", "TAV Code Sending: ",
                            "Show BBS Name:",  "Sending Delay:",  "Checking Delay:",
                            "Direct Text:",    "BBS Commands:",   "Give Time Slices:"};
    for (int i = 0; i < 9; ++i) {
        std::string label = labels[i];
        EXPECT_EQ(text_at(6, 4 + i, static_cast<int>(label.size())), label);
        EXPECT_TRUE(row_has_attr(6, 5 + static_cast<int>(label.size()), 4 + i, 0x70)) << label;
        EXPECT_EQ(attr_at(5, 4 + i), 0x7F);
    }
}

TEST_F(ConfigEditor, DrawsEveryValueAtColumn25) {
    // This field is inverted: it says whether the codes are stripped while the screen says whether
    // they are sent, so 0 is shown as " On  " on row 6.
    configuration.block.strip_tav_codes = 0;
    configuration.block.sending_delay = 10;
    draw_configuration_screen();

    EXPECT_EQ(text_at(25, 4, 36), " Bayside BBS" + std::string(23, ' ') + "\xB3");
    // The name field has 32 cells, 30 for the longest name and a blank at each end. Columns 57 to
    // 59 are plain box again and column 60 is its right edge.
    EXPECT_TRUE(row_has_attr(25, 56, 4, 0x1E));
    EXPECT_TRUE(row_has_attr(57, 60, 4, 0x7F));
    const char* values[] = {" Off ", " On  ", " On  ", " 10ms ", " 1s ", " On  ", " Off ", " On  "};
    for (int i = 0; i < 8; ++i) {
        std::string value = values[i];
        EXPECT_EQ(text_at(25, 5 + i, static_cast<int>(value.size())), value) << i + 2;
        EXPECT_TRUE(row_has_attr(25, 24 + static_cast<int>(value.size()), 5 + i, 0x1E));
    }
}

TEST_F(ConfigEditor, BarAndHelpLineFollowTheSelection) {
    // The bar stops at both ends instead of wrapping: Up on item 1 stays there, and nine Downs
    // reach item 9 just as eight do.
    struct Case {
        std::string keys;
        int item;
        std::string help;
    } cases[] = {
        {"", 1, "The name of your BBS system"},
        {up, 1, "The name of your BBS system"},
        {down, 2, "Controls if incoming ANSI is stripped"},
        {times(3, down) + up, 3, "Whether or not TAV codes in outgoing text is stripped"},
        {times(8, down), 9, "Whether or not time slices should be given to the operating system"},
        {times(9, down), 9, "Whether or not time slices should be given to the operating system"},
        {times(4, down), 5, "Delay between each character sent to the com port in milliseconds"},
        {times(5, down) + times(9, up), 1, "The name of your BBS system"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        screen = text_screen{};
        select(c.keys + esc);
        EXPECT_EQ(bar_row(), c.item + 3);
        // The bar recolours cells only: the label is still under it.
        EXPECT_EQ(screen.cells[c.item + 2][5].ch != ' ', true);
        std::string line = " ESC Exit \xB3 " + c.help;
        EXPECT_EQ(text_at(1, 25, static_cast<int>(line.size())), line);
        // The rest of the row must be blank because the help line replaces a possibly longer one.
        // For item 1 it has 39 characters while the opening "Help: Use cursor keys" line has 42,
        // so three old cells would show without the blanks.
        EXPECT_EQ(text_at(static_cast<int>(line.size()) + 1, 25, 80 - static_cast<int>(line.size())),
                  std::string(80 - line.size(), ' '));
        EXPECT_TRUE(row_has_attr(1, 4, 25, 0x74));
        EXPECT_TRUE(row_has_attr(5, 80, 25, 0x70));
        EXPECT_FALSE(screen.cursor_shown);
    }
}

TEST_F(ConfigEditor, BarKeepsTheLabelCharacters) {
    select(esc);
    EXPECT_EQ(text_at(5, 4, 19), " Your BBS Name:    ");
    EXPECT_TRUE(row_has_attr(5, 23, 4, 0x2E));
    EXPECT_EQ(attr_at(4, 4), 0x7F);
    EXPECT_EQ(attr_at(24, 4), 0x7F);

    // Moving away leaves the 19 cells in black on grey, characters kept.
    screen = text_screen{};
    select(down + esc);
    EXPECT_EQ(text_at(5, 4, 19), " Your BBS Name:    ");
    // Cell 5 is included: on a row the bar has never visited it keeps the box colour 0x7F, but
    // once the bar has passed it turns 0x70 like the label.
    EXPECT_TRUE(row_has_attr(5, 23, 4, 0x70));
    EXPECT_EQ(bar_row(), 5);
}

// A delay returns to 0 only when it equals its top value, 15 or 5; a larger one keeps counting
// until the byte overflows, so 250 takes six presses, through 255, to reach 0. A toggle turns any
// nonzero value into 0 and 0 into 1, so 255 pressed twice gives 1. The delay strings are 7 cells
// long to catch leftovers: after " 255ms " the shorter " 0ms " must also blank the old "s".
TEST_F(ConfigEditor, EnterCyclesValuesWithinTheirRanges) {
    struct Case {
        const char* what;
        int item;
        std::uint8_t configuration_block::*field;
        std::uint8_t before;
        int presses;
        std::uint8_t after;
        std::string shown;  // cells from column 25, old trailing cells included
    } cases[] = {
        {"sending delay at its top", 5, &configuration_block::sending_delay, 15, 1, 0, " 0ms   "},
        {"sending delay 9 to 10", 5, &configuration_block::sending_delay, 9, 1, 10, " 10ms  "},
        {"sending delay above range", 5, &configuration_block::sending_delay, 250, 6, 0, " 0ms   "},
        {"sending delay 200 goes up", 5, &configuration_block::sending_delay, 200, 1, 201, " 201ms "},
        {"checking delay at its top", 6, &configuration_block::checking_delay, 5, 1, 0, " 0s    "},
        {"checking delay 0 to 1", 6, &configuration_block::checking_delay, 0, 1, 1, " 1s    "},
        {"checking delay above range", 6, &configuration_block::checking_delay, 6, 1, 7, " 7s    "},
        {"checking delay full turn", 6, &configuration_block::checking_delay, 3, 4, 1, " 1s    "},
        {"toggle off to on", 2, &configuration_block::ansi_stripping, 0, 1, 1, " On  "},
        {"toggle on to off", 4, &configuration_block::show_bbs_name, 1, 1, 0, " Off "},
        {"toggle holding 2", 7, &configuration_block::direct_text, 2, 1, 0, " Off "},
        {"toggle holding 255 twice", 8, &configuration_block::bbs_commands, 255, 2, 1, " On  "},
        {"time slices", 9, &configuration_block::give_time_slices, 1, 1, 0, " Off "},
        {"inverted toggle holding 2", 3, &configuration_block::strip_tav_codes, 2, 1, 0, " On  "},
        {"inverted toggle to stripped", 3, &configuration_block::strip_tav_codes, 0, 1, 1, " Off "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        screen = text_screen{};
        configuration.block.*c.field = c.before;
        // Copied after the starting value is set, so the whole-block comparison below proves that
        // Enter changed this one field and nothing else. Values left by earlier cases are in both
        // copies and do not matter.
        configuration_block expected = configuration.block;
        expected.*c.field = c.after;
        select(times(c.item - 1, down) + times(c.presses, enter) + esc);
        EXPECT_EQ(configuration.block.*c.field, c.after);
        EXPECT_EQ(std::memcmp(&configuration.block, &expected, sizeof expected), 0);
        EXPECT_EQ(text_at(25, c.item + 3, static_cast<int>(c.shown.size())), c.shown);
        EXPECT_EQ(bar_row(), c.item + 3);
    }
}

TEST_F(ConfigEditor, ValueHeldAboveRangeShowsAsOn) {
    configuration.block.direct_text = 2;
    configuration.block.strip_tav_codes = 2;
    draw_configuration_screen();
    // Any nonzero value counts as set, so 2 reads as On here, and as Off on row 6 where the
    // meaning is inverted. Drawing does not bring the stored 2 back into range.
    EXPECT_EQ(text_at(25, 10, 5), " On  ");
    EXPECT_EQ(text_at(25, 6, 5), " Off ");
}

TEST_F(ConfigEditor, OtherKeysChangeNothing) {
    select(esc);
    text_screen plain = screen;
    configuration_block before = configuration.block;

    screen = text_screen{};
    // Each special key must be taken as one key. If its second byte were read on its own, Right
    // would come through as the letter M. The final ESC has to be the last key consumed, which the
    // empty queue at the end confirms.
    select(left + right + f1 + home + "\tqY 7" + std::string("\xFF") + esc);
    EXPECT_TRUE(same_cells(screen, plain));
    EXPECT_EQ(std::memcmp(&configuration.block, &before, sizeof before), 0);
    EXPECT_FALSE(key_pressed());
}

TEST_F(ConfigEditor, NameIsEditedInPlace) {
    // Backspace first clears the field; the new name is stored and drawn.
    select(enter + "\bHarbour Lights" + enter + esc);
    EXPECT_EQ(local_bbs_name().str(), "Harbour Lights");
    EXPECT_EQ(text_at(25, 4, 36), " Harbour Lights" + std::string(20, ' ') + "\xB3");
    EXPECT_TRUE(row_has_attr(25, 56, 4, 0x1E));
    EXPECT_FALSE(screen.cursor_shown);
    EXPECT_EQ(bar_row(), 4);

    // A name is cut at 30 characters by the field.
    screen = text_screen{};
    select(enter + "\b" + std::string(35, 'x') + enter + esc);
    EXPECT_EQ(local_bbs_name().str(), std::string(30, 'x'));
    EXPECT_EQ(text_at(25, 4, 36), " " + std::string(30, 'x') + "    \xB3");
}

TEST_F(ConfigEditor, EscInTheNameEditorRestoresTheNameAndKeepsEditing) {
    // The first ESC belongs to the name editor. ansi_stripping starts at 0, so finding it at 1
    // afterwards shows that Down and Enter still reached the selection loop.
    select(enter + "\bSomething Else" + esc + down + enter + esc);
    EXPECT_EQ(local_bbs_name().str(), "Bayside BBS");
    EXPECT_EQ(text_at(25, 4, 36), " Bayside BBS" + std::string(23, ' ') + "\xB3");
    // The second ESC left the editor only after Down and Enter were handled.
    EXPECT_EQ(configuration.block.ansi_stripping, 1);
    EXPECT_EQ(bar_row(), 5);
}

TEST_F(ConfigEditor, SavePromptTakesOnlyYAndN) {
    struct Case {
        std::string keys;
        bool save;
    } cases[] = {
        {"Y", true},
        {"y", true},
        {"N", false},
        {"n", false},
        {"\r\x1bxq\t1 " + f1 + "y", true},
        // Special keys whose scan codes are the codes of the letters.
        {std::string("\0Y", 2) + std::string("\0y", 2) + std::string("\0n", 2) + "N", false},
        {std::string("\0N", 2) + "Y", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        screen = text_screen{};
        // The extra N is a sentinel. A prompt that skipped the real answer would take it and leave
        // the queue empty, and one that read too far would consume it as well.
        feed_keys(c.keys + "N");
        EXPECT_EQ(ask_to_save(), c.save);
        // Exactly the trailing N is left: nothing after the answer was read.
        ASSERT_TRUE(key_pressed());
        EXPECT_EQ(read_char(), 'N');
        EXPECT_FALSE(key_pressed());
    }
}

TEST_F(ConfigEditor, SavePromptBox) {
    draw_configuration_screen();
    feed_keys("n");
    ask_to_save();
    EXPECT_EQ(text_at(23, 7, 18), "Save Changes (Y/N)");
    EXPECT_TRUE(row_has_attr(23, 40, 7, 0x1F));
    EXPECT_EQ(screen.cells[5][21].ch, 0xDA);
    EXPECT_EQ(screen.cells[7][41].ch, 0xD9);
    EXPECT_EQ(attr_at(22, 6), 0x1F);
    // The prompt box covers columns 22 to 42 and rows 6 to 8. Its side shadow begins two rows
    // below the top edge, so column 43 is dark on row 8 but still has the main box's colour on row
    // 7.
    EXPECT_EQ(attr_at(43, 8), 0x08);
    EXPECT_EQ(attr_at(24, 9), 0x08);
    EXPECT_EQ(attr_at(43, 7), 0x7F);
    EXPECT_TRUE(screen.cursor_shown);
}

TEST_F(ConfigEditor, SavePromptWithoutKeyboardAnswersNo) {
    // SetUp emptied the queue and there is no terminal, so the prompt has to give up and answer no
    // instead of waiting for a key.
    EXPECT_FALSE(ask_to_save());
}

TEST_F(ConfigEditor, AnswerNoPrintsOnlyTheClosingLine) {
    // The executable here is the running test program, the file a save would write to. Its bytes
    // are taken beforehand so that a save made despite the answer would show up in the comparison
    // at the end.
    std::string exe = own_executable_path();
    std::vector<char> before = file_bytes(exe);
    ASSERT_FALSE(before.empty());

    feed_keys(down + enter + esc + "n");
    run_configuration_editor();

    // The change stays in memory only.
    EXPECT_EQ(configuration.block.ansi_stripping, 1);
    EXPECT_EQ(text_at(1, 1, 80), "Wirebar v1.00b Configuration ended." + std::string(45, ' '));
    EXPECT_TRUE(row_has_attr(1, 80, 1, 0x07));
    for (int row = 2; row <= 25; ++row) {
        EXPECT_EQ(text_at(1, row, 80), std::string(80, ' ')) << row;
        EXPECT_TRUE(row_has_attr(1, 80, row, 0x07)) << row;
    }
    EXPECT_EQ(where_x(), 1);
    EXPECT_EQ(where_y(), 2);
    EXPECT_TRUE(screen.cursor_shown);
    EXPECT_EQ(file_bytes(exe), before);
}

}  // namespace
