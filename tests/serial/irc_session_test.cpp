// The IRC client protocol of an irc: line, driven by hand: server lines in,
// the session's commands, teleconference lines and events out.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "irc/irc_message.h"
#include "irc/irc_session.h"
#include "support/temporary_directory.h"

namespace {

// --- messages -------------------------------------------------------------

struct parse_case {
    const char* line;
    // When false, the loop checks the return value and goes on, so the four fields after it are
    // placeholders that nothing compares.
    bool ok;
    const char* prefix;
    const char* command;
    std::vector<std::string> params;
};

// The cases fix the grammar: tags are skipped, a trailing CR is dropped, the command is put in
// capitals, and runs of blanks separate parameters but are kept after the colon. The fifteenth
// parameter takes the rest of the line, so "15 16 17" stays whole. A command is either letters or
// exactly three digits, which is why "12", "1234" and "PRIV1MSG" fail.
TEST(IrcMessage, ParsesTheLinesServersSend) {
    const parse_case cases[] = {
        {"PING :one.test", true, "", "PING", {"one.test"}},
        {":n!u@h PRIVMSG #pub :hello there\r", true, "n!u@h", "PRIVMSG", {"#pub", "hello there"}},
        {"@time=2024-01-01T00:00:00Z;msgid=x :n!u@h JOIN #pub", true, "n!u@h", "JOIN", {"#pub"}},
        {":srv 001 Bay :Welcome  to   IRC", true, "srv", "001", {"Bay", "Welcome  to   IRC"}},
        {"  :srv   005  Bay  NICKLEN=9   LINELEN=1024 :are supported", true, "srv", "005",
         {"Bay", "NICKLEN=9", "LINELEN=1024", "are supported"}},
        {"privmsg #a :", true, "", "PRIVMSG", {"#a", ""}},
        {"NOTICE #a ::-)", true, "", "NOTICE", {"#a", ":-)"}},
        {"C 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17", true, "", "C",
         {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15 16 17"}},
        {"", false, "", "", {}},
        {":only.a.prefix", false, "", "", {}},
        {"@tags-only", false, "", "", {}},
        {"12 x", false, "", "", {}},
        {"1234 x", false, "", "", {}},
        {"PRIV1MSG x", false, "", "", {}},
        {"\x01\x02\x03 junk", false, "", "", {}},
    };
    for (const parse_case& c : cases) {
        SCOPED_TRACE(c.line);
        irc_message m;
        ASSERT_EQ(parse_irc_message(c.line, m), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(m.prefix, c.prefix);
        EXPECT_EQ(m.command, c.command);
        EXPECT_EQ(m.params, c.params);
    }
}

TEST(IrcMessage, NoValueCanEndACommandEarly) {
    // CR and LF are taken out of the values, so the QUIT stays inside the text of the one PRIVMSG
    // instead of starting a command of its own. The flag true puts a colon before the last value,
    // which lets it hold blanks; false leaves it bare, as the JOIN key below.
    EXPECT_EQ(irc_line({"PRIVMSG", "#pub", "hi\r\nQUIT :bye\0x"}, true),
              "PRIVMSG #pub :hiQUIT :bye\r\n");
    EXPECT_EQ(irc_line({"JOIN", "#pub", "key"}, false), "JOIN #pub key\r\n");
}

TEST(IrcMessage, NicksAndChannelsCompareWithoutCase) {
    // IRC's traditional case rule also pairs []\~ with {}|^, so comparing with a plain tolower
    // would miss both of these.
    EXPECT_TRUE(irc_names_equal("#Pub[1]", "#pub{1}"));
    EXPECT_TRUE(irc_names_equal("Bay\\side~", "bay|SIDE^"));
    EXPECT_FALSE(irc_names_equal("#pub", "#pub2"));
    // The nick ends at the first "!" or "@"; a server's prefix has neither and comes back whole.
    EXPECT_EQ(irc_nick_of("nick!user@host"), "nick");
    EXPECT_EQ(irc_nick_of("nick@host"), "nick");
    EXPECT_EQ(irc_nick_of("server.name"), "server.name");
}

// --- names, texts and cuts ------------------------------------------------

TEST(IrcNames, NickFromTheBbsName) {
    // Characters a nick can't hold are dropped, and so are digits and dashes in front, though
    // dashes further on stay: "--[Rat's Nest]--" gives "[RatsNest]--". If nothing is left the nick
    // is "Wirebar". The last name is cut to 30 characters.
    const std::pair<const char*, const char*> cases[] = {
        {"Bayside BBS", "BaysideBBS"},
        {"An Unknown System", "AnUnknownSystem"},
        {"1st Choice", "stChoice"},
        {"--[Rat's Nest]--", "[RatsNest]--"},
        {"\x82l\x82ve", "lve"},
        {"", "Wirebar"},
        {"!!! ???", "Wirebar"},
        {"ThisNameIsMuchLongerThanThirtyCharacters", "ThisNameIsMuchLongerThanThirty"},
    };
    for (auto [name, nick] : cases) {
        EXPECT_EQ(irc_nick_from_name(name), nick) << name;
        // Whatever the name was, the nick made from it has to pass the validity check too, so the
        // two functions can't drift apart.
        EXPECT_TRUE(irc_nick_is_valid(irc_nick_from_name(name))) << name;
    }
    EXPECT_FALSE(irc_nick_is_valid("9lives"));
    EXPECT_FALSE(irc_nick_is_valid("has space"));
    EXPECT_FALSE(irc_nick_is_valid(""));
}

TEST(IrcNames, ChannelsThatCanBeJoined) {
    for (const char* good : {"#pub", "&local", "+modeless", "!ABCDEpub", "#\xc3\xa9t\xc3\xa9"})
        EXPECT_TRUE(irc_channel_is_valid(good)) << good;
    for (const char* bad : {"", "#", "pub", "#a b", "#a,b", "#a\x07", "#a\x01"})
        EXPECT_FALSE(irc_channel_is_valid(bad)) << bad;
    // The "#" and 50 letters make 51 bytes, which is too long although each character is allowed.
    EXPECT_FALSE(irc_channel_is_valid("#" + std::string(50, 'x')));
}

TEST(IrcText, FormattingAndControlCodesAreRemoved) {
    // Several literals are split in two because a C++ hex escape takes every hex digit that
    // follows: "\x02bold" would read the b as part of the number. A colour code takes at most two
    // digits, so from "\x03" "123" the 3 stays as text, and a comma belongs to it only after a
    // first colour, so ",5comma" stays. Escape sequences are left as they are.
    const std::pair<const char*, const char*> cases[] = {
        {"\x02" "bold\x02 and \x1funder\x1f", "bold and under"},
        {"\x03" "4red\x03 \x03" "04,12both\x0f \x03,5comma", "red both ,5comma"},
        {"\x04" "ff00aahex\x04" "ff00aa,000000x", "hexx"},
        {"\x03" "123", "3"},
        {"tab\there\x07\x7f", "tabhere"},
        {"keep \x1b[1mESC\x1b[0m", "keep \x1b[1mESC\x1b[0m"},
        {"trailing   ", "trailing"},
        {"\x01" "ACTION\x01", "ACTION"},
    };
    for (auto [in, out] : cases) EXPECT_EQ(irc_plain_text(in), out) << in;
}

TEST(IrcText, CutsNeverTearACharacter) {
    // "é" is two bytes, "€" three: a cut lands before them, never inside.
    std::string e_acute = "\xc3\xa9", euro = "\xe2\x82\xac";
    struct cut_case {
        std::string text;
        std::size_t limit;
        // The number of bytes that go into the first piece. In the fifth case the 15 letters and
        // the blank after them make 16, so the next piece starts with a word and not with a blank.
        std::size_t cut;
    };
    const cut_case cases[] = {
        {"short", 10, 5},
        {std::string(9, 'a') + e_acute, 10, 9},
        {std::string(8, 'a') + euro, 10, 8},
        {std::string(10, 'a') + euro, 10, 10},
        {"aaaaaaaaaaaaaaa bbbbb", 20, 16},  // the blank is in the last quarter
        {"aaa bbbbbbbbbbbbbbbbbbbbbbbb", 20, 20},  // too far back: cut hard
    };
    for (const cut_case& c : cases) EXPECT_EQ(irc_cut_point(c.text, c.limit), c.cut) << c.text;
}

// --- the session ----------------------------------------------------------

struct IrcSession : ::testing::Test {
    irc_session s;
    // The clock in milliseconds, moved by hand. The session is told the time in its calls, so the
    // tests can pass minutes without sleeping.
    long long now = 1000000;
    temporary_directory folder{"irc_session"};

    // A private file holding text, as a secret is kept.
    std::string secret_file(const std::string& name, const std::string& text) {
        std::string path = folder.path + "/" + name;
        std::FILE* f = std::fopen(path.c_str(), "w");
        std::fputs(text.c_str(), f);
        std::fclose(f);
        chmod(path.c_str(), 0600);
        return path;
    }

    // Fills in the nick and channel a test left empty, then begins a session and its connection.
    // The log-on commands are waiting in wire_out afterwards. It can be called again within a test
    // to begin from a fresh state, with no disconnect before it.
    void start(irc_settings settings = {}) {
        if (settings.nick.empty()) settings.nick = "Bayside";
        if (settings.channel.empty()) settings.channel = "#pub";
        irc_start(s, settings);
        irc_connected(s, now);
    }
    // The commands written since the last call, one string each.
    std::vector<std::string> sent() {
        std::vector<std::string> lines;
        std::size_t at = 0;
        for (std::size_t end; (end = s.wire_out.find("\r\n", at)) != std::string::npos; at = end + 2)
            lines.push_back(s.wire_out.substr(at, end - at));
        // Tells the session that the buffer has gone out, which empties it. Without this the next
        // call would return the same commands again. A tail without CR LF would not be returned,
        // only discarded.
        irc_wire_written(s);
        return lines;
    }
    std::vector<std::string> lines() {
        std::vector<std::string> out;
        for (const irc_incoming& l : s.lines_in) out.push_back(l.text);
        s.lines_in.clear();
        return out;
    }
    // Unlike sent() and lines(), this leaves the events in place, so a later call returns the
    // earlier ones too. join() clears them.
    std::vector<std::string> events_of(irc_event_kind kind) {
        std::vector<std::string> out;
        for (const irc_event& e : s.events)
            if (e.kind == kind) out.push_back(e.text);
        return out;
    }
    // Feeds one whole line at the present time without a tick. Work that waits for the clock, such
    // as a delayed join or queued text, needs pass() afterwards.
    void hear(const std::string& line) { irc_receive(s, line + "\r\n", now); }
    // Hears one line and asks, as the teleconference side does, whether
    // the line it became is one of ours come back.
    bool came_back_after_hearing(const std::string& line) {
        hear(line);
        EXPECT_EQ(s.lines_in.size(), 1u) << line;
        if (s.lines_in.empty()) return false;
        // Copied before the clear, because the text and words are still needed by the two calls
        // below.
        irc_incoming in = s.lines_in[0];
        s.lines_in.clear();
        // Has to come before the question: irc_came_back looks the line up among those remembered
        // as delivered and answers false for one it doesn't know. The text has the nick in front,
        // the words are what was said.
        irc_remember_delivered(s, in.text, in.words, now);
        return irc_came_back(s, in.text, now);
    }
    // Moves the clock and then ticks once, however long the step is. pass(0) is therefore a tick
    // at the present time, used to let queued lines go out.
    void pass(long long ms) {
        now += ms;
        irc_tick(s, now);
    }
    // Logged on and in the channel, everything so far taken.
    void join(irc_settings settings = {}) {
        // Plays the server's side of a log-on in its required order: the capability list, the
        // welcome, then the echo of our own JOIN. The echo moves the session to in_channel and
        // also shows the user and host that others see in front of our lines. What all this
        // produced is then thrown away, so a test sees just what it causes itself.
        start(settings);
        hear(":srv CAP * LS :multi-prefix");
        hear(":srv 001 " + s.nick + " :Welcome");
        hear(":" + s.nick + "!~wirebar@127.0.0.1 JOIN :#pub");
        sent();
        lines();
        s.events.clear();
    }
};

TEST_F(IrcSession, LogsOnAndJoinsTheChannelWithItsKey) {
    irc_settings settings;
    settings.password_file = secret_file("password", "sesame\n");
    settings.channel_key_file = secret_file("key", "door\n");
    start(settings);
    EXPECT_EQ(sent(), (std::vector<std::string>{"CAP LS 302", "PASS :sesame", "NICK Bayside",
                                                "USER wirebar 0 * :Wirebar teleconference link"}));
    hear(":srv CAP * LS * :multi-prefix");
    // The "*" after LS announces more lines of the list. Ending the negotiation here would miss a
    // capability named in a later line, so CAP END waits for the LS without it.
    EXPECT_TRUE(sent().empty()) << "the list goes on";
    hear(":srv CAP * LS :userhost-in-names");
    EXPECT_EQ(sent(), std::vector<std::string>{"CAP END"});
    hear(":srv 001 Bayside :Welcome Bayside!~wirebar@127.0.0.1");
    EXPECT_EQ(sent(), std::vector<std::string>{"JOIN #pub door"});
    EXPECT_EQ(s.phase, irc_phase::registered);
    // The server may write the channel in another case than the settings do. The echo must still
    // be taken as ours, and the event below shows the configured spelling.
    hear(":Bayside!~wirebar@127.0.0.1 JOIN #PUB");
    EXPECT_EQ(s.phase, irc_phase::in_channel);
    EXPECT_EQ(events_of(irc_event_kind::in_channel), std::vector<std::string>{"#pub as Bayside"});
}

TEST_F(IrcSession, SaslPlainWhenTheServerOffersIt) {
    irc_settings settings;
    settings.password_file = secret_file("password", "sesame\n");
    start(settings);
    sent();
    // The capability's value lists the mechanisms, and PLAIN has to be found behind EXTERNAL. Each
    // later step waits for the server's answer: ACK, then "+", then 903. CAP END comes last,
    // because it lets the server finish the registration.
    hear(":srv CAP * LS :sasl=EXTERNAL,PLAIN multi-prefix");
    EXPECT_EQ(sent(), std::vector<std::string>{"CAP REQ :sasl"});
    hear(":srv CAP * ACK :sasl");
    EXPECT_EQ(sent(), std::vector<std::string>{"AUTHENTICATE PLAIN"});
    hear("AUTHENTICATE +");
    // base64 of NUL "Bayside" NUL "sesame"
    EXPECT_EQ(sent(), std::vector<std::string>{"AUTHENTICATE AEJheXNpZGUAc2VzYW1l"});
    hear(":srv 903 * :SASL authentication successful");
    EXPECT_EQ(sent(), std::vector<std::string>{"CAP END"});
    EXPECT_TRUE(s.drop_reason.empty());
}

// The secrets are read at each log-on and kept nowhere in the session
// after it: not in its settings, not in what was written to the server.
TEST_F(IrcSession, SecretsAreReadAtEachLogOnAndNotKept) {
    const std::string password = "open-sesame-8kq2";
    const std::string key = "door-7f3v";
    // base64 of NUL "Bayside" NUL password, as SASL PLAIN sends it
    const std::string payload = "AEJheXNpZGUAb3Blbi1zZXNhbWUtOGtxMg==";
    irc_settings settings;
    settings.password_file = secret_file("password", password + "\n");
    settings.channel_key_file = secret_file("key", key + "\n");
    start(settings);
    EXPECT_EQ(sent()[1], "PASS :" + password);
    hear(":srv CAP * LS :sasl");
    hear(":srv CAP * ACK :sasl");
    hear("AUTHENTICATE +");
    hear(":srv 903 * :SASL authentication successful");
    hear(":srv 001 Bayside :Welcome");
    // One call gathers everything since the PASS: CAP REQ, AUTHENTICATE PLAIN, the payload at
    // index 2, CAP END, and the JOIN at the end. It also marks the buffer as written, which has to
    // happen before the search for leftovers below.
    std::vector<std::string> log_on = sent();
    EXPECT_EQ(log_on[2], "AUTHENTICATE " + payload);
    EXPECT_EQ(log_on.back(), "JOIN #pub " + key);
    // What is left: the session's own bytes (short strings live there), and
    // every byte of the buffer the log-on was written from.
    std::string_view own(reinterpret_cast<const char*>(&s), sizeof s);
    std::string_view wire(s.wire_out.data(), s.wire_out.capacity());
    for (const std::string& secret : {password, key, payload}) {
        SCOPED_TRACE(secret);
        EXPECT_EQ(own.find(secret), std::string_view::npos);
        EXPECT_EQ(wire.find(secret), std::string_view::npos);
        // The settings hold the path of the file, never what is in it.
        EXPECT_EQ(s.settings.password_file.find(secret), std::string::npos);
    }

    // The next log-on reads the files again: a changed password is used, and
    // a file that became unreadable fails the log-on with a reason that
    // names the file, not its content.
    irc_disconnected(s, "gone", now);
    // The path is the same as before, so the session's own settings already point at the new
    // content; irc_start isn't called again.
    settings.password_file = secret_file("password", "changed-1234\n");
    irc_connected(s, now);
    EXPECT_EQ(sent()[1], "PASS :changed-1234");
    irc_disconnected(s, "gone", now);
    // The reason of an earlier drop is cleared so that the checks below can't pass on an old text.
    s.drop_reason.clear();
    chmod(settings.password_file.c_str(), 0);
    irc_connected(s, now);
    std::vector<std::string> unread = sent();
    if (getuid() != 0) {  // root reads any file
        EXPECT_TRUE(unread.empty()) << "nothing is sent without the password";
        EXPECT_NE(s.drop_reason.find("cannot log on: cannot read " + settings.password_file),
                  std::string::npos)
            << s.drop_reason;
    }
    // This part runs for root as well: the refusal comes from the mode bits themselves, not from a
    // failed open.
    chmod(settings.password_file.c_str(), 0644);
    irc_disconnected(s, "gone", now);
    s.drop_reason.clear();
    irc_connected(s, now);
    EXPECT_TRUE(sent().empty());
    EXPECT_NE(s.drop_reason.find("can be read by its group and read by others"), std::string::npos)
        << s.drop_reason;
    EXPECT_EQ(s.drop_reason.find("changed-1234"), std::string::npos);

    // The key is read again when the link joins again after a kick.
    settings.password_file.clear();
    join(settings);
    // Changed after the join has used the old key. The kick leads to a new join 5 s later, and
    // 5100 ms is just past that pause; the blank in the new key makes it unusable, so no JOIN is
    // sent.
    secret_file("key", "two words\n");
    hear(":Op!o@h KICK #pub Bayside :out");
    pass(5100);
    EXPECT_TRUE(sent().empty());
    EXPECT_NE(s.drop_reason.find("cannot log on: the key in"), std::string::npos) << s.drop_reason;
}

TEST_F(IrcSession, SaslIsNotAskedForWithoutAPasswordOrWithoutPlain) {
    start();
    sent();
    // The server offers SASL, but there is nothing to authenticate with, so the negotiation ends
    // at once. In the second half there is a password, but the server offers just EXTERNAL.
    hear(":srv CAP * LS :sasl");
    EXPECT_EQ(sent(), std::vector<std::string>{"CAP END"});
    irc_settings settings;
    settings.password_file = secret_file("password", "sesame\n");
    start(settings);
    sent();
    hear(":srv CAP * LS :sasl=EXTERNAL");
    EXPECT_EQ(sent(), std::vector<std::string>{"CAP END"});
}

TEST_F(IrcSession, RefusalsEndTheConnectionWithAReasonAndAGrowingPause) {
    struct refusal {
        const char* line;
        const char* reason;
        // True when the server turned the link away, which sets a pause of 60 s; false when it
        // merely closed the connection. ERROR is used for both, so its text has to decide:
        // "K-Lined" is a refusal, "Server going down" is not.
        bool refused;
    };
    const refusal cases[] = {
        {":srv 464 * :Password incorrect", "the server refused the link: wrong password", true},
        {":srv 465 * :You are banned from this server",
         "the server refused the link: banned (You are banned from this server)", true},
        {":srv 904 * :SASL authentication failed", "the server refused the link: wrong password (SASL)", true},
        {"ERROR :Closing Link: 127.0.0.1 (K-Lined)", "the server refused the link: Closing Link: 127.0.0.1 (K-Lined)", true},
        {"ERROR :Closing Link: 127.0.0.1 (Server going down)",
         "the server closed the link: Closing Link: 127.0.0.1 (Server going down)", false},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.line);
        // A new start also takes the pause back to 0. Without that the second case would find 120
        // instead of 60, and the last one would not find 0.
        start();
        hear(c.line);
        EXPECT_EQ(s.drop_reason, c.reason);
        EXPECT_EQ(s.refusal_pause_s, c.refused ? 60 : 0);
    }
    // A second refusal in a row waits longer; joining the channel resets it.
    start();
    hear(":srv 464 * :Password incorrect");
    // The connection ends and begins again without irc_start, which keeps the count of refusals,
    // so the pause doubles from 60 to 120.
    irc_disconnected(s, "closed", now);
    irc_connected(s, now);
    hear(":srv 464 * :Password incorrect");
    EXPECT_EQ(s.refusal_pause_s, 120);
}

TEST_F(IrcSession, AnotherNickWhenTheNickIsTakenOrRefused) {
    start();
    sent();
    hear(":srv 433 * Bayside :Nickname already in use");
    EXPECT_EQ(sent(), std::vector<std::string>{"NICK Bayside_"});
    hear(":srv 433 * Bayside_ :Nickname already in use");
    // The "2" replaces the underscore; the suffixes are put on the original nick and do not pile
    // up.
    EXPECT_EQ(sent(), std::vector<std::string>{"NICK Bayside2"});
    // The welcome names the nick the server has registered, and the session goes by that.
    hear(":srv 001 Bayside2 :Welcome");
    EXPECT_EQ(s.nick, "Bayside2");
    // A server with short nicks refuses a long one: it is cut to nine.
    irc_settings settings;
    settings.nick = "BaysideBBSofTheNorth";
    start(settings);
    sent();
    hear(":srv 432 * BaysideBBSofTheNorth :Nickname too long");
    EXPECT_EQ(sent(), std::vector<std::string>{"NICK BaysideBB"});
    hear(":srv 433 * BaysideBB :Nickname already in use");
    // The nick is now held to nine characters, so the underscore takes the place of the last
    // letter instead of making it ten. When that is refused too, "Wirebar" is the last try, and
    // its refusal ends the connection.
    EXPECT_EQ(sent(), std::vector<std::string>{"NICK BaysideB_"});
    hear(":srv 432 * BaysideB_ :Erroneous nickname");
    EXPECT_EQ(sent(), std::vector<std::string>{"NICK Wirebar"});
    hear(":srv 432 * Wirebar :Erroneous nickname");
    EXPECT_EQ(s.drop_reason, "the server refused the link: no nick is accepted");
}

TEST_F(IrcSession, AnswersPingsWithoutLettingTheTokenAddACommand) {
    start();
    sent();
    hear("PING :one.test");
    // Steps over the flood interval, 2000 ms by default. Without it the second answer would be
    // held back and missing from sent().
    pass(2000);
    // A lone CR does not end the line, so it arrives inside the token. It is removed from the
    // answer, which leaves a single PONG and no QUIT command.
    hear("PING :evil\rQUIT :gone");
    EXPECT_EQ(sent(), (std::vector<std::string>{"PONG :one.test", "PONG :evilQUIT :gone"}));
}

// A flood of PINGs is answered once a flood interval, the last one when the
// interval has passed: the answers never outgrow what the server sends.
TEST_F(IrcSession, AFloodOfPingsIsAnsweredOnceAnInterval) {
    start();
    sent();
    // The first PING is answered at once. The other 999 fall into the same interval, and of them
    // the session keeps just the newest token, so nothing piles up.
    for (int k = 0; k < 1000; ++k) hear("PING :t" + std::to_string(k));
    EXPECT_EQ(sent(), std::vector<std::string>{"PONG :t0"});
    // The caller learns from this when to tick next, which is when the held answer is due.
    EXPECT_EQ(irc_next_tick_ms(s, now), now + 2000);
    pass(1999);
    EXPECT_EQ(sent(), std::vector<std::string>{});
    pass(1);
    EXPECT_EQ(sent(), std::vector<std::string>{"PONG :t999"});
    pass(5000);
    EXPECT_EQ(sent(), std::vector<std::string>{});
}

TEST_F(IrcSession, ChannelTextBecomesLinesWithTheNickInFront) {
    join();
    // Of the nine lines below, four become text. A message gets "nick: " in front and an ACTION "*
    // nick"; the formatting goes from the nick as well as from the words. The VERSION request, the
    // line that is empty once cleaned, the other channel, the server's notice and our own nick
    // give nothing.
    hear(":Alice!a@h PRIVMSG #pub :hello all");
    hear(":Alice!a@h PRIVMSG #PUB :\x01" "ACTION waves\x01");
    hear(":Alice!a@h PRIVMSG #pub :\x01VERSION\x01");
    hear(":Alice!a@h NOTICE #pub :\x02" "bold\x02 \x03" "4news");
    hear(":Al\x03" "4ice!a@h PRIVMSG #pub :\x07" "bell\x01" "ding");
    hear(":Alice!a@h PRIVMSG #pub :\x03" "4\x02");
    hear(":Alice!a@h PRIVMSG #other :elsewhere");
    hear(":srv NOTICE #pub :server notice");
    hear(":Bayside!x@h PRIVMSG #pub :our own nick");
    EXPECT_EQ(lines(), (std::vector<std::string>{"Alice: hello all", "* Alice waves", "Alice: bold news",
                                                 "Alice: bellding"}));
    // A message to our nick is private, so it goes to the window as an event and must not reach
    // the callers.
    hear(":Alice!a@h PRIVMSG Bayside :psst");
    EXPECT_EQ(lines(), std::vector<std::string>{});
    EXPECT_EQ(events_of(irc_event_kind::notice), std::vector<std::string>{"Private message from Alice: psst"});
}

TEST_F(IrcSession, JoinsPartsAndQuitsGoToTheWindowOrToTheCallers) {
    for (bool to_callers : {false, true}) {
        irc_settings settings;
        settings.joins_to_callers = to_callers;
        join(settings);
        hear(":Carol!c@h JOIN :#pub");
        hear(":Carol!c@h PART #pub :later");
        // Dave and Erin were not seen joining, and still their lines are reported; no earlier JOIN
        // is needed.
        hear(":Dave!d@h QUIT :Ping timeout");
        hear(":Erin!e@h NICK :Erin2");
        hear(":Op!o@h KICK #pub Erin2 :behave");
        std::vector<std::string> expected{"Carol joined #pub", "Carol left #pub: later", "Dave quit: Ping timeout",
                                          "Erin is now known as Erin2", "Erin2 was kicked by Op: behave"};
        EXPECT_EQ(lines(), to_callers ? expected : std::vector<std::string>{});
        // The two lists are exact opposites: whichever way the setting points, each report goes to
        // one place and not to both.
        EXPECT_EQ(events_of(irc_event_kind::notice), to_callers ? std::vector<std::string>{} : expected);
    }
}

TEST_F(IrcSession, AKickOrNickWithoutItsArgumentIsMalformedAndIgnored) {
    for (bool to_callers : {false, true}) {
        irc_settings settings;
        settings.joins_to_callers = to_callers;
        join(settings);
        // An empty argument counts as a missing one. The last line has a new nick but no prefix,
        // so nobody can be named as the one who changed.
        for (const char* line : {":eve!e@h KICK #pub", ":eve!e@h KICK #pub :", ":eve!e@h NICK",
                                 ":eve!e@h NICK :", "NICK :Erin2"}) {
            hear(line);
            EXPECT_EQ(lines(), std::vector<std::string>{}) << line;
            EXPECT_EQ(events_of(irc_event_kind::notice), std::vector<std::string>{}) << line;
        }
    }
}

TEST_F(IrcSession, AKickMeansJoiningAgainAfterAPauseThatGrows) {
    join();
    hear(":Op!o@h KICK #pub Bayside :out");
    // The link is still logged on, it has just lost the channel, so a new JOIN is enough and the
    // connection stays.
    EXPECT_EQ(s.phase, irc_phase::registered);
    EXPECT_EQ(events_of(irc_event_kind::out_of_channel),
              std::vector<std::string>{"kicked from #pub by Op: out; joining again in 5 s"});
    pass(4900);
    EXPECT_TRUE(sent().empty());
    pass(200);
    EXPECT_EQ(sent(), std::vector<std::string>{"JOIN #pub"});
    // Getting back in doesn't reset the pause: the second kick doubles it from 5 s to 10 s, so
    // nothing is sent at 9900 ms and the JOIN is there at 10100.
    hear(":Bayside!~wirebar@127.0.0.1 JOIN :#pub");
    hear(":Op!o@h KICK #pub Bayside");
    pass(9900);
    EXPECT_TRUE(sent().empty());
    pass(200);
    EXPECT_EQ(sent(), std::vector<std::string>{"JOIN #pub"});
}

TEST_F(IrcSession, ARefusedJoinIsTriedAgainLater) {
    start();
    hear(":srv 001 Bayside :Welcome");
    sent();
    hear(":srv 474 Bayside #pub :Cannot join channel (+b) -- You are banned");
    EXPECT_EQ(events_of(irc_event_kind::notice).back(),
              "Cannot join #pub: Cannot join channel (+b) -- You are banned (474); trying again in 30 s");
    pass(29000);
    EXPECT_TRUE(sent().empty());
    pass(1000);
    EXPECT_EQ(sent(), std::vector<std::string>{"JOIN #pub"});
    // The second refusal in a row doubles the wait from 30 s to 60 s, although it comes with a
    // different number. Both waits end exactly on time, at 29000 + 1000 and 59000 + 1000 ms.
    hear(":srv 475 Bayside #pub :Cannot join channel (+k)");
    pass(59000);
    EXPECT_TRUE(sent().empty());
    pass(1000);
    EXPECT_EQ(sent(), std::vector<std::string>{"JOIN #pub"});
}

TEST_F(IrcSession, LinesAreCleanedAndCutToWhatTheServerRelays) {
    join();
    std::string long_line = "[From Bob: ";
    for (int i = 0; i < 200; ++i) long_line += "\xc3\xa9";  // 400 bytes of é
    long_line += "]";
    // CR ends a line in the teleconference's text. The double CR makes an empty line, which isn't
    // sent, and the control codes and trailing blanks of the first line are taken out.
    irc_take_text(s, "[From Bob: hi\x01\x07 there]   \r\r" + long_line + "\r", now);
    pass(0);
    std::vector<std::string> out = sent();
    ASSERT_GE(out.size(), 3u);
    EXPECT_EQ(out[0], "PRIVMSG #pub :[From Bob: hi there]");
    // What the server relays: ":" + prefix + " PRIVMSG #pub :" + text + CR LF
    std::size_t relay_overhead = 1 + std::string("Bayside!~wirebar@127.0.0.1").size() + 9 + 4 + 2 + 2;
    std::string joined;
    // Stops at the first command that is not a PRIVMSG, since a PING asking for confirmation can
    // follow the text.
    for (std::size_t i = 1; i < out.size() && out[i].rfind("PRIVMSG", 0) == 0; ++i) {
        std::string text = out[i].substr(std::string("PRIVMSG #pub :").size());
        EXPECT_LE(text.size() + relay_overhead, 512u);
        // Bytes of the form 10xxxxxx continue a UTF-8 character, so a piece starting with one
        // would mean the cut fell inside it.
        EXPECT_NE(static_cast<unsigned char>(text[0]) & 0xC0, 0x80) << "a torn character";
        joined += text;
    }
    EXPECT_EQ(joined, long_line);
}

TEST_F(IrcSession, TheServersLineLengthIsUsed) {
    join();
    hear(":srv 005 Bayside LINELEN=2048 :are supported by this server");
    std::string line(1500, 'x');
    irc_take_text(s, line + "\r", now);
    pass(0);
    // With the usual 512 bytes these 1500 letters would need several commands; the announced 2048
    // lets them go in one.
    EXPECT_EQ(sent().front(), "PRIVMSG #pub :" + line);
}

TEST_F(IrcSession, TheFloodLimitSendsABurstThenASteadyRate) {
    irc_settings settings;
    settings.flood_burst = 3;
    settings.flood_interval_ms = 1000;
    join(settings);
    for (int i = 0; i < 6; ++i) irc_take_text(s, "line " + std::to_string(i) + " of a burst\r", now);
    pass(0);
    EXPECT_EQ(sent().size(), 3u);
    EXPECT_EQ(irc_next_tick_ms(s, now), now + 1001);
    pass(999);
    EXPECT_TRUE(sent().empty());
    pass(2);
    EXPECT_EQ(sent(), std::vector<std::string>{"PRIVMSG #pub :line 3 of a burst"});
    pass(1000);
    pass(1000);
    EXPECT_EQ(sent(), (std::vector<std::string>{"PRIVMSG #pub :line 4 of a burst",
                                                "PRIVMSG #pub :line 5 of a burst"}));
    // Then the server is asked to confirm it read them, within the pace.
    pass(1000);
    EXPECT_EQ(sent(), std::vector<std::string>{"PING :wirebar-1"});
}

TEST_F(IrcSession, LinesWaitOutOfTheChannelAndTheOldestAreDroppedWhenTooMany) {
    start();
    sent();
    for (std::size_t i = 0; i < irc_queue_capacity + 7; ++i)
        irc_take_text(s, "waiting line " + std::to_string(i) + "\r", now);
    pass(0);
    EXPECT_TRUE(sent().empty());
    // Reported as they happen, at most every ten seconds.
    EXPECT_EQ(events_of(irc_event_kind::lines_lost), std::vector<std::string>{"1 line, the oldest first"});
    pass(10000);
    EXPECT_EQ(events_of(irc_event_kind::lines_lost),
              (std::vector<std::string>{"1 line, the oldest first", "6 lines, the oldest first"}));
    hear(":srv 001 Bayside :Welcome");
    hear(":Bayside!~wirebar@127.0.0.1 JOIN :#pub");
    // Takes the JOIN away before the tick. The queued lines are released by the tick and not by
    // hearing the echo, so none is lost here.
    sent();
    pass(0);
    EXPECT_EQ(sent().front(), "PRIVMSG #pub :waiting line 7");
}

TEST_F(IrcSession, LinesNotConfirmedBeforeADropAreReported) {
    join();
    irc_take_text(s, "one line\rtwo lines\r", now);
    pass(0);
    EXPECT_EQ(sent().back(), "PING :wirebar-1");
    // The PONG with the same token confirms the two lines written before that PING. The third line
    // goes out later and is unconfirmed at the drop, so the report counts 1 and not 3.
    hear(":srv PONG srv :wirebar-1");
    irc_take_text(s, "three lines\r", now);
    pass(0);
    irc_disconnected(s, "the peer closed the connection", now);
    EXPECT_EQ(events_of(irc_event_kind::lines_lost),
              std::vector<std::string>{"1 line sent just before the drop may not have reached the network"});
    EXPECT_EQ(events_of(irc_event_kind::out_of_channel), std::vector<std::string>{"the peer closed the connection"});
}

TEST_F(IrcSession, OwnLinesComingBackByAnotherPathAreToldByContent) {
    join();
    std::string mine = "[From Bob: the weather is fine]";
    std::string long_mine = "[From Bob: " + std::string(100, 'w') + "]";
    irc_take_text(s, mine + "\r" + long_mine + "\r[hi]\r", now);
    pass(0);
    // A returned copy of the long line as another link would relay it: names put in front and the
    // end cut off, with 60 of the 100 letters left. It must still be recognised, because what is
    // left is long enough.
    std::string cut_back = ":C!c@h PRIVMSG #pub :[(Bay): Bayside: [From Bob: " + std::string(60, 'w');
    const std::vector<std::pair<std::string, bool>> cases = {
        {":C!c@h PRIVMSG #pub :[(Link): Bayside: " + mine + "]", true},
        {cut_back, true},
        {":C!c@h PRIVMSG #pub :" + mine, true},  // another link of our teleconference
        {":C!c@h PRIVMSG #pub :[(Link): Bayside: [hi]]", false},  // too short to tell
        {":C!c@h PRIVMSG #pub :[From Bob: the weather is]", false},
        {":C!c@h PRIVMSG #pub :\x01" "ACTION quotes " + mine + "\x01", true},
    };
    for (const auto& [line, came_back] : cases) {
        EXPECT_EQ(came_back_after_hearing(line), came_back) << line;
    }
    // A bare copy and one wrapped by another link have different time limits. Just past the
    // shorter one the bare words count as new, while the wrapped copy is still ours; the full
    // return window on top of that ends this as well.
    pass(irc_same_words_window_ms + 1);
    EXPECT_FALSE(came_back_after_hearing(":C!c@h PRIVMSG #pub :" + mine))
        << "the same words later are someone saying them again";
    EXPECT_TRUE(came_back_after_hearing(":C!c@h PRIVMSG #pub :[(Link): Bayside: " + mine + "]"));
    pass(irc_return_window_ms);
    EXPECT_FALSE(came_back_after_hearing(":C!c@h PRIVMSG #pub :[(Link): Bayside: " + mine + "]"))
        << "a minute later it is news again";
    // A line still held by the flood limit (queued, no tick yet) is the
    // link's too, and so is one this link queues after the other's copy
    // arrived but before the teleconference side asks.
    irc_take_text(s, "[From Ann: still waiting here]\r", now);
    EXPECT_TRUE(came_back_after_hearing(":C!c@h PRIVMSG #pub :[From Ann: still waiting here]"));
    hear(":C!c@h PRIVMSG #pub :[From Ann: read a moment later]");
    irc_take_text(s, "[From Ann: read a moment later]\r", now);
    ASSERT_EQ(s.lines_in.size(), 1u);
    // Done by hand instead of with came_back_after_hearing, because our own line has to be queued
    // between hearing the copy and asking about it.
    irc_remember_delivered(s, s.lines_in[0].text, s.lines_in[0].words, now);
    EXPECT_TRUE(irc_came_back(s, "C: [From Ann: read a moment later]", now));
    s.lines_in.clear();
}

TEST_F(IrcSession, EachDeliveredLineIsAnsweredOnce) {
    join();
    irc_take_text(s, "[From Bob: a line of ours]\r", now);
    irc_remember_delivered(s, "C: [(Link): [From Bob: a line of ours]]", "[(Link): [From Bob: a line of ours]]", now);
    // Asking about an unknown line answers false and leaves the remembered one in place, so the
    // next question still finds it. That question uses it up, and trailing blanks make no
    // difference to it.
    EXPECT_FALSE(irc_came_back(s, "C: something else", now));
    EXPECT_TRUE(irc_came_back(s, "C: [(Link): [From Bob: a line of ours]]  ", now));
    EXPECT_FALSE(irc_came_back(s, "C: [(Link): [From Bob: a line of ours]]", now));
    // Compared on the first 255 bytes, as the incoming line is cut.
    std::string longer = "C: [From Bob: a line of ours]" + std::string(300, 'x');
    irc_remember_delivered(s, longer, "[From Bob: a line of ours]" + std::string(300, 'x'), now);
    EXPECT_TRUE(irc_came_back(s, longer.substr(0, 255), now));
    irc_remember_delivered(s, "C: [From Bob: a line of ours]", "[From Bob: a line of ours]", now);
    // An answer that is never asked for goes out of date: one millisecond past the return window
    // the line is no longer known.
    EXPECT_FALSE(irc_came_back(s, "C: [From Bob: a line of ours]", now + irc_return_window_ms + 1));
}

TEST_F(IrcSession, ASilentServerIsPingedThenGivenUp) {
    join();
    pass(90000);
    EXPECT_TRUE(sent().empty());
    // The limits have to be exceeded, not just reached: no ping at 90000 ms of silence, one at
    // 90002. The server then has 60 s to answer, and the link gives up at the first tick beyond
    // that.
    pass(2);
    EXPECT_EQ(sent(), std::vector<std::string>{"PING :keepalive"});
    pass(60000);
    EXPECT_TRUE(s.drop_reason.empty());
    pass(2);
    EXPECT_EQ(s.drop_reason, "the server stopped answering");
    // A server that never finishes the log-on is given up too.
    start();
    pass(60001);
    EXPECT_EQ(s.drop_reason, "the server did not accept the log-on within 60 s");
}

TEST_F(IrcSession, InputSplitAnywhereAndOverlongLinesAreSafe) {
    join();
    std::string input = ":Alice!a@h PRIVMSG #pub :split\r\n:Bob!b@h PRIVMSG #pub :apart\n";
    // One byte at a time, so the session has to keep the unfinished line between calls. The second
    // line ends with LF alone, which is accepted too.
    for (char c : input) irc_receive(s, std::string(1, c), now);
    EXPECT_EQ(lines(), (std::vector<std::string>{"Alice: split", "Bob: apart"}));
    // 40000 bytes arrive in two calls before a line end. The whole line is dropped, including the
    // part in the second call, and reading resumes after its CR LF, so "after" comes through.
    irc_receive(s, ":Alice!a@h PRIVMSG #pub :" + std::string(20000, 'x'), now);
    irc_receive(s, std::string(20000, 'y') + "\r\n:Bob!b@h PRIVMSG #pub :after\r\n", now);
    EXPECT_EQ(lines(), std::vector<std::string>{"Bob: after"});
    // The limit is on the capacity, so the memory taken during the flood counts even though the
    // text is gone.
    EXPECT_LE(s.input.capacity(), 64 * 1024u);
}

}  // namespace
