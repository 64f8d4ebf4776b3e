// The link loop: the idle wait's tick arithmetic, the order of a pass, the
// start and the end of a link, stop signals and the line's events.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "console/console.h"
#include "link/link_host.h"
#include "link/link_loop.h"
#include "link_fixture.h"
#include "platform/clock.h"
#include "line/memory_line.h"
#include "tav/post.h"
#include "tav/records.h"

namespace {

using link_test::link_fixture;
using link_test::name_of;
using link_test::shown_lines;
using link_test::text_of;

TEST(IdleWait, EndsOnlyOnceMoreThanCheckingDelaySecondsHavePassed) {
    struct {
        std::uint8_t delay;
        std::int32_t last_tick_inside;  // the wait is not over at this tick...
    } cases[] = {
        {0, 0},   // ...and is over at the next: the first tick after the reference
        {1, 18},  // 18 / 18.2 < 1; the 19th tick ends it
        {5, 91},  // 91 / 18.2 is exactly 5, which does not exceed 5
        {255, 4641},
    };
    for (std::int32_t reference : {0, 1000, INT32_MAX - 10}) {
        for (const auto& c : cases) {
            auto at = [&](std::int32_t elapsed) {
                return static_cast<std::int32_t>(static_cast<std::uint32_t>(reference) +
                                                 static_cast<std::uint32_t>(elapsed));
            };
            SCOPED_TRACE(testing::Message() << "delay " << int(c.delay) << " from " << reference);
            EXPECT_FALSE(idle_wait_has_ended(reference, at(c.last_tick_inside), c.delay));
            EXPECT_TRUE(idle_wait_has_ended(reference, at(c.last_tick_inside + 1), c.delay));
        }
    }
}

// A tick counter that moves one tick each time the loop reads it, and runs
// scheduled actions (keys, bytes from the line, signals) at given ticks.
std::int32_t fake_now = 0;
std::map<std::int32_t, std::function<void()>> at_tick;
int reads = 0;

std::int32_t fake_ticks() {
    ++reads;
    ++fake_now;
    auto due = at_tick.find(fake_now);
    if (due != at_tick.end()) {
        auto action = due->second;
        at_tick.erase(due);
        action();
    }
    return fake_now;
}

// A caller on node 2 says hi to everyone.
message_record bob_says_hi() {
    message_record says;
    says.msg_type = msg_says;
    says.from_node = 1;
    says.to_node = -1;
    text_to_c_field(Text("Bob"), says.name);
    text_to_c_field(Text("hi"), says.text);
    return says;
}

class LinkLoop : public link_fixture {
protected:
    void SetUp() override {
        link_fixture::SetUp();
        configuration.block.give_time_slices = 0;
        work.seat_caller(2, "Bob");
        fake_now = 0;
        reads = 0;
        at_tick.clear();
    }
    void TearDown() override {
        at_tick.clear();
        forget_link_stop();
        link_fixture::TearDown();
    }
};

TEST_F(LinkLoop, AnnouncesRelaysAndSaysGoodbyeToBothSides) {
    remote.feed("hello from afar\r");
    at_tick[5] = [] { feed_keys("\x1b"); };
    run_link(fake_ticks);
    EXPECT_EQ(remote.take_sent(),
              "\r[ Wirebar v1.00b Activated ]\r"
              "\r[ Wirebar v1.00b Deactivated ]\r");
    std::vector<message_record> at_bob = work.unread_messages(2);
    ASSERT_EQ(at_bob.size(), 2u);
    EXPECT_EQ(at_bob[0].msg_type, msg_relayed_line);
    EXPECT_EQ(text_of(at_bob[0]), "hello from afar");
    EXPECT_EQ(at_bob[1].msg_type, msg_link_ended);
    EXPECT_EQ(name_of(at_bob[1]), "Wirebar v1.00b");
    EXPECT_EQ(text_of(at_bob[1]), "Bayside");  // read as "The link to Bayside ..."
    EXPECT_EQ(row_text(1, 1, 21), "Wirebar v1.00b ended.");
    EXPECT_EQ(row_text(2).find_first_not_of(' '), std::string::npos);
    EXPECT_EQ(screen.attribute, 0x07);
}

TEST_F(LinkLoop, TeleconferenceMessagesReachTheLine) {
    // A caller on node 2 says hi to the link's node 1.
    post_message(1, bob_says_hi());
    at_tick[3] = [] { feed_keys("\x1b"); };
    run_link(fake_ticks);
    std::string sent = remote.take_sent();
    EXPECT_NE(sent.find("]\r[From Bob: hi]\r\r[ Wirebar v1.00b Deactivated ]"), std::string::npos)
        << sent;
}

TEST_F(LinkLoop, AKeyEndsTheWaitAndOnlyTheLastKeyOfAWaitCounts) {
    // ESC and another key read in the same wait, in one read or in two:
    // the link goes on.  A key other than ESC ends its wait at once, ESC
    // does not: it acts at the end of its wait unless another key followed.
    // So the first wait ends at tick 4 with the x, the second (reference 5)
    // runs its 19 ticks, and the ESC given at tick 30 in the third
    // (reference 25) ends the link when that wait has run out, at tick 44.
    struct case_keys {
        const char* first;
        int second_at;
        const char* second;
    };
    for (case_keys c : {case_keys{"\x1b", 4, "x"}, case_keys{"a", 4, "\x1bx"}}) {
        SCOPED_TRACE(c.second);
        fake_now = 0;
        at_tick.clear();
        at_tick[2] = [c] { feed_keys(c.first); };
        at_tick[c.second_at] = [c] { feed_keys(c.second); };
        at_tick[30] = [] { feed_keys("\x1b"); };
        run_link(fake_ticks);
        EXPECT_EQ(fake_now, 45);
    }
}

TEST_F(LinkLoop, CheckingDelayZeroEndsEachWaitAtTheNextTick) {
    configuration.block.checking_delay = 0;
    // Ticks 2 and 4 end the first two waits, 3 and 5 are their references;
    // the ESC given at tick 5 is read at the third wait's first look and
    // ends the link when that wait is over at tick 6; tick 7 is its
    // reference.
    at_tick[5] = [] { feed_keys("\x1b"); };
    run_link(fake_ticks);
    EXPECT_EQ(fake_now, 7);
}

TEST_F(LinkLoop, KeysAreUpperCasedForTheOperatorCommands) {
    configuration.block.ansi_stripping = 0;
    at_tick[2] = [] { feed_keys("a"); };
    at_tick[4] = [] { feed_keys("\x1b"); };
    run_link(fake_ticks);
    EXPECT_NE(configuration.block.ansi_stripping, 0);
}

TEST_F(LinkLoop, AFloodFromTheLineIsTakenInSharesWithTheTeleconferenceBetween) {
    // 100 lines at once and a caller's post: each pass takes a share of the
    // lines, nothing is lost, and the post goes out.  The waits between
    // shares only look, reading one tick each (their reference); the ESC
    // given at tick 6 comes after the flood and ends the link when its wait
    // (reference 6) has run its 19 ticks.
    std::string burst;
    for (int i = 0; i < 100; ++i) burst += "line " + std::to_string(i) + "\r";
    remote.feed(burst);
    post_message(1, bob_says_hi());
    at_tick[6] = [] { feed_keys("\x1b"); };
    run_link(fake_ticks);
    std::vector<message_record> at_bob = work.unread_messages(2);
    ASSERT_EQ(at_bob.size(), 100u + 1u);  // 100 lines and the end notice
    for (int i = 0; i < 100; ++i) EXPECT_EQ(text_of(at_bob[i]), "line " + std::to_string(i));
    EXPECT_NE(remote.take_sent().find("[From Bob: hi]\r"), std::string::npos);
    EXPECT_EQ(fake_now, 25);
}

TEST_F(LinkLoop, AStopSignalEndsTheLinkAsEscDoes) {
    at_tick[10] = [] { std::raise(SIGTERM); };
    run_link(fake_ticks);
    EXPECT_TRUE(link_stop_requested());
    EXPECT_LT(fake_now, 19);  // the wait did not run its full time
    EXPECT_NE(remote.take_sent().find("[ Wirebar v1.00b Deactivated ]\r"), std::string::npos);
    ASSERT_FALSE(work.unread_messages(2).empty());
    EXPECT_EQ(work.unread_messages(2).back().msg_type, msg_link_ended);
}

TEST_F(LinkLoop, ShowsConnectionEventsWithTheirOwnTag) {
    queue_line_event(line_event::dropped, "peer closed\x1b[2J");
    at_tick[2] = [] { feed_keys("\x1b"); };
    // The loop clears the window when it starts; look at it before the end.
    at_tick[3] = [] {
        auto shown = shown_lines();
        ASSERT_GE(shown.size(), 2u);
        EXPECT_EQ(shown[1].line, "Connection dropped: peer closed?[2J");
        EXPECT_EQ(shown[1].tag, "Line");
    };
    run_link(fake_ticks);
}

TEST(LineEvents, EachEventHasItsWording) {
    EXPECT_EQ(line_event_text(line_event::connected, "127.0.0.1:23"), "Connected to 127.0.0.1:23");
    EXPECT_EQ(line_event_text(line_event::dropped, "reset"), "Connection dropped: reset");
    EXPECT_EQ(line_event_text(line_event::redialling, "in 5 s"), "Redialling in 5 s");
    EXPECT_EQ(line_event_text(line_event::caller_accepted, "10.0.0.2"),
              "Caller connected from 10.0.0.2");
    EXPECT_EQ(line_event_text(line_event::output_dropped, "12 bytes"),
              "Output lost: 12 bytes");
}

}  // namespace
