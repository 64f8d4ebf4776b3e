// init_port when the port cannot be opened, told as the start of a link
// tells it: the console message, one line on standard error naming the
// port, what it maps to and why, and exit code 1 through the program's
// ordinary stop.

#include <gtest/gtest.h>

#include <algorithm>

#include "app/entry.h"
#include "platform/run_time_error.h"
#include "line_peers.h"

using namespace line_peers;

namespace {

// Drives init_port with settings it cannot use and checks what the user sees: console text, one
// line on standard error and exit code 1. open_and_fail makes the call with both streams captured
// and turns the program_exit exception into a code; expect_not_loaded checks what these failures
// have in common. The port's setting comes from an environment variable, which the tests unset
// again because the environment belongs to the whole process. One test covers the opposite
// outcome, where a refused first dial leaves the port open and redialling.
struct failure {
    std::string console;
    std::string error;
    // Stays -1 when init_port returns without throwing, so an unexpected success fails the check
    // for code 1.
    int code = -1;
};

failure open_and_fail(std::uint8_t port) {
    use_host_line();
    failure f;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    try {
        if (std::optional<port_open_failure> why = init_port(port))
            end_for_unopened_port(port, *why);
    } catch (const program_exit& e) {
        f.code = e.code;
    }
    std::fflush(stdout);
    f.console = ::testing::internal::GetCapturedStdout();
    f.error = ::testing::internal::GetCapturedStderr();
    return f;
}

// code: 7 for a value that can never open, 1 for a line that could not be
// reached now.
void expect_not_loaded(const failure& f, const std::string& names, int code) {
    EXPECT_EQ(f.code, code);
    // An empty line, then the message (line ends as the console writes them).
    std::string console = f.console;
    for (std::size_t i; (i = console.find("\r\n")) != std::string::npos;) console.replace(i, 2, "\n");
    // The console's line mode shows 04h as its PC glyph, a diamond.
    EXPECT_EQ(console, "\n\u2666 Fossil driver is not loaded.\n");
    EXPECT_EQ(std::count(f.error.begin(), f.error.end(), '\n'), 1) << f.error;
    EXPECT_NE(f.error.find(names), std::string::npos) << f.error;
}

TEST(InitPortFailure, EachWayOfFailingNamesThePortItsValueAndTheReason) {
    listener busy;  // a port already taken
    struct {
        std::string value;
        std::string reason;
        int code;
    } cases[] = {
        {"", "malformed value: the value is empty", 7},
        {"ttyS0", "malformed value: expected a device path", 7},
        {"tcp:localhost", "malformed value: expected HOST:PORT", 7},
        {"tcp:127.0.0.1:0", "the port must be a number from 1 to 65535", 7},
        {"tcp:localhost:23,colour=red", "malformed value: unknown option colour", 7},
        {"tcp:localhost:23,logon=/nonexistent/bbs.chat",
         "malformed value: option logon: cannot find /nonexistent/bbs.chat", 7},
        {"telnet:no-such-host.invalid:23", "cannot find host no-such-host.invalid", 1},
        {"tcp-listen:" + std::to_string(busy.port), "cannot listen on 127.0.0.1:" +
                                                        std::to_string(busy.port) +
                                                        ": Address already in use", 1},
        {"/nonexistent/ttyS9", "cannot open /nonexistent/ttyS9: No such file or directory", 1},
        {"/dev/null", "/dev/null is not a terminal device", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        setenv("WIREBAR_COM3", c.value.c_str(), 1);
        failure f = open_and_fail(3);
        expect_not_loaded(f, "COM3 (WIREBAR_COM3=" + c.value + "): ", c.code);
        EXPECT_NE(f.error.find(c.reason), std::string::npos) << f.error;
    }
    unsetenv("WIREBAR_COM3");
}

TEST(InitPortFailure, AFirstDialThatFailsStartsRedialling) {
    // Nobody listens on this port yet, so the first dial is refused; the listener further down
    // takes the same number for the redial to reach.
    int closed = free_port();
    open_com1("tcp:127.0.0.1:" + std::to_string(closed));
    EXPECT_FALSE(line_passes_traffic());
    EXPECT_NE(detail_of(line_event::redialling).find("in 1 s (Connection refused)"),
              std::string::npos)
        << detail_of(line_event::redialling);
    // What is sent meanwhile waits for the line.
    send_string(1, Text("waiting\r"), 0);
    listener remote(closed);
    int peer = remote.accept_caller();
    ASSERT_GE(peer, 0) << "no redial";
    EXPECT_TRUE(drive_port_until([] { return line_passes_traffic(); }));
    EXPECT_EQ(read_from(peer, 8), "waiting\r");
    close(peer);
}

TEST(InitPortFailure, AnUnsetVariableMeansTheDefaultDevice) {
    unsetenv("WIREBAR_COM7");
    failure f = open_and_fail(7);
    expect_not_loaded(f, "COM7 (/dev/ttyS6, the default; WIREBAR_COM7 is not set): ", 1);
}

TEST(InitPortFailure, ComPort0HasNoDevice) {
    failure f = open_and_fail(0);
    expect_not_loaded(f, "COM0", 7);
    EXPECT_NE(f.error.find("COM port 0 has no device"), std::string::npos) << f.error;
}

TEST(InitPortFailure, ControlBytesOfTheValueAreNotWrittenRaw) {
    setenv("WIREBAR_COM2", "tcp:\x1b[2Jhost", 1);
    failure f = open_and_fail(2);
    expect_not_loaded(f, "WIREBAR_COM2=tcp:?[2Jhost", 7);
    EXPECT_EQ(f.error.find('\x1b'), std::string::npos);
    unsetenv("WIREBAR_COM2");
}

}  // namespace
