// The session of an mrc: line: the settings it starts from, and the MRC
// client behind the line's session interface, writing through a socket.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "line/session_kinds.h"
#include "platform/config_block.h"
#include "platform/settings.h"
#include "session/mrc_line.h"

namespace {

// Parses value as a line address and passes the result on to mrc_settings_of. The returned text is
// the problem found in the settings, empty when there is none; a value that does not parse is
// reported here and the test goes on.
std::string settings_of(const std::string& value, mrc_settings& settings) {
    line_address address;
    std::string problem = parse_line_address(value, address);
    EXPECT_EQ(problem, "") << value;
    return mrc_settings_of(address, settings);
}

// Copies the two process-wide names when it is made and puts them back when it goes out of scope.
// An ASSERT that leaves the test early still restores them, so later tests do not see the names
// set here.
struct names_kept {
    Text bbs = local_bbs_name();
    Text link = link_name;
    ~names_kept() {
        set_local_bbs_name(bbs);
        link_name = link;
    }
};

// Spaces become underscores and the colour code goes: "MRC |12Lobby" loses "|12" and gives
// "MRC_Lobby". The room comes from the part of the address after the slash.
TEST(MrcLineSettings, NamesComeFromTheBbsAndTheLinkUnlessGiven) {
    names_kept kept;
    set_local_bbs_name("The Rusty Anchor");
    link_name = "MRC |12Lobby";
    mrc_settings s;
    ASSERT_EQ(settings_of("mrc:hub/lobby", s), "");
    EXPECT_EQ(s.site, "The_Rusty_Anchor");
    EXPECT_EQ(s.user, "MRC_Lobby");
    EXPECT_EQ(s.room, "lobby");
    ASSERT_EQ(settings_of("mrc:hub/lobby,user=Pub,site=Anchor", s), "");
    EXPECT_EQ(s.site, "Anchor");
    EXPECT_EQ(s.user, "Pub");
    // A name with nothing MRC can carry is refused before the line starts.
    link_name = "\x82\x82";
    // The link name is still the two unusable bytes in the next check, which passes because user=
    // means the link name is not needed.
    EXPECT_NE(settings_of("mrc:hub/lobby", s).find("give user="), std::string::npos);
    EXPECT_EQ(settings_of("mrc:hub/lobby,user=Pub", s), "");
}

// A session connected to one end of a socket pair; the test is the hub.
struct MrcLine : ::testing::Test {
    int ends[2] = {-1, -1};
    mrc_settings settings;
    std::unique_ptr<mrc_line_session> session;
    // The session's clock in milliseconds. It is handed to each call and moves only when a test
    // adds to it, so no test has to sleep.
    long long now = 1000;

    // Both ends are non-blocking, which lets from_session() read until nothing is left instead of
    // waiting for more.
    void SetUp() override {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, ends), 0);
        settings.site = "Bayside";
        settings.user = "Pub";
        settings.room = "lobby";
        session = std::make_unique<mrc_line_session>(settings);
        session->connected(descriptor_sink(ends[0], true), "hub:5000", now);
    }
    void TearDown() override {
        close(ends[0]);
        close(ends[1]);
    }
    // Takes everything the session has written since the last call, so a comparison covers only
    // the steps in between.
    std::string from_session() {
        std::string got;
        char buffer[4096];
        ssize_t n;
        while ((n = read(ends[1], buffer, sizeof buffer)) > 0) got.append(buffer, static_cast<std::size_t>(n));
        return got;
    }
    // Plays bytes from the hub into the session and returns what the session makes of them for the
    // port.
    std::string hub_says(const std::string& bytes) {
        std::string into;
        session->receive(bytes.data(), bytes.size(), into, now);
        return into;
    }
    // Gives each event as its number, a colon and its detail on one line, then clears the list so
    // that the next call shows only newer events.
    std::string events() {
        std::string out;
        for (const session_event& e : session->events) out += std::to_string(static_cast<int>(e.event)) + ":" + e.detail + "\n";
        session->events.clear();
        return out;
    }
    // Brings the session into the room and throws away the output and events of getting there, so
    // a test starts from empty ones.
    void enter() {
        hub_says("SERVER~~~CLIENT~~~HELLO~\n");
        from_session();
        events();
    }
};

TEST_F(MrcLine, TrafficPassesOnceInTheRoom) {
    EXPECT_EQ(from_session(), "Bayside~WIREBAR/Linux/1.3.0\n");
    EXPECT_FALSE(session->passes_traffic());
    // passes_traffic() tells the present state, while take_traffic_started() tells of the change
    // and is used up by asking.
    EXPECT_FALSE(session->take_traffic_started());
    EXPECT_EQ(hub_says("SERVER~~~CLIENT~~~HELLO~\n"), "");
    EXPECT_TRUE(session->passes_traffic());
    EXPECT_TRUE(session->take_traffic_started());
    EXPECT_FALSE(session->take_traffic_started()) << "once each time";
    EXPECT_NE(events().find(std::to_string(static_cast<int>(line_event::connected)) +
                            ":#lobby as Pub on hub:5000"),
              std::string::npos);
    EXPECT_NE(from_session().find("Pub~Bayside~~SERVER~~lobby~NEWROOM::lobby~\n"), std::string::npos);
}

TEST_F(MrcLine, RoomLinesInAndTeleconferenceLinesOut) {
    enter();
    // The "<carol> " prefix, the colour code |07 and the control byte are removed, the sender is
    // put in front as name@site, and the line ends in a carriage return.
    EXPECT_EQ(hub_says("carol~Far~lobby~~~lobby~<carol> |07hi\x01 there~\n"), "carol@Far: hi there\r");
    std::string line = "[From Bob: good evening, everyone]\r";
    // The whole size is taken, the carriage return included; on the wire "~" and a newline end the
    // line instead.
    EXPECT_EQ(session->send(line.data(), line.size(), false, now), line.size());
    EXPECT_EQ(from_session(), "Pub~Bayside~lobby~~~lobby~<Pub> [From Bob: good evening, everyone]~\n");
    // The same line coming back through another link is the link's own.
    EXPECT_TRUE(session->came_back("Other@Far: [From Bob: good evening, everyone]", now + 10));
    // This line came from the room and was not sent by the session, so it is not taken for an
    // echo.
    EXPECT_FALSE(session->came_back("carol@Far: hi there", now + 10));
}

TEST_F(MrcLine, HeldOutputWaitsForTheHoldToEnd) {
    enter();
    session->hold_output(true, now);
    std::string line = "[From Bob: while a line is judged]\r";
    session->send(line.data(), line.size(), false, now);
    EXPECT_EQ(from_session(), "");
    EXPECT_TRUE(session->paced_output_waiting());
    // Ending the hold is enough to write the waiting line: no tick() comes between this call and
    // the read.
    session->hold_output(false, now);
    EXPECT_NE(from_session().find("while a line is judged"), std::string::npos);
}

TEST_F(MrcLine, WhatStillWaitsWhenTheLinkEndsIsCountedAsLost) {
    enter();
    session->hold_output(true, now);
    std::string line = "[From Bob: never sent]\r";
    session->send(line.data(), line.size(), false, now);
    ASSERT_TRUE(session->paced_output_waiting());
    // The count is of the line as built for the room, not as handed to send(): 6 for "<Pub> ", 22
    // for the text and one more make 29.
    EXPECT_EQ(session->give_up_held_output(), std::string("<Pub> [From Bob: never sent]").size() + 1);
    EXPECT_FALSE(session->paced_output_waiting());
    EXPECT_EQ(session->give_up_held_output(), 0u) << "counted once";
}

TEST_F(MrcLine, ARefusalAsksForAClosedLineAndAPause) {
    enter();
    hub_says("SERVER~~~CLIENT~~~TERMINATE:Site banned~\n");
    int pause_s = 0;
    EXPECT_EQ(session->take_close_request(pause_s), "the hub refused the link: Site banned");
    EXPECT_EQ(pause_s, 60);
    EXPECT_EQ(session->take_close_request(pause_s), "") << "asking takes the request";
    session->disconnected("closed", now);
    EXPECT_FALSE(session->passes_traffic());
    // Lines said while the hub is away wait for the room.
    std::string line = "[From Bob: later]\r";
    session->send(line.data(), line.size(), false, now);
    // The new connection comes 61 s later, just past the 60 s pause the refusal asked for.
    session->connected(descriptor_sink(ends[0], true), "hub:5000", now + 61000);
    now += 61000;
    enter();
    now += 1;
    session->tick(now);
    // enter() has discarded what the hub was sent by then, so the test looks at the queue instead
    // of the socket.
    EXPECT_TRUE(session->client().queue.empty());
}

TEST_F(MrcLine, ClosingSaysGoodbyeToTheRoomAndTheHub) {
    enter();
    // The room is left before the site signs off, and the comparison below fixes that order.
    session->closing(now);
    EXPECT_EQ(from_session(),
              "Pub~Bayside~lobby~SERVER~~lobby~LOGOFF~\n"
              "CLIENT~Bayside~~SERVER~ALL~~SHUTDOWN~\n");
    int pause_s = 0;
    EXPECT_EQ(session->take_close_request(pause_s), "") << "the line closes it anyway";
}

}  // namespace
