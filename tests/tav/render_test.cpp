/*
 * Feeds message records to deliver_message and compares the exact bytes sent to a line held in
 * memory, along with what the message window shows. A record's type picks the wording, codes such
 * as %m are filled in from the current record and the node records, and the line is put between
 * markers, filtered for ^^ codes if the option is on, cut to length and ended with a carriage
 * return. Direct text bypasses that path and is answered with a record in the sender's message
 * file. The substitution reads current_message_record, so that has to be set first.
 */
#include "tav/render.h"

#include <gtest/gtest.h>

#include <chrono>

#include "console/console.h"
#include "console/link_screen.h"
#include "link/outgoing.h"
#include "line/memory_line.h"
#include "line/port.h"
#include "tav_fixture.h"

namespace {

// Node 2 is the link; Bob (male) is on node 1, Ann (female) on node 3 and a
// linked system called Far Side on node 4, in a teleconference of 5 nodes.
class RenderTest : public tav_fixture {
protected:
    // The teleconference must exist before callers are seated in it. The stdout capture starts
    // last and stays open for the whole test, so a test of this class cannot start a capture of
    // its own.
    void SetUp() override {
        tav_fixture::SetUp();
        make_teleconference(5);
        set_own_node(2);
        seat_caller(1, "Bob");
        seat_caller(3, "Ann", true);
        seat_caller(4, "Far Side");
        use_memory_link();
        // Without a terminal the console also prints what it shows.
        testing::internal::CaptureStdout();
    }

    void TearDown() override {
        testing::internal::GetCapturedStdout();
        tav_fixture::TearDown();
    }

    // Delivers the record as fetch_messages does (it is the current record
    // too) and returns what went to the line.
    std::string sent_for(const message_record& r) {
        // The record has to be current before delivery, because substitute_codes gets only the
        // template and takes the names and nodes from this global.
        current_message_record = r;
        deliver_message(r);
        return remote.take_sent();
    }

    // Rows and columns count from 1 and both ends are included, so 73 to 76 gives four characters;
    // the cell array counts from 0, hence the two subtractions.
    static std::string window_row(int row, int from, int to) {
        std::string s;
        for (int c = from; c <= to; ++c) s += static_cast<char>(screen.cells[row - 1][c - 1].ch);
        return s;
    }
};

// Records hold a node number less one, so the link on node 2 is 1 here, and -1 addresses everyone.
constexpr std::int16_t bob = 0, link_itself = 1, ann = 2, far_side = 3, all = -1;

// The second argument decides how %y and %s read: "%y%s arm" becomes "your arm" for the link
// itself and "Ann's arm" for node 3. The sender's node record decides between his and her. Types
// 14 and 18 insert their fields as they are, so a handle of "%m" or "%h" stays as typed. Type 23
// ignores the name when wording the line and looks up the sender's handle, where -1 gives node 0
// and so "everyone".
TEST_F(RenderTest, EveryTypeIsWordedAsTheTeleconferenceWordsIt) {
    struct {
        std::int16_t type, from, to;
        const char* name;
        const char* text;
        const char* line;  // without the markers; "" when nothing is sent
    } cases[] = {
        {1, bob, all, "Bob", "hi", "From Bob: hi"},
        {2, bob, all, "Bob", "", "Bob just sauntered into the Pub!"},
        {3, bob, all, "Bob", "", "Bob just staggered out of the Pub."},
        {4, bob, all, "Bob", "", "Bob has entered the Profile Editor."},
        {5, bob, all, "Bob", "", "Bob has returned from the Profile Editor!"},
        {6, bob, link_itself, "Bob", "hello", ""},  // type 6 without '*'
        {7, bob, all, "Bob", "waves.", "Bob waves."},
        {8, bob, all, "Bob", "drink spills.", "Bob's drink spills."},
        {9, bob, link_itself, "Bob", "%m waves at %y.", "Bob waves at you."},
        {9, bob, all, "Bob", "%m waves at %y.", "Bob waves at everyone."},
        {10, bob, ann, "Bob", "%m pokes %y%s arm.", "Bob pokes Ann's arm."},
        {11, bob, link_itself, "Bob", "%m pokes %y%s arm.", "Bob pokes your arm."},
        {12, ann, all, "Ann", "%m hugs %f, %h eyes shut.", "Ann hugs herself, her eyes shut."},
        {12, bob, all, "Bob", "%m hugs %f, %h eyes shut.", "Bob hugs himself, his eyes shut."},
        {9, bob, all, "Bob", "", ""},  // a templated action that comes out empty
        {14, ann, all, "Ann", "Annie", "A user has changed her handle to Annie!"},
        {14, bob, all, "Bob", "%m", "A user has changed his handle to %m!"},
        {16, bob, all, "Bob", "female", "Bob just got a sex change and is now female!"},
        {18, ann, all, "Ann", "", "Ann just updated her personal actions!"},
        {18, bob, all, "%h", "", "%h just updated his personal actions!"},
        {19, bob, all, "Bob", "", "The bartender just tossed Bob out of the Pub!"},
        {22, far_side, all, "Wirebar v1.00b", "Far BBS",
         "Wirebar v1.00b has just transformed into a link to Far BBS!"},
        {23, far_side, all, "", "hello", "(Far Side): hello"},
        {23, -1, all, "", "hello", "(everyone): hello"},
        // Another link of this teleconference under this link's own name
        // brought it from where this link leads: shown, never sent back.
        {23, far_side, all, "Bayside BBS", "hello", ""},
        {23, far_side, all, "Bayside", "hello", "(Far Side): hello"},
        {1, far_side, all, "Bayside BBS", "hello", "From Bayside BBS: hello"},
        {24, far_side, all, "", "Far BBS", "The link to Far BBS has just disintegrated!"},
    };
    for (auto& c : cases) {
        // When nothing is to be sent, not even the markers or the carriage return may go out.
        std::string expected = *c.line ? std::string("[") + c.line + "]\r" : "";
        EXPECT_EQ(sent_for(make_message(c.type, c.from, c.to, c.name, c.text)), expected)
            << "type " << c.type << " text " << c.text;
    }
}

// The list takes the gaps between the known types, both sides of the range and the lowest 16-bit
// value, which would index before a table if only the upper bound were checked.
TEST_F(RenderTest, TypesOutsideTheTableProduceNothing) {
    for (std::int16_t type : {0, 13, 15, 17, 20, 21, 25, 300, -1, -32768}) {
        EXPECT_EQ(sent_for(make_message(type, bob, all, "Bob", "hi")), "") << type;
    }
    // Such a record is not shown either: the window's first row is still blank.
    EXPECT_EQ(window_row(message_window_top, message_window_left, message_window_right),
              std::string(69, ' '));
}

// Codes are replaced one kind after another, each in a single pass, with %m first. A caller named
// "%h" therefore turns "%m" into "%h" and then into "his", while one named "%m%m" is not expanded
// again. Only lower-case codes count, and in "%%mm" the middle "%m" is replaced, leaving the outer
// characters.
TEST_F(RenderTest, SubstituteCodesFollowsItsOrderAndRules) {
    struct {
        std::int16_t from, to;
        const char* name;
        const char* templ;
        const char* result;
    } cases[] = {
        {bob, all, "Bob", "%m, %m and %m", "Bob, Bob and Bob"},
        {bob, all, "%m%m", "%m!", "%m%m!"},  // a replacement is not searched again
        {bob, all, "%h", "%m", "his"},       // but later codes search it
        {ann, all, "%f", "%m %m", "herself herself"},
        {bob, all, "Bob", "%M %Y %H %S %F 100%", "%M %Y %H %S %F 100%"},
        {bob, link_itself, "Bob", "%y%s", "your"},
        {bob, ann, "Bob", "%y%s", "Ann's"},
        {bob, all, "Bob", "%y%s", "everyone's"},
        {bob, all, "Bob", "%%mm", "%Bobm"},
        // A node beyond the node records has no handle and is not female.
        {bob, 99, "Bob", "[%y]", "[]"},
        {500, all, "X", "%h %f", "his himself"},
    };
    for (auto& c : cases) {
        current_message_record = make_message(9, c.from, c.to, c.name, "");
        EXPECT_EQ(substitute_codes(c.templ), c.result) << c.templ;
    }
}

// The 250 characters leave room for 5 of the 30 in the name; the rest of the name and what %h
// would add fall off the end.
TEST_F(RenderTest, SubstitutionKeepsTheFirst255Characters) {
    current_message_record = make_message(9, bob, all, std::string(30, 'n'), "");
    Text templ(std::string(250, 'x') + "%m%h");
    EXPECT_EQ(substitute_codes(templ), std::string(250, 'x') + std::string(5, 'n'));
}

TEST_F(RenderTest, LookupsOfNodesBeyondTheNodeRecordsAnswerAtOnce) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(handle_of_node(6), "");
    EXPECT_EQ(handle_of_node(32767), "");
    EXPECT_FALSE(node_is_female(6));
    EXPECT_FALSE(node_is_female(65535));
    // A record cut short is beyond the end too.
    std::string records = read(node_records_name);
    // This leaves four whole records and 100 bytes of the fifth, so node 5 counts as missing while
    // node 3 is still found.
    write(node_records_name, records.substr(0, 4 * node_record_size + 100));
    EXPECT_EQ(handle_of_node(5), "");
    EXPECT_EQ(handle_of_node(3), "Ann");
    // The limit covers all the lookups above and would be missed if they waited for absent
    // records, as the walk over an inbox does for unwritten ones.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    // The sender field 998 means node 999, which has no record, so the parentheses stay empty but
    // the text still goes out.
    EXPECT_EQ(sent_for(make_message(23, 998, all, "", "hello")), "[(): hello]\r");

    EXPECT_EQ(handle_of_node(0), "everyone");
    EXPECT_EQ(handle_of_node(-5), "everyone");
    EXPECT_TRUE(node_is_female(3));
    EXPECT_FALSE(node_is_female(1));
    EXPECT_FALSE(node_is_female(0));
}

// The second lookup must read the node record again; a handle remembered from the first would
// still say "Far Side".
TEST_F(RenderTest, AHandleChangedInTheTeleconferenceShowsAtOnce) {
    EXPECT_EQ(handle_of_node(4), "Far Side");
    seat_caller(4, "Near Side");
    EXPECT_EQ(handle_of_node(4), "Near Side");
}

// The filter sees "[Hi^^1]" and removes four characters from the "^^" on, which are "^^1]", so the
// closing marker goes with the code. The carriage return is added afterwards; otherwise it would
// stand behind the blanks of "[Hi ^^0]" and keep them from being trimmed.
TEST_F(RenderTest, TheTavCodeFilterRunsOnTheMarkedLine) {
    struct {
        bool strip;
        const char* text;
        const char* sent;
    } cases[] = {
        {true, "^^0FHello^^07", "[Hello]\r"},
        {true, "Hi^^1", "[Hi\r"},  // the filter takes the closing marker too
        {true, "Hi ^^0", "[Hi\r"},  // then trailing blanks go
        {true, "^^^^ab", "[ab]\r"},
        {true, "a ^^xy b", "[a  b]\r"},
        {false, "^^0FHello^^07", "[^^0FHello^^07]\r"},
    };
    for (auto& c : cases) {
        configuration.block.strip_tav_codes = c.strip ? 1 : 0;
        EXPECT_EQ(sent_for(make_message(9, bob, all, "Bob", c.text)), c.sent) << c.text;
    }
}

// A code cut short by the end of the text is removed as far as it goes. Four carets make one code,
// not two, so "a^^^^bcdef" keeps its b and c. Blanks inside the text stay; only those at the end
// are trimmed.
TEST_F(RenderTest, StripTavCodesRemovesFourCharactersPerCodeThenBlanks) {
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""}, {"^^", ""}, {"^^0", ""}, {"x^^", "x"}, {"^^07^^0Fok  ", "ok"},
        {"a^^^^bcdef", "abcdef"}, {"^ ^", "^ ^"}, {"keep  inner  ", "keep  inner"},
    };
    for (auto& c : cases) EXPECT_EQ(strip_tav_codes(c.in), c.out) << c.in;
}

TEST_F(RenderTest, ALongLineIsCutSoThatItsClosingMarkerAndCarriageReturnFit) {
    // The wire line is at most 255 characters with "]\r" always at its end:
    // a body of 253 or more characters loses its last characters instead.
    // The filter sees the whole line before the cut, so codes near the end
    // never leave half a code behind.
    const std::string x252(252, 'x');
    // The markers and the carriage return take 3 of the 255 characters, which leaves 252 for the
    // body. With 251 characters and "^^07" the marked line is 257 long before filtering and 254
    // with its carriage return after it, so nothing is lost. In the last case the filter has taken
    // the marker, and none is put back.
    struct {
        bool strip;
        std::string text;  // rendered text of a type-9 record
        std::string sent;
    } cases[] = {
        {false, std::string(251, 'x'), "[" + std::string(251, 'x') + "]\r"},
        {false, x252, "[" + x252 + "]\r"},
        {false, x252 + "y", "[" + x252 + "]\r"},
        {false, x252 + "yz", "[" + x252 + "]\r"},
        {false, std::string(255, 'x'), "[" + x252 + "]\r"},
        {true, std::string(251, 'x') + "^^07", "[" + std::string(251, 'x') + "]\r"},
        {true, "^^07" + std::string(251, 'x'), "[" + std::string(251, 'x') + "]\r"},
        {true, std::string(250, 'x') + "^^0", "[" + std::string(250, 'x') + "\r"},
    };
    for (auto& c : cases) {
        configuration.block.strip_tav_codes = c.strip ? 1 : 0;
        EXPECT_EQ(sent_for(make_message(9, bob, all, "Bob", c.text)), c.sent) << c.text.size();
    }
}

// Each line takes a row of its own, with the tag in columns 73 to 76. Direct text is shown without
// its leading asterisk or any markers.
TEST_F(RenderTest, ALineIsShownInTheMessageWindowWithItsTag) {
    sent_for(make_message(1, bob, all, "Bob", "hi"));
    sent_for(make_message(6, bob, link_itself, "Bob", "*raw"));
    EXPECT_EQ(window_row(message_window_top, message_window_left, message_window_left + 13),
              "[From Bob: hi]");
    EXPECT_EQ(window_row(message_window_top, 73, 76), "Sent");
    EXPECT_EQ(window_row(message_window_top + 1, message_window_left, message_window_left + 2),
              "raw");
    EXPECT_EQ(window_row(message_window_top + 1, 73, 76), "DTxt");
}

// The asterisk is dropped and the rest is sent without markers, substitution or filtering, even
// with the code filter switched on. With the option off nothing goes to the line, but the sender
// still gets a reply.
TEST_F(RenderTest, DirectTextGoesOutRawAndItsSenderIsAnswered) {
    struct {
        bool option;
        const char* text;
        std::string sent;
        const char* reply;
    } cases[] = {
        {true, "*hello", "hello\r", "-- Direct Text Sent --"},
        {true, "*", "\r", "-- Direct Text Sent --"},
        {true, "*[%m ^^07]", "[%m ^^07]\r", "-- Direct Text Sent --"},
        {false, "*hello", "", "-- Direct Text is ^^0FOFF^^0C --"},
    };
    for (auto& c : cases) {
        configuration.block.direct_text = c.option ? 1 : 0;
        configuration.block.strip_tav_codes = 1;
        // Emptying node 1's inbox in each round puts the reply in the first slot, so the file can
        // be compared with exactly one record.
        write(slots_of(1), "");
        write(messages_of(1), "");
        set_byte(change_flags_name, 1, 0);
        EXPECT_EQ(sent_for(make_message(6, bob, link_itself, "Bob", c.text)), c.sent) << c.text;
        EXPECT_EQ(read(slots_of(1)), bytes({1}));
        EXPECT_EQ(read(messages_of(1)),
                  record_bytes(make_message(2, link_itself, all, "Bayside BBS", c.reply)));
        EXPECT_EQ(byte_of(change_flags_name, 1), 1);
    }
}

// The sender's node is the field plus one. Results outside 1 to 255 are refused as no node at all,
// while 6 and 200 are possible numbers without a table here. The unchanged snapshot shows that no
// table is created for them, and the direct text itself is still sent.
TEST_F(RenderTest, ADirectTextReplyToASenderWithoutASlotTableIsDroppedAndShown) {
    struct {
        std::int16_t from;  // sender's node number - 1, as in the record
        const char* shown;
    } cases[] = {
        {-1, "Reply to node 0 dropped: no such node"},
        {-2, "Reply to node -1 dropped: no such node"},
        {255, "Reply to node 256 dropped: no such node"},
        {3000, "Reply to node 3001 dropped: no such node"},
        {5, "Reply to node 6 dropped: it has no slot table"},  // past the 5 nodes
        {199, "Reply to node 200 dropped: it has no slot table"},
    };
    for (auto& c : cases) {
        auto before = snapshot();
        EXPECT_EQ(sent_for(make_message(6, c.from, link_itself, "?", "*hello")), "hello\r");
        EXPECT_EQ(snapshot(), before) << c.from;
        // The cursor is on the row below the last line shown, and where_y counts from 1 within the
        // window: at 3, the last line is at message_window_top + 1. Stopping at column 70 leaves
        // out the tag.
        std::string row =
            window_row(message_window_top + where_y() - 2, message_window_left, 70);
        // Only the beginning is compared, because the row is padded with blanks.
        EXPECT_EQ(row.substr(0, std::string(c.shown).size()), c.shown) << c.from;
    }
}

}  // namespace
