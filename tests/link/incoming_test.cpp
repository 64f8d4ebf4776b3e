// Lines from the line: assembly, the escape filter, echoes, the ignore list,
// broadcast under the link name, and the remote commands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/incoming.h"
#include "link_fixture.h"
#include "line/memory_line.h"
#include "tav/records.h"

namespace {

using link_test::link_fixture;
using link_test::name_of;
using link_test::shown_line;
using link_test::shown_lines;
using link_test::text_of;

// Feeds bytes to the link as the line would and checks every place a line can end up: the pending
// incoming_line, the message window, the callers' unread messages and the answers sent back. The
// filter and the ignore list are first tested by direct calls, the list also through a temporary
// file. The later tests run on link_fixture, which sets up the shared state (configuration, ignore
// list, pending line, screen) anew for each test. Their fixtures differ in how many nodes the
// table has and who is seated.
const std::string esc = "\x1b";

// Bytes as they arrive from the line.
void receive(const std::string& bytes) {
    // Going through unsigned char makes bytes above 0x7F arrive as 128 to 255 and not as negative
    // values.
    for (unsigned char c : bytes) handle_incoming_char(c);
}

// The cases fit one rule: after ESC, '[', digits and ';' carry the sequence on, and the first
// other character ends it and is removed with it. In ESC "[1;33mHello" that is the 'm'; in ESC
// "[?7h" it is already the '?', so "7h" stays as text. Trailing blanks go even when there was no
// sequence.
TEST(StripEscapeSequences, RemovesSequencesAsTheFilterDefinesThem) {
    struct {
        std::string in, out;
    } cases[] = {
        {esc + "[1;33mHello", "Hello"},
        {"Hi " + esc + "[?7h there", "Hi 7h there"},  // '?' ends the sequence and goes
        {esc + "cReset", "Reset"},                    // ESC and one letter
        {"tail " + esc + "[12;3", "tail"},            // cut off: to the end, then trailing blanks
        {esc + "[0m" + esc + "[1;31m" + esc + "[K", ""},
        {esc + esc + "[2Jx", "[2Jx"},  // the second ESC ends the first sequence
        {"plain   ", "plain"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(strip_escape_sequences(Text(c.in)).str(), c.out) << "input: " << c.in;
}

// Slots 0 and 49 are the two ends of the list, so a search that stops one short fails here. The
// misses differ from "Hello" by case, by one character more and by one less.
TEST(IgnoreList, MatchesWholeEntriesExactly) {
    clear_ignore_list();
    ignore_list[0] = "Hello";
    ignore_list[49] = "Last one";
    EXPECT_TRUE(is_ignored_line("Hello"));
    EXPECT_TRUE(is_ignored_line("Last one"));
    EXPECT_FALSE(is_ignored_line("hello"));
    EXPECT_FALSE(is_ignored_line("Hello!"));
    EXPECT_FALSE(is_ignored_line("Hell"));
    // The list is global and this test has no fixture, so it is also emptied here for whatever
    // runs next.
    clear_ignore_list();
    EXPECT_FALSE(is_ignored_line("Hello"));
}

// Gives each test a file of its own and an empty list. Because SetUp clears the list, an entry
// expected to be empty cannot hold something from an earlier test.
class IgnoreFile : public ::testing::Test {
protected:
    void SetUp() override {
        clear_ignore_list();
        // mkstemp writes the final name over the X's, so this has to be a writable array. Only the
        // name is kept; the file is filled later through its path.
        char name[] = "/tmp/wirebar_dontshow_XXXXXX";
        int fd = mkstemp(name);
        close(fd);
        path = name;
    }
    void TearDown() override { std::remove(path.c_str()); }
    void load(const std::string& contents) {
        write_file(path, contents);
        load_ignore_list_from(path);
    }
    std::string path;
};

// CR LF counts as one line end: taken as two, it would put an empty entry at 1 and move "two" to
// 2. The last line counts though nothing ends it.
TEST_F(IgnoreFile, SplitsLinesAtCrCrLfAndLf) {
    load("one\r\ntwo\rthree\nfour");
    EXPECT_EQ(ignore_list[0], "one");
    EXPECT_EQ(ignore_list[1], "two");
    EXPECT_EQ(ignore_list[2], "three");
    EXPECT_EQ(ignore_list[3], "four");
    EXPECT_TRUE(ignore_list[4].empty());
}

// An empty line uses up a slot, so "b" lands in entry 2, not 1.
TEST_F(IgnoreFile, EmptyLinesTakeAnEntry) {
    load("a\r\n\r\nb\r\n");
    EXPECT_EQ(ignore_list[0], "a");
    EXPECT_TRUE(ignore_list[1].empty());
    EXPECT_EQ(ignore_list[2], "b");
}

// The 40 characters past the limit are dropped; if they ran on into the next slot, entry 1 would
// hold x's and not "next".
TEST_F(IgnoreFile, KeepsEightyCharactersOfALongLine) {
    load(std::string(120, 'x') + "\r\nnext\r\n");
    EXPECT_EQ(ignore_list[0].str(), std::string(80, 'x'));
    EXPECT_EQ(ignore_list[1], "next");
}

// Text before the Ctrl-Z on the same line still makes an entry. The escape \x1a ends where it
// should because 'h' is not a hexadecimal digit.
TEST_F(IgnoreFile, CtrlZEndsTheFile) {
    load("kept\r\nalso\x1ahidden\r\nnever\r\n");
    EXPECT_EQ(ignore_list[0], "kept");
    EXPECT_EQ(ignore_list[1], "also");
    EXPECT_TRUE(ignore_list[2].empty());
}

TEST_F(IgnoreFile, TakesTheFirstFiftyLines) {
    std::string contents;
    for (int i = 1; i <= 60; ++i) contents += "line " + std::to_string(i) + "\r\n";
    load(contents);
    EXPECT_EQ(ignore_list[0], "line 1");
    EXPECT_EQ(ignore_list[49], "line 50");
    EXPECT_FALSE(is_ignored_line("line 51"));
}

TEST(IgnoreFilePath, IsBesideTheExecutable) {
    std::string p = ignore_list_path();
    // "/DONTSHOW.TXT" has 13 characters; a shorter path would make the subtractions below wrap
    // around.
    ASSERT_GE(p.size(), 13u);
    EXPECT_EQ(p.substr(p.size() - 13), "/DONTSHOW.TXT");
    // Taking off 12 characters leaves the slash, so adding the test program's name gives the full
    // path of the running executable.
    EXPECT_EQ(p.substr(0, p.size() - 12) + "link_tests",
              std::string(WIREBAR_BINARY_DIR) + "/tests/link/link_tests");
}

// Node 1 is the link's own, so the callers sit at 2 and 3. Most tests read node 2 to see what was
// broadcast.
class Incoming : public link_fixture {
protected:
    void SetUp() override {
        // The base SetUp comes first: it prepares the work path, the line and the screen that the
        // tests then use.
        link_fixture::SetUp();
        work.seat_caller(2, "Bob");
        work.seat_caller(3, "Alice");
    }
};

// What becomes of one line: nothing, shown only, or passed on.
enum class fate { nothing, shown_only, passed_on };

TEST_F(Incoming, DecidesWhatBecomesOfEachLine) {
    // This entry also has to catch "Hello" followed by ESC "[0m" with stripping off, so the match
    // ignores sequences that the shown line keeps.
    ignore_list[0] = "Hello";
    // The echoes below were never sent: the notice that the other side
    // seems to use the same markers, told once, is told before them.
    receive("[From nobody]\r");
    struct {
        std::string line;
        bool ansi_stripping;
        fate expected;
        std::string shown;  // the line as shown (and broadcast)
    } cases[] = {
        {"hi there", false, fate::passed_on, "hi there"},
        {"   ", false, fate::nothing, ""},
        {esc + "[1;31m" + esc + "[0m", false, fate::nothing, ""},
        {"[From Bob: hi]", false, fate::shown_only, "[From Bob: hi]"},
        {"[From Bob: hi]   ", false, fate::shown_only, "[From Bob: hi]"},
        {"echo (TAV:WHO)]", false, fate::shown_only, "echo (TAV:WHO)]"},
        // The sequence's last letter is the line's last character: no echo.
        {"not an echo]" + esc + "[0m", false, fate::passed_on, "not an echo]" + esc + "[0m"},
        // With stripping on, the sequence is gone first and the ']' counts.
        {"an echo]" + esc + "[0m", true, fate::shown_only, "an echo]"},
        {"Hello", false, fate::shown_only, "Hello"},
        {"Hello" + esc + "[0m", false, fate::shown_only, "Hello" + esc + "[0m"},
        {"hello", false, fate::passed_on, "hello"},
        {"Hello!", false, fate::passed_on, "Hello!"},
        {"Hi " + esc + "[?7h", true, fate::passed_on, "Hi 7h"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        configuration.block.ansi_stripping = c.ansi_stripping;
        // The tags stand in columns 73 to 76 and are cleared through a window of their own. A tag
        // left from the previous case would count as a row in shown_lines. The message window is
        // selected last, so that it is current when the line arrives.
        set_window(73, message_window_top, 76, message_window_bottom);  // the tags
        clear_window();
        use_message_window();
        clear_window();
        // Messages pile up at node 2 from case to case, so each case is judged by the growth of
        // the count.
        std::size_t before = work.unread_messages(2).size();
        receive(c.line + "\r");
        std::vector<message_record> at_bob = work.unread_messages(2);
        std::vector<shown_line> shown = shown_lines();
        switch (c.expected) {
            case fate::nothing:
                EXPECT_TRUE(shown.empty());
                EXPECT_EQ(at_bob.size(), before);
                break;
            case fate::shown_only:
                // ASSERT, not EXPECT: with no row shown, shown[0] below would read past the end of
                // an empty vector.
                ASSERT_EQ(shown.size(), 1u);
                EXPECT_EQ(shown[0].tag, "Rcvd");
                EXPECT_EQ(at_bob.size(), before);
                break;
            case fate::passed_on:
                ASSERT_EQ(shown.size(), 1u);
                EXPECT_EQ(shown[0].tag, "Brod");
                ASSERT_EQ(at_bob.size(), before + 1);
                // The broadcast carries the line as it was shown: with stripping on, "Hi " ESC
                // "[?7h" reaches Bob as "Hi 7h".
                EXPECT_EQ(text_of(at_bob.back()).str(), c.shown);
                break;
        }
    }
    EXPECT_EQ(remote.take_sent(), "");  // nothing was answered or sent back
}

TEST_F(Incoming, BroadcastsUnderTheLinkNameOrAsAPlainAction) {
    receive("with name\r");
    configuration.block.show_bbs_name = 0;
    receive("without name\r");
    for (int node : {2, 3}) {
        std::vector<message_record> got = work.unread_messages(node);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].msg_type, msg_relayed_line);
        EXPECT_EQ(name_of(got[0]), "Bayside");
        EXPECT_EQ(text_of(got[0]), "with name");
        // from_node counts from zero, so 0 is node 1, the link itself.
        EXPECT_EQ(got[0].from_node, 0);
        EXPECT_EQ(got[1].msg_type, msg_templated_action);
        EXPECT_EQ(name_of(got[1]), "");
        EXPECT_EQ(text_of(got[1]), "without name");
    }
    EXPECT_TRUE(work.unread_messages(1).empty());  // never to the link's own node
}

TEST_F(Incoming, EndsLinesAtNulLfAndCr) {
    // The length is given because a string built from the literal alone would stop at the NUL:
    // 3+1, 3+1, 5+2 and 4 make 19.
    receive(std::string("one\0two\nthree\r\nfour", 19));
    std::vector<message_record> got = work.unread_messages(2);
    ASSERT_EQ(got.size(), 3u);  // the empty line of CR LF does nothing
    EXPECT_EQ(text_of(got[0]), "one");
    EXPECT_EQ(text_of(got[1]), "two");
    EXPECT_EQ(text_of(got[2]), "three");
    EXPECT_EQ(incoming_line, "four");  // waits for its line end
}

// A full line is not passed on by itself. Characters 256 to 300 are dropped and the first 255 wait
// for the CR, so one message arrives and not two.
TEST_F(Incoming, KeepsTheFirst255CharactersOfALongLine) {
    std::string long_line;
    for (int i = 0; i < 300; ++i) long_line += static_cast<char>('a' + i % 26);
    receive(long_line);
    EXPECT_EQ(incoming_line.length(), 255u);
    receive("\r");
    std::vector<message_record> got = work.unread_messages(2);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(text_of(got[0]).str(), long_line.substr(0, 255));
    EXPECT_TRUE(incoming_line.empty());
}

TEST_F(Incoming, GarbageNeitherCrashesNorLeaksControlBytes) {
    std::string garbage;
    // The bytes come from a formula, not a random source, so a failure repeats exactly.
    for (int i = 0; i < 20000; ++i) garbage += static_cast<char>((i * 7919 + i / 3) & 0xFF);
    garbage += std::string(5000, '\0');
    for (int i = 0; i < 2000; ++i) garbage += esc + "[";
    receive(garbage);
    // The leading CR ends whatever the garbage left pending; without it "still fine" would be
    // joined to the unfinished sequences.
    receive("\rstill fine\r");
    std::vector<message_record> got = work.unread_messages(2);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(text_of(got.back()), "still fine");
}

class RemoteCommands : public Incoming {};

// The command is found in any case and in the middle of a line. The line itself is still
// broadcast, and its row comes before the two rows of the answer.
TEST_F(RemoteCommands, WhoListsTheOtherNodesInNodeOrder) {
    work.seat_caller(4, "Carol");
    receive("anyone there? (tav:who)\r");
    EXPECT_EQ(remote.take_sent(),
              "[Looking around An Unknown System you see:]\r"
              "[Bob, Alice, Carol.]\r");
    std::vector<shown_line> shown = shown_lines();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0], (shown_line{"anyone there? (tav:who)", "Brod"}));
    EXPECT_EQ(shown[1].tag, "-Who");
    EXPECT_EQ(shown[2], (shown_line{"[Bob, Alice, Carol.]", "-Who"}));
}

TEST_F(RemoteCommands, WhoNamesTheLocalBbsAndSkipsNodesNotExactlyInUse) {
    set_local_bbs_name("Bayside BBS");
    // Only the value 1 counts as in use. With 2 in her byte, Alice is left out of the list.
    work.set_byte(in_use_table_name, 3, 2);
    receive("(TAV:WHO)\r");
    EXPECT_EQ(remote.take_sent(), "[Looking around Bayside BBS you see:]\r[Bob.]\r");
}

TEST_F(RemoteCommands, VerNamesTheProgramAndItsMaker) {
    receive("(TAV:VER)\r");
    EXPECT_EQ(remote.take_sent(), "[ Wirebar v1.00b by Corwen ]\r");
    EXPECT_EQ(shown_lines().back().tag, "-Ver");
}

// The answers come in a fixed order, not in the order of the commands: here "ver" stands first in
// the line but is answered second.
TEST_F(RemoteCommands, BothCommandsInOneLineAreAnsweredWhoFirst) {
    receive("(tav:ver) and (TAV:who)\r");
    EXPECT_EQ(remote.take_sent(),
              "[Looking around An Unknown System you see:]\r[Bob, Alice.]\r"
              "[ Wirebar v1.00b by Corwen ]\r");
}

TEST_F(RemoteCommands, AreNotAnsweredInEchoesOrWithBbsCommandsOff) {
    // The closing marker at the end makes this line an echo, so it is neither answered nor
    // broadcast. That is why node 2 holds just one message at the end.
    receive("(TAV:WHO)]\r");
    EXPECT_EQ(remote.take_sent(), "");
    configuration.block.bbs_commands = 0;
    receive("(TAV:WHO)\r");
    EXPECT_EQ(remote.take_sent(), "");
    ASSERT_EQ(work.unread_messages(2).size(), 1u);  // passed on like any other line
    EXPECT_EQ(text_of(work.unread_messages(2)[0]), "(TAV:WHO)");
}

// Forty nodes leave room for callers up to node 31. It derives from link_fixture directly, so Bob
// and Alice are not seated and the character counts below hold.
class CrowdedWho : public link_fixture {
protected:
    CrowdedWho() : link_fixture(40) {}
};

TEST_F(CrowdedWho, SendsBatchesOnceTheListPasses220Characters) {
    // 30 callers of 9 characters: each adds 11, so the list passes 220 with
    // the 21st and the batch line ends in its handle, ", " and ",".
    std::string expected_first, expected_second;
    for (int n = 2; n <= 31; ++n) {
        char handle[16];
        std::snprintf(handle, sizeof handle, "Caller%03d", n);
        work.seat_caller(n, handle);
        (n <= 22 ? expected_first : expected_second) += std::string(handle) + ", ";
    }
    receive("(TAV:WHO)\r");
    // The last batch ends in '.', so the ", " after Caller031 is cut off. The first batch keeps
    // its own and reads "Caller022, ,]".
    expected_second.resize(expected_second.size() - 2);
    EXPECT_EQ(remote.take_sent(), "[Looking around An Unknown System you see:]\r[" +
                                     expected_first + ",]\r[" + expected_second + ".]\r");
}

// Nodes 2 to 22 are 21 callers, 21 × 11 = 231 characters, so the limit is passed by the very last
// name. Nothing is left for a closing list, and a fixed sentence takes its place.
TEST_F(CrowdedWho, SaysSoWhenTheLastBatchTookEveryone) {
    for (int n = 2; n <= 22; ++n) {
        char handle[16];
        std::snprintf(handle, sizeof handle, "Caller%03d", n);
        work.seat_caller(n, handle);
    }
    receive("(TAV:WHO)\r");
    std::string sent = remote.take_sent();
    EXPECT_NE(sent.find("Caller022, ,]\r"), std::string::npos);
    EXPECT_TRUE(sent.ends_with("[That is everyone.]\r"));
}

// Of the three nodes only node 1, the link's own, is in use, so the search reaches the end of the
// table without a name.
class LonelyWho : public link_fixture {
protected:
    LonelyWho() : link_fixture(3) {}
};

TEST_F(LonelyWho, SaysNobodyIsHereAndStopsAtTheEndOfAShortTable) {
    receive("(TAV:WHO)\r");
    EXPECT_EQ(remote.take_sent(),
              "[Looking around An Unknown System you see:]\r[Nobody else is here.]\r");
}

}  // namespace
