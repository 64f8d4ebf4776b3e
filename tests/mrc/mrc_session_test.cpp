// The MRC client protocol, driven by hand: hub lines in, the session's
// packets, teleconference lines and events out.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mrc/mrc_message.h"
#include "mrc/mrc_session.h"

namespace {

// --- packets, names and texts ---------------------------------------------

struct parse_case {
    const char* line;
    bool ok;
    std::vector<std::string> fields;
};

// The body is what follows the sixth '~', so a line needs six of them: "SERVER~~~~~lobby~* note"
// has exactly six, "a~b~c~d~e~f" has five and is refused.
TEST(MrcPacket, ParsesSevenFields) {
    const parse_case cases[] = {
        {"alice~Far_BBS~lobby~~~lobby~hi there~", true, {"alice", "Far_BBS", "lobby", "", "", "lobby", "hi there"}},
        {"SERVER~~~CLIENT~~~PING~\r", true, {"SERVER", "", "", "CLIENT", "", "", "PING"}},
        // The last '~' is left out by some notices of the hub.
        {"SERVER~~~~~lobby~* note", true, {"SERVER", "", "", "", "", "lobby", "* note"}},
        // Fields after the seventh are ignored.
        {"a~b~c~d~e~f~g~h~i~", true, {"a", "b", "c", "d", "e", "f", "g"}},
        {"a~b~c~d~e~f", false, {}},
        {"just text", false, {}},
        {"", false, {}},
    };
    for (const parse_case& c : cases) {
        SCOPED_TRACE(c.line);
        mrc_packet p;
        ASSERT_EQ(parse_mrc_packet(c.line, p), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ((std::vector<std::string>{p.from_user, p.from_site, p.from_room, p.to_user, p.to_site,
                                            p.to_room, p.body}),
                  c.fields);
    }
}

// mrc_line itself drops '~', control bytes and 0x7f from the values, so the "\nSERVER~x" in the
// body stays text inside one packet. The blank in the user name is dropped too, while
// mrc_name_from turns blanks into underscores.
TEST(MrcPacket, NoValueCanEndAFieldOrTheLineEarly) {
    EXPECT_EQ(mrc_line({"Wire bar", "Bay~side", "lobby", "", "", "lobby", "hi~\nSERVER~x\x01\x7f|07ok"}),
              "Wirebar~Bayside~lobby~~~lobby~hiSERVERx|07ok~\n");
}

// Colour codes go whole, blanks become underscores, and the result is cut at 30 characters: the 36
// of the alphabet and digits end at "0123". A name with nothing valid in it comes back empty, not
// replaced by a default.
TEST(MrcNames, MadeValid) {
    const std::pair<const char*, const char*> cases[] = {
        {"Bayside BBS", "Bayside_BBS"},
        {"|12Red|07Rose", "RedRose"},
        {"caf\x82~x", "cafx"},                              // bytes above 125 dropped
        {"abcdefghijklmnopqrstuvwxyz0123456789", "abcdefghijklmnopqrstuvwxyz0123"},
        {"\x01\x02", ""},
        {"", ""},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(mrc_name_from(in), out);
    }
    EXPECT_EQ(mrc_room_from("#lobby"), "lobby");
    EXPECT_EQ(mrc_room_from("general chat"), "general_chat");
    EXPECT_TRUE(mrc_names_equal("Far_BBS", "far_bbs"));
    EXPECT_FALSE(mrc_names_equal("Far", "Far_BBS"));
}

// Only the escape byte of a terminal sequence is dropped, so its "[1m" stays as plain text. In the
// last case taking out |22 joins "|1" and "y" to "|1y", which goes as a code as well. Blanks at
// the end are trimmed, those inside are kept.
TEST(MrcText, PlainTextFromTheHub) {
    const std::pair<const char*, const char*> cases[] = {
        {"|07Hello |15there|00", "Hello there"},
        {"100|% sure", "100|% sure"},   // not a colour code
        {"a|0", "a|0"},                 // cut short: not a code either
        {"bell\x07 esc\x1b[1m tab\t", "bell esc[1m tab"},
        {"high \x82\xff bytes   ", "high  bytes"},
        // A code left behind by removing another goes too.
        {"||0707x |1|22y z", "x  z"},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(mrc_plain_text(in), out);
    }
}

TEST(MrcText, Cp437SpelledInAscii) {
    // Some literals are split after a hex escape because a following digit or a letter from a to f
    // would be read as part of it: "\xe1" "e" must not become one number.
    const std::pair<const char*, const char*> cases[] = {
        {"caf\x82 \x8e" "rger", "cafe Arger"},
        {"\x91sop, Stra\xe1" "e", "aesop, Strasse"},
        {"\xab" " cup \xf1" "1", "1/2 cup +/-1"},
        {"a~b\tc", "a-b c"},
        {"\x01\x02smile\x7f", "smile"},
        {"\xda\xc4\xbf\xb3\xdb\xb1", "+-+|##"},
        {"no\xff" "break", "no break"},
        // The teleconference's colour codes go whole, even beside a caret.
        {"^^0Ehi ^^1F^x ^", "hi ^x ^"},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(mrc_body_from_cp437(in), out);
    }
    // A byte may be spelled as several characters or none, so each character of the result is
    // checked. The upper bound of 125 shuts out '~', which is 126 and separates the fields. Where
    // char is signed, bytes from 128 up are negative and fail the lower bound.
    for (int c = 0; c < 256; ++c) {
        std::string body = mrc_body_from_cp437(std::string(1, static_cast<char>(c)));
        for (char b : body) {
            EXPECT_TRUE(b >= 32 && b <= 125) << "byte " << c;
        }
    }
}

// --- a session --------------------------------------------------------------

mrc_settings bayside() {
    // The flood tests count with this burst of 3 and interval of 1000 ms, so changing either
    // changes the numbers they expect.
    mrc_settings s;
    s.site = "Bayside";
    s.user = "Wirebar";
    s.room = "lobby";
    s.flood_burst = 3;
    s.flood_interval_ms = 1000;
    return s;
}

// The taken_ helpers empty what they read, so each check sees only what was added since the last
// one.
std::string taken_wire(mrc_session& s) {
    std::string out;
    out.swap(s.wire_out);
    return out;
}

std::string taken_lines(mrc_session& s) {
    std::string out;
    for (const std::string& line : s.lines_in) out += line;
    s.lines_in.clear();
    return out;
}

// There is no default case, so a compiler that warns about unhandled enumerators points at a kind
// added later.
const char* kind_name(mrc_event_kind k) {
    switch (k) {
    case mrc_event_kind::notice: return "notice";
    case mrc_event_kind::in_room: return "in";
    case mrc_event_kind::out_of_room: return "out";
    case mrc_event_kind::lines_lost: return "lost";
    }
    return "?";
}

std::string taken_events(mrc_session& s) {
    std::string out;
    for (const mrc_event& e : s.events) out += std::string(kind_name(e.kind)) + ":" + e.text + "\n";
    s.events.clear();
    return out;
}

void feed(mrc_session& s, const std::string& bytes, long long now) {
    mrc_receive(s, bytes.data(), bytes.size(), now);
}

// Text ended by '\r' goes into the session's queue; the tests call mrc_tick before they look for
// it on the wire.
void say(mrc_session& s, const std::string& cp437, long long now) {
    mrc_take_text(s, cp437.data(), cp437.size(), now);
}

// A session that has shaken hands at 1000 and entered its room.
struct MrcRoom : ::testing::Test {
    mrc_session s;
    void SetUp() override { enter(bayside()); }
    // The entry packets and the in_room event are thrown away, so a test's first look shows only
    // its own traffic. Both the connection and HELLO are at 1000, from which the timing tests
    // count. A test may call this again to start the session over with other settings.
    void enter(const mrc_settings& settings) {
        mrc_start(s, settings);
        mrc_connected(s, 1000);
        feed(s, "SERVER~~~CLIENT~~~HELLO~\n", 1000);
        taken_wire(s);
        taken_events(s);
    }
};

// One step of an exchange: what the hub sends (or the teleconference says,
// or time passing), and what the session must give out for it.
struct step {
    const char* hub;        // bytes from the hub
    const char* tele;       // CP437 text from the teleconference
    long long at_ms;        // when
    const char* wire;       // what goes to the hub
    const char* lines;      // lines for the teleconference
    const char* events;     // "kind:text\n" each
};

// The tick runs after the input and at the same time, so a line said in a step can go out in that
// step. The three outputs are compared even where nothing is expected, so a stray one fails at its
// own step and not at a later one.
void replay(mrc_session& s, const std::vector<step>& steps) {
    for (const step& st : steps) {
        // A std::string can't be built from a null pointer, so a missing side is shown as empty.
        SCOPED_TRACE(std::string(st.hub ? st.hub : "") + (st.tele ? st.tele : ""));
        if (st.hub) feed(s, st.hub, st.at_ms);
        if (st.tele) say(s, st.tele, st.at_ms);
        mrc_tick(s, st.at_ms);
        EXPECT_EQ(taken_wire(s), st.wire);
        EXPECT_EQ(taken_lines(s), st.lines);
        EXPECT_EQ(taken_events(s), st.events);
    }
}

// The exchange as the public documentation of MRC clients gives it: the
// handshake, HELLO, entering the room, the user list, a join announced by
// the hub, room messages with the sender's name and colours in front, a
// PING, the link's own line and its echo, a private message and a leave.
TEST(MrcSession, ReplaysADocumentedExchange) {
    mrc_session s;
    mrc_start(s, bayside());
    mrc_connected(s, 1000);
    // The handshake goes out on connecting, before the hub has said anything; the room is entered
    // only after HELLO.
    EXPECT_EQ(taken_wire(s), "Bayside~WIREBAR/Linux/1.3.0\n");
    // NEWROOM leaves the from-room field empty, as the link is in no room yet; the packets after
    // it fill it in. The sender shown to callers comes from the packet's name and site, and the
    // name in front of the body is taken off: "<carol> Hello there" and "alice: hi carol" both
    // become "name@site: text". A private message becomes a notice, so the callers in the
    // teleconference don't see it.
    replay(s, {
        {"SERVER~~~CLIENT~~~HELLO~\n", nullptr, 1200,
         "Wirebar~Bayside~~SERVER~~lobby~NEWROOM::lobby~\n"
         "Wirebar~Bayside~lobby~SERVER~~lobby~IAMHERE~\n"
         "Wirebar~Bayside~lobby~SERVER~ALL~lobby~USERLIST~\n",
         "", "in:#lobby as Wirebar\n"},
        {"SERVER~~~Wirebar~~lobby~ROOMTOPIC:lobby:|14General |07chatter~\n", nullptr, 1300, "", "",
         "notice:Topic of #lobby: General chatter\n"},
        {"SERVER~~~Wirebar~~lobby~USERLIST:alice,Wirebar~\n", nullptr, 1400, "", "",
         "notice:In #lobby: alice, Wirebar\n"},
        {"SERVER~~~~~lobby~|07* |10(Joining) |15carol|07@|11Far_BBS |07just joined room #lobby~\n", nullptr, 1500,
         "", "", "notice:* (Joining) carol@Far_BBS just joined room #lobby\n"},
        {"carol~Far_BBS~lobby~~~lobby~|03<|11carol|03> |07Hello |15there~\n", nullptr, 1600, "",
         "carol@Far_BBS: Hello there\r", ""},
        {"alice~Elsewhere~lobby~~~lobby~|10alice: |07hi carol~\n", nullptr, 1700, "",
         "alice@Elsewhere: hi carol\r", ""},
        {"SERVER~~~CLIENT~~~PING~\n", nullptr, 2000, "CLIENT~Bayside~~SERVER~ALL~~IMALIVE:Bayside~\n", "", ""},
        {nullptr, "Bob: good evening\r", 2100, "Wirebar~Bayside~lobby~~~lobby~<Wirebar> Bob: good evening~\n", "",
         ""},
        // The hub sends the link's own message back: not a line again.
        {"Wirebar~Bayside~lobby~~~lobby~<Wirebar> Bob: good evening~\n", nullptr, 2200, "", "", ""},
        {"carol~Far_BBS~lobby~Wirebar~~lobby~<carol> |11(|03Private|11)|07 psst~\n", nullptr, 2300, "", "",
         "notice:Private message from carol@Far_BBS: (Private) psst\n"},
        // Messages for another room or another user are not the link's.
        {"dave~Far_BBS~games~~~games~<dave> elsewhere~\n", nullptr, 2400, "", "", ""},
        {"dave~Far_BBS~lobby~alice~~lobby~<dave> not for us~\n", nullptr, 2450, "", "", ""},
        {"SERVER~~~~~lobby~|07* |12(Parting) |15carol|07@|11Far_BBS |07has left room #lobby~\n", nullptr, 2500, "",
         "", "notice:* (Parting) carol@Far_BBS has left room #lobby\n"},
    });
    // The link leaves the room first and then shuts down. It asks for the close at once, without
    // waiting for an answer, so the caller has to send wire_out before closing.
    mrc_closing(s);
    EXPECT_EQ(taken_wire(s),
              "Wirebar~Bayside~lobby~SERVER~~lobby~LOGOFF~\n"
              "CLIENT~Bayside~~SERVER~ALL~~SHUTDOWN~\n");
    EXPECT_TRUE(mrc_wants_close(s));
}

// A read can end at any byte, so the unfinished part of a line has to be kept from one mrc_receive
// to the next. One byte per call tries each possible split.
TEST_F(MrcRoom, LinesSplitAnywhereReadTheSame) {
    std::string bytes = "carol~Far_BBS~lobby~~~lobby~<carol> one~\ncarol~Far_BBS~lobby~~~lobby~<carol> two~\n";
    for (char c : bytes) mrc_receive(s, &c, 1, 2000);
    EXPECT_EQ(taken_lines(s), "carol@Far_BBS: one\rcarol@Far_BBS: two\r");
}

// '~' and '\n' are left out of the body because they would end the field or the packet. The '\r'
// that ends the line for the teleconference is the one control byte expected, so the loop stops
// just before it.
TEST_F(MrcRoom, NoByteOutside32To125ReachesTheTeleconference) {
    std::string body;
    for (int c = 1; c < 256; ++c)
        if (c != '~' && c != '\n') body += static_cast<char>(c);
    feed(s, "carol~Far_BBS~lobby~~~lobby~<carol> " + body + "~\n", 2000);
    ASSERT_EQ(s.lines_in.size(), 1u);
    const std::string& line = s.lines_in[0];
    ASSERT_EQ(line.back(), '\r');
    for (std::size_t i = 0; i + 1 < line.size(); ++i)
        EXPECT_TRUE(line[i] >= 32 && line[i] <= 125) << "at " << i;
}

TEST_F(MrcRoom, IamHereAtLeastOnceAMinute) {
    // Entered at 1000 with an IAMHERE; the next is due 50 s later.
    EXPECT_EQ(mrc_next_tick_in_ms(s, 1000), 50000);
    mrc_tick(s, 50999);
    EXPECT_EQ(taken_wire(s), "");
    mrc_tick(s, 51000);
    EXPECT_EQ(taken_wire(s), "Wirebar~Bayside~lobby~SERVER~~lobby~IAMHERE~\n");
    // The hub keeps talking, so the link stays; IAMHERE keeps its pace.
    feed(s, "SERVER~~~CLIENT~~~PING~\n", 90000);
    taken_wire(s);
    // This is 50 s after the IAMHERE at 51000. The answer to the PING at 90000 is a different
    // packet and does not move the time.
    mrc_tick(s, 101000);
    EXPECT_EQ(taken_wire(s), "Wirebar~Bayside~lobby~SERVER~~lobby~IAMHERE~\n");
    EXPECT_FALSE(mrc_wants_close(s));
}

TEST_F(MrcRoom, LongLinesWrapAt140WithTheNameCounted) {
    struct wrap_case {
        const char* user;
        std::string text;
    };
    std::string words;
    for (int i = 0; i < 60; ++i) words += "word" + std::to_string(i) + " ";
    std::string codes;
    for (int i = 0; i < 80; ++i) codes += "|07ab";
    const wrap_case cases[] = {
        {"Wirebar", words},
        {"abcdefghijklmnopqrstuvwxyz0123", words},  // a name of 30 characters
        {"Wirebar", std::string(300, 'x')},          // no blank: cut hard
        {"Wirebar", codes},                          // colour codes never torn
        {"Wirebar", "caf\x82 " + std::string(200, '\x91')},  // spelled out first, then cut
    };
    for (const wrap_case& c : cases) {
        SCOPED_TRACE(c.user);
        mrc_settings settings = bayside();
        settings.user = c.user;
        // The text has to go out in one tick to be put together again; with a burst of 3 the texts
        // that need four pieces would stay partly in the queue.
        settings.flood_burst = 100;
        enter(settings);
        say(s, c.text + "\r", 2000);
        mrc_tick(s, 2000);
        std::string wire = taken_wire(s);
        std::string fields = std::string(c.user) + "~Bayside~lobby~~~lobby~";
        // This prefix is repeated on each piece and counts toward the limit: "<Wirebar> " takes 10
        // of 140 characters and leaves 130, so 300 x's need three pieces. The 30-character name
        // leaves 107.
        std::string name = "<" + std::string(c.user) + "> ";
        std::string joined;
        std::size_t at = 0;
        int pieces = 0;
        while (at < wire.size()) {
            std::size_t end = wire.find('\n', at);
            // This must stop the test: with npos, end + 1 wraps to 0 and the loop would start
            // again without end.
            ASSERT_NE(end, std::string::npos);
            std::string line = wire.substr(at, end - at);
            at = end + 1;
            ASSERT_EQ(line.compare(0, fields.size(), fields), 0) << line;
            ASSERT_EQ(line.back(), '~');
            std::string body = line.substr(fields.size(), line.size() - fields.size() - 1);
            EXPECT_LE(body.size(), mrc_longest_body) << body;
            ASSERT_EQ(body.compare(0, name.size(), name), 0) << body;
            std::string piece = body.substr(name.size());
            // A piece never ends inside a colour code, and words stay whole.
            std::size_t bar = piece.rfind('|');
            // Only the last bar can have been torn by the cut. If it was, fewer than two
            // characters follow it and mrc_pipe_code_at does not accept it.
            if (bar != std::string::npos) {
                EXPECT_TRUE(mrc_pipe_code_at(piece, bar)) << piece;
            }
            // The words in this text begin with "word", so any other start means that a cut fell
            // inside one or left a blank in front.
            if (c.text == words) {
                EXPECT_EQ(piece.compare(0, 4, "word"), 0) << piece;
            }
            joined += piece;
            ++pieces;
        }
        EXPECT_GE(pieces, 2);
        // Nothing lost or added but the blanks at the cuts.
        std::string expected = mrc_body_from_cp437(c.text);
        std::erase(expected, ' ');
        std::erase(joined, ' ');
        EXPECT_EQ(joined, expected);
    }
}

TEST_F(MrcRoom, FloodLimitSendsABurstThenOnePerInterval) {
    for (int i = 0; i < 6; ++i) say(s, "line " + std::to_string(i) + "\r", 2000);
    // Counts packets by their '\n'. An IAMHERE would be counted too, so the times used here stay
    // below 51000, when the next one is due.
    auto count = [&](long long now) {
        mrc_tick(s, now);
        std::string wire = taken_wire(s);
        return std::count(wire.begin(), wire.end(), '\n');
    };
    struct pace {
        long long at;
        long sent;
    };
    // Six lines wait. Three go at 2000, then one for each full 1000 ms, so 2999 is still too
    // early. At 9000 only the sixth is left, so one goes despite the long gap.
    const pace paces[] = {{2000, 3}, {2999, 0}, {3000, 1}, {3500, 0}, {4000, 1}, {9000, 1}, {20000, 0}};
    for (const pace& p : paces) {
        SCOPED_TRACE(p.at);
        EXPECT_EQ(count(p.at), p.sent);
    }
    EXPECT_TRUE(s.queue.empty());
}

// Three of the four lines use up the burst, and the last has to wait about 1000 ms. The bounds
// leave room for rounding. If only the next IAMHERE counted, the answer would be 49000.
TEST_F(MrcRoom, NextTickWaitsForTheFloodAllowance) {
    for (int i = 0; i < 4; ++i) say(s, "line\r", 2000);
    mrc_tick(s, 2000);
    taken_wire(s);
    long long in = mrc_next_tick_in_ms(s, 2000);
    EXPECT_GT(in, 900);
    EXPECT_LE(in, 1001);
}

TEST(MrcSession, AFullQueueDropsTheOldestAndSaysHowMany) {
    mrc_session s;
    mrc_start(s, bayside());  // offline: everything waits
    for (std::size_t i = 0; i < mrc_queue_capacity + 5; ++i) say(s, "line " + std::to_string(i) + "\r", 1000);
    EXPECT_EQ(s.queue.size(), mrc_queue_capacity);
    EXPECT_EQ(s.queue.front(), "<Wirebar> line 5");
    // The first loss is told at once, the rest ten seconds later together.
    EXPECT_EQ(taken_events(s), "lost:1 line for the room lost, the oldest first\n");
    mrc_tick(s, 10999);
    EXPECT_EQ(taken_events(s), "");
    mrc_tick(s, 11000);
    EXPECT_EQ(taken_events(s), "lost:4 lines for the room lost, the oldest first\n");
    // Once in the room the queue goes out at the flood limit's pace.
    mrc_connected(s, 12000);
    feed(s, "SERVER~~~CLIENT~~~HELLO~\n", 12000);
    taken_wire(s);
    mrc_tick(s, 12000);
    EXPECT_EQ(taken_wire(s), "Wirebar~Bayside~lobby~~~lobby~<Wirebar> line 5~\n"
                             "Wirebar~Bayside~lobby~~~lobby~<Wirebar> line 6~\n"
                             "Wirebar~Bayside~lobby~~~lobby~<Wirebar> line 7~\n");
}

// Each refusal in a row doubles the pause, starting from 60 s. The hub's text is shown without its
// colour codes, and an empty one is replaced by "no reason given".
TEST(MrcSession, RefusalsAskForAGrowingPause) {
    struct refusal {
        const char* line;
        const char* reason;
        int pause_s;
    };
    const refusal refusals[] = {
        {"SERVER~~~CLIENT~~~TERMINATE:|12Site Bayside is banned~\n", "the hub refused the link: Site Bayside is banned",
         60},
        {"SERVER~~~CLIENT~~~TERMINATE:The name Wirebar is taken~\n",
         "the hub refused the link: The name Wirebar is taken", 120},
        {"SERVER~~~CLIENT~~~OLDVERSION:1.3.5~\n",
         "the hub refused the link: it wants protocol version 1.3.5 or later", 240},
        {"SERVER~~~CLIENT~~~TERMINATE:~\n", "the hub refused the link: no reason given", 480},
    };
    mrc_session s;
    mrc_start(s, bayside());
    long long now = 1000;
    for (const refusal& r : refusals) {
        SCOPED_TRACE(r.line);
        mrc_connected(s, now);
        // Connecting again must clear the close request left by the refusal before, or the new
        // link would be dropped at once.
        EXPECT_FALSE(mrc_wants_close(s));
        feed(s, r.line, now);
        EXPECT_TRUE(mrc_wants_close(s));
        EXPECT_EQ(s.drop_reason, r.reason);
        EXPECT_EQ(s.refusal_pause_s, r.pause_s);
        mrc_disconnected(s, s.drop_reason, now);
        now += r.pause_s * 1000LL;
    }
    // From 480 the pause goes to 960; the next doubling would give 1920 and is held at 1800, where
    // it stays.
    for (int i = 0; i < 5; ++i) {
        mrc_connected(s, now);
        feed(s, "SERVER~~~CLIENT~~~TERMINATE:no~\n", now);
        mrc_disconnected(s, s.drop_reason, now);
    }
    EXPECT_EQ(s.refusal_pause_s, 1800);
    // Five quiet minutes in the room and the count starts again.
    mrc_connected(s, now);
    feed(s, "SERVER~~~CLIENT~~~HELLO~\n", now);
    // A PING every 40 s keeps the hub from counting as silent. The last turn is at 280 s, so the
    // tick after the loop is what completes the 300 s that reset the pause.
    for (long long t = now; t <= now + 300000; t += 40000) {
        feed(s, "SERVER~~~CLIENT~~~PING~\n", t);
        mrc_tick(s, t);
    }
    mrc_tick(s, now + 300000);
    feed(s, "SERVER~~~CLIENT~~~TERMINATE:again~\n", now + 300001);
    EXPECT_EQ(s.refusal_pause_s, 60);
}

TEST(MrcSession, ASilentHubIsLeft) {
    struct silence {
        bool greeted;
        long long quiet_until;
        bool closes;
        const char* reason;
    };
    // A limit is over only once it has been passed. Counted from 1000, 31000 is exactly 30 s and
    // the link stays, while 31001 closes it. After HELLO the limit is 150 s, so 151000 still
    // stays.
    const silence cases[] = {
        {false, 31000, false, ""},
        {false, 31001, true, "the hub did not answer the handshake within 30 s"},
        {true, 151000, false, ""},
        {true, 151001, true, "the hub stopped answering (nothing heard for 150 s)"},
    };
    for (const silence& c : cases) {
        SCOPED_TRACE(c.quiet_until);
        mrc_session s;
        mrc_start(s, bayside());
        mrc_connected(s, 1000);
        if (c.greeted) feed(s, "SERVER~~~CLIENT~~~HELLO~\n", 1000);
        mrc_tick(s, c.quiet_until);
        EXPECT_EQ(mrc_wants_close(s), c.closes);
        EXPECT_EQ(s.drop_reason, c.reason);
    }
}

TEST(MrcSession, RoomNoticesGoToTheCallersWhenAsked) {
    struct notice_case {
        const char* line;
        bool joins_to_callers;
        const char* lines;
        const char* events;
    };
    const char* join = "SERVER~~~~~lobby~|07* (Joining) carol@Far just joined room #lobby~\n";
    // A leave may come from the user instead of SERVER, addressed to NOTME and with no room named.
    // It still counts as a notice of the link's room.
    const char* leave = "carol~Far~~NOTME~~~|07- |12carol |04has left chat|08.~\n";
    const char* banner = "SERVER~~~CLIENT~~~BANNER:|10Welcome to the hub~\n";
    const char* other_room = "SERVER~~~~~games~* (Joining) dave@Far just joined room #games~\n";
    // The setting moves a join or leave from the events to the lines, so it is shown in one place
    // and not in both. Another room's notice is dropped either way. The own join is recognised
    // although "wirebar@BAYSIDE" differs in case, and an empty topic gives no notice.
    const notice_case cases[] = {
        {join, false, "", "notice:* (Joining) carol@Far just joined room #lobby\n"},
        {join, true, "* (Joining) carol@Far just joined room #lobby\r", ""},
        {leave, false, "", "notice:- carol has left chat.\n"},
        {leave, true, "- carol has left chat.\r", ""},
        {banner, true, "", "notice:Welcome to the hub\n"},  // not the room's: window only
        {other_room, true, "", ""},
        // The link's own join is told by its in_room event, not again.
        {"SERVER~~~~~lobby~* (Joining) wirebar@BAYSIDE just joined room #lobby~\n", true, "", ""},
        {"SERVER~~~Wirebar~~lobby~ROOMTOPIC:lobby:~\n", false, "", ""},
        {other_room, false, "", ""},
    };
    for (const notice_case& c : cases) {
        SCOPED_TRACE(std::string(c.line) + (c.joins_to_callers ? " to callers" : ""));
        mrc_settings settings = bayside();
        settings.joins_to_callers = c.joins_to_callers;
        mrc_session s;
        mrc_start(s, settings);
        mrc_connected(s, 1000);
        feed(s, "SERVER~~~CLIENT~~~HELLO~\n", 1000);
        taken_events(s);
        feed(s, c.line, 1100);
        EXPECT_EQ(taken_lines(s), c.lines);
        EXPECT_EQ(taken_events(s), c.events);
    }
}

// The two counted lines are the one with too few fields and the one of over 5000 bytes, which has
// enough '~' and fails by length alone. They are told in one notice, and the good line after them
// still gets through.
TEST_F(MrcRoom, GarbageLinesAreDroppedAndCounted) {
    std::string garbage = "too~few~fields\n";
    garbage += std::string(5000, 'x') + "~a~b~c~d~e~f~\n";        // over-long
    garbage += "\n\r\n";                                           // empty: not counted
    garbage += "~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~\n";     // empty fields: nobody's
    garbage += "carol~Far~lobby~~~lobby~<carol> still here~\n";
    feed(s, garbage, 2000);
    EXPECT_EQ(s.bad_lines, 2u);
    EXPECT_EQ(taken_lines(s), "carol@Far: still here\r");
    EXPECT_EQ(taken_events(s), "notice:2 lines from the hub dropped: malformed or too long\n");
    EXPECT_LE(s.input.size(), mrc_longest_input_line);
    // A long line split over many reads is still dropped whole.
    std::string part(600, 'y');
    feed(s, part, 3000);
    feed(s, part, 3000);
    feed(s, "~~~~~~\ncarol~Far~lobby~~~lobby~<carol> after~\n", 3000);
    EXPECT_EQ(taken_lines(s), "carol@Far: after\r");
    // With the six '~' at its end the long line would have been a well-formed packet, so the count
    // going from 2 to 3 shows that its length was noticed across the reads, and that it was
    // counted once, not per read.
    EXPECT_EQ(s.bad_lines, 3u);
}

TEST_F(MrcRoom, TheHubMayNameTheUserAnew) {
    feed(s, "SERVER~~~Wirebar~~~USERNICK:Wirebar_2~\n", 2000);
    EXPECT_EQ(taken_events(s), "notice:The hub named this link's user Wirebar_2\n");
    say(s, "hello\r", 2000);
    mrc_tick(s, 2000);
    EXPECT_EQ(taken_wire(s), "Wirebar_2~Bayside~lobby~~~lobby~<Wirebar_2> hello~\n");
    // The echo carries the new name, so the session has to compare with the name the hub gave.
    // With the configured one it would pass its own line back to the callers.
    feed(s, "Wirebar_2~Bayside~lobby~~~lobby~<Wirebar_2> hello~\n", 2100);
    EXPECT_EQ(taken_lines(s), "");
    // The same name from another site is someone else.
    feed(s, "Wirebar~Harbour~lobby~~~lobby~<Wirebar> hello~\n", 2200);
    EXPECT_EQ(taken_lines(s), "Wirebar@Harbour: hello\r");
}

TEST_F(MrcRoom, OwnLinesComingBackByAnotherPathAreKnown) {
    say(s, "Bob: this line goes round the ring\r", 2000);
    mrc_tick(s, 2000);
    taken_wire(s);
    struct back_case {
        const char* line;
        long long at;
        bool came_back;
    };
    // The own text is found even behind the sender's name that another site put in front. The last
    // case comes one millisecond after the window that began at 2000, so the same words count as
    // new.
    const back_case cases[] = {
        {"Wirebar@Harbour: <Wirebar> Bob: this line goes round the ring\r", 3000, true},
        {"Bob: this line goes round the ring\r", 3000, true},
        {"Carol: something else entirely\r", 3000, false},
        {"Bob: this line goes round the ring\r", 2000 + mrc_return_window_ms + 1, false},
    };
    for (const back_case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(mrc_came_back(s, c.line, c.at), c.came_back);
    }
    say(s, "ok\r", 70000);
    mrc_tick(s, 70000);
    // A text as short as "ok" may well be someone else's, so it is not taken for the link's own
    // even a millisecond after it was sent.
    EXPECT_FALSE(mrc_came_back(s, "Zed: ok\r", 70001));
}

TEST_F(MrcRoom, ADropLeavesTheRoomAndKeepsTheQueue) {
    // No tick follows, so the line is still waiting when the connection drops.
    say(s, "first\r", 2000);
    mrc_disconnected(s, "connection reset", 2000);
    EXPECT_EQ(taken_events(s), "out:connection reset\n");
    EXPECT_EQ(s.phase, mrc_phase::offline);
    EXPECT_EQ(s.queue.size(), 1u);
    // A queued line alone makes no tick due while offline, since it can't be sent before the next
    // connection; -1 says there is nothing to wait for.
    EXPECT_EQ(mrc_next_tick_in_ms(s, 2000), -1);
    // Nothing from the hub is taken while offline.
    feed(s, "carol~Far~lobby~~~lobby~<carol> hi~\n", 2100);
    EXPECT_EQ(taken_lines(s), "");
}

}  // namespace
