// Log-on scripts: chat runs on every connect before the line passes
// traffic, its password from a file never shown, and a failed script is a
// failed dial.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "line/line_address.h"
#include "line/memory_line.h"
#include "line_peers.h"
#include "session/logon_script.h"

using namespace line_peers;

namespace {

// Plays the remote end of a dialled line while port 1 runs a chat script against it. The fixture
// writes a script and a password file, open_com1 dials a loopback listener, and each test answers
// the script's prompts over the accepted socket. The port only makes progress while it is driven,
// so waiting goes through helpers that keep calling data_ready. Results are read from the events
// recorded since open_com1 and from the bytes the port delivered. The last test opens no line and
// checks the options alone.
class LogonLine : public ::testing::Test {
protected:
    memory_line remote;  // what the port is left on after a test
    // Stays empty when SetUp skips, which TearDown relies on.
    std::filesystem::path dir;
    std::string script, password_file;

    void SetUp() override {
        // GTEST_SKIP returns from SetUp at once, but TearDown still runs.
        if (chat_program().empty()) GTEST_SKIP() << "chat (package ppp) is not installed";
        // The process id keeps test programs running side by side out of each other's files.
        dir = std::filesystem::temp_directory_path() / ("wirebar-logon-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        script = (dir / "bbs.chat").string();
        password_file = (dir / "secret").string();
        // In the file each line pairs a text to wait for with an answer. \P marks where the
        // password goes, and \c stops chat from adding its carriage return, so "Welcome" is
        // awaited and nothing is sent back.
        write_file(script,
                   "ABORT 'Wrong password'\n"
                   "TIMEOUT 5\n"
                   "handle: Wirebar\n"
                   "Password: \\P\n"
                   "Welcome \\c\n");
        // The blank, quote and backslash all mean something in a chat script, so this password
        // shows whether it is passed on literally. The final newline belongs to the file and is
        // not sent.
        write_file(password_file, "s3cr 'et\\\n");
        // A password file that group or others can read is refused, as the last test checks.
        chmod(password_file.c_str(), 0600);
    }
    void TearDown() override {
        use_memory_line(remote);
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }
    static void write_file(const std::string& path, const std::string& text) {
        // The temporary stream is closed at the end of the statement, so the text is on file
        // before anything reads it.
        std::ofstream(path, std::ios::binary) << text;
    }
    // Starts with a comma so that it can be appended to any address.
    std::string logon_options() const {
        return ",logon=" + script + ",password-file=" + password_file;
    }
    static std::string all_logon_lines() {
        std::string all;
        for (auto& [kind, detail] : events)
            if (kind == line_event::logon) all += detail + "\n";
        return all;
    }
};

// Runs the remote's side of a good log-on on peer; returns what the port
// received meanwhile.
std::string log_on_as_remote(int peer) {
    std::string port_got;
    // Each prompt is sent only after the answer to the one before has arrived, which keeps the
    // exchange in step with the script. EXPECT is used throughout because ASSERT cannot be used in
    // a function that returns a value.
    write_all(peer, "Bayside BBS\r\nEnter your handle: ");
    EXPECT_NE(peer_reads_until(peer, "Wirebar\r", 10000, &port_got).find("Wirebar\r"),
              std::string::npos);
    write_all(peer, "Password: ");
    EXPECT_NE(peer_reads_until(peer, "s3cr 'et\\\r", 10000, &port_got).find("s3cr 'et\\\r"),
              std::string::npos)
        << "the password, with its quote and backslash, reaches the remote as it is";
    write_all(peer, "Welcome, Wirebar!\r\n");
    // Matching "Welcome" ends the script, but the port must be driven a little longer before it
    // notices and opens the line to traffic.
    EXPECT_TRUE(drive_port_until([] { return line_passes_traffic(); }, 10000, &port_got));
    return port_got;
}

TEST_F(LogonLine, TheScriptRunsBeforeAnyTrafficAndTheHeldLinesFollowTheGreeting) {
    listener remote;
    open_com1("tcp:127.0.0.1:" + std::to_string(remote.port) + logon_options());
    set_line_greeting("[hello again]\r");
    int peer = remote.accept_caller();
    ASSERT_GE(peer, 0);
    // The connection is already accepted here; the unfinished log-on is what keeps the line
    // closed.
    EXPECT_FALSE(line_passes_traffic());
    send_string(1, Text("my secret is 1234\r"), 0);  // a caller's line: held

    std::string port_got = log_on_as_remote(peer);
    EXPECT_EQ(port_got, "") << "bytes of the log-on reached the link";
    EXPECT_EQ(read_from(peer, 31), "[hello again]\rmy secret is 1234\r");
    write_all(peer, "chat\r");
    EXPECT_EQ(receive_from_port(5), "chat\r");

    std::string shown = all_logon_lines();
    // Finding the handle proves that the log-on was recorded at all; without it, the password
    // check below would also pass on an empty record.
    EXPECT_NE(shown.find("Wirebar"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("s3cr"), std::string::npos) << "the password was shown:\n" << shown;
    EXPECT_TRUE(saw(line_event::line_up));
    // The greeting is not part of the fixture and TearDown leaves it alone, so it is cleared here
    // for the tests that follow.
    set_line_greeting("");
    close(peer);
}

TEST_F(LogonLine, AFailedScriptOrAHangUpDuringItRedialsAndTheNextCallLogsOnAgain) {
    listener remote;
    open_com1("telnet:127.0.0.1:" + std::to_string(remote.port) + logon_options());
    int peer = remote.accept_caller();
    ASSERT_GE(peer, 0);
    write_all(peer, "Enter your handle: ");
    peer_reads_until(peer, "Wirebar\r");
    // Matches the script's ABORT text, which fails the log-on at once instead of waiting for the
    // timeout.
    write_all(peer, "Wrong password\r\n");
    EXPECT_TRUE(drive_port_until([] { return saw(line_event::redialling); }));
    EXPECT_NE(detail_of(line_event::dropped).find("log-on failed: the remote answered \"Wrong password\""),
              std::string::npos)
        << detail_of(line_event::dropped);
    EXPECT_FALSE(saw(line_event::line_up));
    close(peer);

    // A hang-up while the script runs is a failed log-on too.
    events.clear();
    peer = remote.accept_caller();
    ASSERT_GE(peer, 0) << "no redial";
    write_all(peer, "Enter your handle: ");
    peer_reads_until(peer, "Wirebar\r");
    // The script has sent the handle and is now waiting for the password prompt, so the hang-up
    // falls in the middle of it.
    close(peer);
    EXPECT_TRUE(drive_port_until([] { return saw(line_event::redialling); }));
    EXPECT_NE(detail_of(line_event::dropped).find("log-on failed: "), std::string::npos)
        << detail_of(line_event::dropped);
    EXPECT_FALSE(saw(line_event::line_up));

    peer = remote.accept_caller();
    ASSERT_GE(peer, 0) << "no redial";
    log_on_as_remote(peer);
    // Events were last cleared before the second call, which was just seen to have no line_up, so
    // this one belongs to the third.
    EXPECT_TRUE(saw(line_event::line_up));
    close(peer);
}

TEST_F(LogonLine, AScriptThatNeverMatchesEndsInItsTimeoutAndAFloodDuringItIsNeverDelivered) {
    // Replaces the script from SetUp with one that waits a second for a text that never comes. It
    // has no \P, so no password file is given either.
    write_file(script, "TIMEOUT 1\nNEVERSEEN ''\n");
    listener remote;
    open_com1("tcp:127.0.0.1:" + std::to_string(remote.port) + ",logon=" + script);
    int peer = remote.accept_caller();
    ASSERT_GE(peer, 0);
    std::string port_got;
    std::string flood(1 << 20, 'F');
    int flags = fcntl(peer, F_GETFL);
    // Writing happens inside the predicate; a blocking write on a full socket would stop the loop
    // that drives the port.
    fcntl(peer, F_SETFL, flags | O_NONBLOCK);
    std::size_t sent = 0;
    EXPECT_TRUE(drive_port_until(
        [&] {
            // Sending always starts at the front of the buffer, which is fine because every byte
            // is the same; only the remaining length matters.
            ssize_t n = write(peer, flood.data(), flood.size() - sent);
            if (n > 0) sent += static_cast<std::size_t>(n);
            return saw(line_event::dropped);
        },
        10000, &port_got))
        << all_logon_lines();
    // Shows that there really was a flood, so the empty port_got below means something.
    EXPECT_GT(sent, 0u);
    EXPECT_EQ(port_got, "");
    EXPECT_NE(detail_of(line_event::dropped).find("no \"NEVERSEEN\" in time"), std::string::npos)
        << detail_of(line_event::dropped);
    close(peer);
}

TEST_F(LogonLine, TheOptionsAreCheckedBeforeTheLineIsUsed) {
    std::string bare = (dir / "bare.chat").string();
    write_file(bare, "'' ATZ OK\n");
    std::string open_secret = (dir / "open-secret").string();
    write_file(open_secret, "pw\n");
    chmod(open_secret.c_str(), 0644);
    // A script and a password file must match: \P needs a file, and a file needs a script with \P.
    // The values are strings because they contain paths built at run time.
    struct {
        std::string value;
        const char* problem;
    } cases[] = {
        {"tcp:h:23,password-file=" + password_file, "password-file needs a logon script"},
        {"tcp:h:23,logon=" + script, "uses \\P but no password-file is given"},
        {"tcp:h:23,logon=" + bare + ",password-file=" + password_file, "has no \\P to put it in"},
        {"tcp:h:23,logon=" + script + ",password-file=" + open_secret,
         "can be read by its group and read by others"},
        {"tcp:h:23,logon=" + dir.string(), "is not a regular file"},
        {"tcp:h:23,tries=0", "option tries: expected a number from 1"},
        {"tcp:h:23,tries=x", "option tries: expected a number from 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        line_address a;
        std::string problem = parse_line_address(c.value, a);
        EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }
    line_address a;
    // A log-on script is accepted on a device line too, not just on dialled ones.
    ASSERT_EQ(parse_line_address("/dev/ttyS0" + logon_options() + ",tries=3", a), "");
    EXPECT_EQ(a.logon.script, script);
    EXPECT_EQ(a.logon.password_file, password_file);
    EXPECT_EQ(a.tries, 3u);
}

}  // namespace
