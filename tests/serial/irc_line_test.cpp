// The settings an irc: line's session starts from: its options, the nick
// made from the local BBS name, and the secrets read from their files.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/config_block.h"
#include "line/session_kinds.h"
#include "support/temporary_directory.h"

namespace {

struct IrcLineSettings : ::testing::Test {
    temporary_directory folder{"irc_line"};

    // chmod runs after the write and sets the mode exactly, whatever the umask left. The default
    // 0600 keeps the file private to its owner, as a usable secret must be; a test passes 0644 to
    // have the file refused.
    std::string file(const std::string& name, const std::string& text, mode_t mode = 0600) {
        std::string path = folder.path + "/" + name;
        std::FILE* f = std::fopen(path.c_str(), "w");
        std::fputs(text.c_str(), f);
        std::fclose(f);
        chmod(path.c_str(), mode);
        return path;
    }
    // The value goes through two steps, and the second fills settings. A failed parse is reported
    // with EXPECT because ASSERT can return only from a void function. The returned text is the
    // second step's problem, empty when the settings are usable.
    std::string settings_of(const std::string& value, irc_settings& settings) {
        line_address address;
        std::string problem = parse_line_address(value, address);
        EXPECT_EQ(problem, "") << value;
        return irc_settings_of(address, settings);
    }
};

TEST_F(IrcLineSettings, OptionsAndSecretsReachTheSession) {
    std::string password = file("password", "sesame\nthe second line is not read\n");
    std::string key = file("key", "door\n");
    irc_settings s;
    ASSERT_EQ(settings_of("irc:host/#pub,nick=Bay,password-file=" + password +
                              ",channel-key-file=" + key + ",flood=3/700,joins=callers",
                          s),
              "");
    EXPECT_EQ(s.nick, "Bay");
    EXPECT_EQ(s.channel, "#pub");
    EXPECT_EQ(s.password_file, password);
    EXPECT_EQ(s.channel_key_file, key);
    EXPECT_EQ(s.flood_burst, 3);
    EXPECT_EQ(s.flood_interval_ms, 700);
    EXPECT_TRUE(s.joins_to_callers);
    // The session reads the password when it logs on: the first line only.
    irc_session session;
    // irc_start has to come first, as it hands over the settings with the file paths.
    // irc_connected then reads the password and puts the log-on into wire_out, so no server is
    // needed.
    irc_start(session, s);
    irc_connected(session, 0);
    EXPECT_NE(session.wire_out.find("PASS :sesame\r\n"), std::string::npos) << session.wire_out;
    EXPECT_EQ(session.wire_out.find("second"), std::string::npos);
}

TEST_F(IrcLineSettings, TheNickIsMadeFromTheLocalBbsName) {
    Text saved = local_bbs_name();
    set_local_bbs_name("The Rusty Anchor");
    irc_settings s;
    std::string problem = settings_of("irc:host/#pub", s);
    // The name outlives this test, so it is put back before the ASSERT, which leaves the test at
    // once on failure.
    set_local_bbs_name(saved);
    ASSERT_EQ(problem, "");
    EXPECT_EQ(s.nick, "TheRustyAnchor");
    EXPECT_EQ(s.password_file, "");
}

TEST_F(IrcLineSettings, UnusableFilesAreRefusedWithoutShowingThem) {
    struct {
        std::string option;
        // A fragment to find in the message, not all of it. In the third case 401 letters are one
        // over the limit.
        const char* problem;
    } cases[] = {
        {"password-file=" + folder.path + "/missing", "missing"},
        {"password-file=" + file("shared", "hunter2\n", 0644), "shared"},
        {"password-file=" + file("long", std::string(401, 'p') + "\n"), "longer than 400"},
        {"channel-key-file=" + file("blank", "two words\n"), "without blanks"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        irc_settings s;
        std::string problem = settings_of("irc:host/#pub," + c.option, s);
        EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
        EXPECT_EQ(problem.find("hunter2"), std::string::npos);
        EXPECT_EQ(problem.find("two words"), std::string::npos);
    }
}

}  // namespace
