// The field editor and key reading, driven by queued keys.
#include <gtest/gtest.h>

#include <string>

#include "console/field_editor.h"
#include "support/console_fixture.h"

namespace {

// Feeds queued key bytes to edit_field and read_key and checks the returned text, the cursor and
// the screen cells. A special key is two bytes, a zero and then a code, so these strings carry an
// explicit length of 2; a plain literal would end at its zero. The fixture puts the cursor at
// column 15, row 20, where edit_field draws its field. Keys must be queued before the call,
// because the editor reads them until Enter or ESC.
const std::string left("\0\x4b", 2), right("\0\x4d", 2), home("\0\x47", 2), end_key("\0\x4f", 2),
    del("\0\x53", 2), up("\0\x48", 2);

class FieldEditorTest : public ::testing::Test {
protected:
    void SetUp() override {
        reset_console();
        begin_screen_mode();
        // Differs from 07h, so the tests can tell cells drawn by the editor from cells it left
        // alone.
        set_attribute(0x1B);
        goto_xy(15, 20);
    }
    void TearDown() override { reset_console(); }
    // Edits a field of the given width starting from start with the keys;
    // returns the result.
    static std::string edit(std::string_view start, int width, const std::string& keys) {
        // One Text serves as both start value and result, so ESC must give back the entry value
        // even though input and output are the same object.
        Text t = start;
        feed_keys(keys);
        edit_field(t, static_cast<std::uint8_t>(width), t);
        return t.str();
    }
    // Both ends count: width 30 reads columns 15 to 44.
    static std::string field_cells(int width) { return row_text(20, 15, 15 + width - 1); }
};

TEST_F(FieldEditorTest, KeyRules) {
    struct {
        const char* what;
        std::string start;
        int width;
        // A std::string and not a char pointer, because the special keys hold zero bytes.
        std::string keys;
        std::string result;
    } cases[] = {
        {"Enter at once keeps the name", "Bayside BBS", 30, "\r", "Bayside BBS"},
        {"first key Backspace empties the field", "Bayside BBS", 30, "\bNew\r", "New"},
        {"first key X appends", "Bayside BBS", 30, "X\r", "Bayside BBSX"},
        {"Left then Backspace deletes the tenth", "Bayside BBS", 30, left + "\b\r", "Bayside BS"},
        {"Backspace after another key deletes one", "Bayside BBS", 30, "!\b\b\r", "Bayside BB"},
        {"Backspace at cell 1 does nothing", "ab", 30, home + "\b\r", "ab"},
        {"Home and insert", "world", 30, home + "hello \r", "hello world"},
        {"Del removes at the cursor", "abcdef", 30, home + right + del + del + "\r", "adef"},
        {"Del at the end changes nothing", "abc", 30, del + "\r", "abc"},
        {"ESC gives back the entry value", "Bayside BBS   ", 30, "\bjunk\x1b", "Bayside BBS"},
        {"empty default starts empty", "", 10, "ab\r", "ab"},
        {"default starting with CR starts empty", "\rxy", 10, "q\r", "q"},
        {"default starting with ESC starts empty", "\x1bxy", 10, "q\r", "q"},
        {"default starting with FFh starts empty", "\xffxy", 10, "q\r", "q"},
        {"longer default: Enter returns W characters", "abcdefghij", 4, "\r", "abcd"},
        {"longer default: ESC returns all of it", "abcdefghij", 4, "z\x1b", "abcdefghij"},
        {"a full field ignores characters", "abcd", 4, home + "xy\r", "abcd"},
        {"full field takes one after a delete", "abcd", 4, home + del + "x\r", "xbcd"},
        {"typing on blank cell W, then one more is ignored", "abc", 4, "de\r", "abcd"},
        {"Backspace deletes the character on cell W", "abc", 4, "d\b\r", "abc"},
        {"Right stops at cell W", "", 3, "a" + right + right + right + "b\r", "a b"},
        {"Left stops at cell 1", "ab", 5, left + left + left + left + "z\r", "zab"},
        {"End on a full field stops on cell W", "abcd", 4, home + end_key + del + "\r", "abc"},
        {"Enter on blanks is empty", "   ", 5, "\r", ""},
        {"Tab and control characters go in; FFh is ignored", "", 10, "a\t\x01\xff\r",
         "a\t\x01"},
        {"other special keys do nothing", "ab", 5, up + "\r", "ab"},
    };
    for (auto& c : cases) {
        // Runs again for each case, since all cases share one test body; the cursor and attribute
        // start the same each time.
        SetUp();
        EXPECT_EQ(edit(c.start, c.width, c.keys), c.result) << c.what;
        // After Enter and after ESC alike, the cursor is back on the field's first cell.
        EXPECT_EQ(where_x(), 15) << c.what;
        EXPECT_EQ(where_y(), 20) << c.what;
        // The ending key is last in each case, so a key left over means that the edit stopped too
        // early.
        EXPECT_FALSE(key_pressed()) << c.what << ": every key was used";
    }
}

TEST_F(FieldEditorTest, FieldOnTheScreen) {
    Text name = "Bayside BBS";
    feed_keys("\r");
    edit_field(name, 30, name);
    EXPECT_EQ(field_cells(30), "Bayside BBS" + std::string(19, ' '));
    EXPECT_EQ(attr_at(15, 20), 0x1B);
    // Column 44 is the last cell of the field: 15 + 30 - 1.
    EXPECT_EQ(attr_at(44, 20), 0x1B);
    EXPECT_EQ(attr_at(45, 20), 0x07) << "nothing beyond the field";
}

TEST_F(FieldEditorTest, FirstBackspaceBlanksTheCellsAndEscLeavesTheScreen) {
    Text name = "Bayside BBS";
    // The first Backspace empties the field, "Nu" is typed into it, and ESC then returns the old
    // name while the cells still show "Nu".
    feed_keys("\bNu\x1b");
    edit_field(name, 30, name);
    EXPECT_EQ(name, Text("Bayside BBS"));
    EXPECT_EQ(field_cells(30), "Nu" + std::string(28, ' ')) << "ESC does not redraw";
}

TEST_F(FieldEditorTest, ControlCharactersShowAsPictures) {
    // They are stored as typed and do not move the cursor off the row.
    Text t;
    feed_keys("a\n\ab\r");
    edit_field(t, 10, t);
    EXPECT_EQ(field_cells(5), "a\n\ab ");
    EXPECT_EQ(t.str(), "a\n\ab");
}

TEST(ReadKey, OneNumberPerKey) {
    reset_console();
    // The literal is split before "a" because \x50a would be read as one hexadecimal escape. The
    // length 7 keeps both zero bytes.
    feed_keys(std::string("\0\x48\r\x1b\0\x50" "a", 7));
    // A special key is 256 plus its second byte: 256 + 48h (72) = 328, and 50h below gives 336.
    // Plain keys keep their own code.
    EXPECT_EQ(read_key(), 328);
    EXPECT_EQ(read_key(), 13);
    EXPECT_EQ(read_key(), 27);
    EXPECT_EQ(read_key(), 336);
    EXPECT_EQ(read_key(), 'a');
}

}  // namespace
