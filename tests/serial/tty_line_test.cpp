// A tty device as the line: one end of a socat pseudo-terminal pair is
// COM1, the test holds the other end.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <termios.h>

#include <filesystem>
#include <fstream>

#include "line_peers.h"
#include "session/logon_script.h"

using namespace line_peers;

namespace {

class TtyLine : public ::testing::Test {
protected:
    std::filesystem::path dir;
    std::unique_ptr<child> socat;
    std::string ours, theirs;
    int peer = -1;

    void SetUp() override {
        if (!have_program("socat")) GTEST_SKIP() << "socat is not installed";
        dir = std::filesystem::temp_directory_path() / ("wirebar-tty-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        ours = (dir / "com1").string();
        theirs = (dir / "modem").string();
        plug_in();
    }
    // The pty pair at the fixture's paths, and the far end opened.
    void plug_in() {
        socat = std::make_unique<child>(std::vector<std::string>{
            "socat", "pty,raw,echo=0,link=" + ours, "pty,raw,echo=0,link=" + theirs});
        // socat makes each link before it sets its pty raw, so a link being
        // there is not enough: wait until both ends are raw, or bytes written
        // meanwhile go through the line discipline (an LF leaves as CR LF)
        // and socat's late settings would overwrite the test's own.
        auto end = clock::now() + std::chrono::seconds(20);
        while (!(is_raw(ours) && is_raw(theirs)) && clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(is_raw(ours) && is_raw(theirs)) << "socat did not set up its ptys";
        peer = open(theirs.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(peer, 0);
    }
    // The pair goes away, as an unplugged adapter does.
    void unplug() {
        close(peer);
        peer = -1;
        socat.reset();
    }
    static bool is_raw(const std::string& path) {
        int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return false;
        termios t{};
        bool raw = tcgetattr(fd, &t) == 0 && (t.c_lflag & (ICANON | ECHO | ISIG)) == 0 &&
                   (t.c_oflag & OPOST) == 0;
        close(fd);
        return raw;
    }
    void TearDown() override {
        if (peer >= 0) close(peer);
        socat.reset();
        std::filesystem::remove_all(dir);
    }
    termios settings_of(const std::string& path) {
        int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        termios t{};
        tcgetattr(fd, &t);
        close(fd);
        return t;
    }
};

TEST_F(TtyLine, CarriesEveryByteValueBothWays) {
    // Start the device cooked, as a BBS might leave it: raw mode must undo
    // echo, line editing and translation of CR, LF and the like.
    int fd = open(ours.c_str(), O_RDWR | O_NOCTTY);
    termios cooked{};
    tcgetattr(fd, &cooked);
    cooked.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
    cooked.c_iflag |= ICRNL;
    cooked.c_oflag |= OPOST | ONLCR;
    tcsetattr(fd, TCSANOW, &cooked);
    close(fd);

    open_com1(ours);
    std::string all = all_byte_values();
    write_all(peer, all);
    EXPECT_EQ(receive_from_port(256), all);
    for (unsigned char c : all) send_char(1, c);
    send_string(1, Text(all.substr(0, 255)), 0);
    EXPECT_EQ(read_from(peer, 511), all + all.substr(0, 255));
    EXPECT_FALSE(data_ready(1));
}

// Sets the device as a BBS might have left it: 2400 7E2, hardware and
// software flow control on, HUPCL set.
termios set_as_left(const std::string& path) {
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    termios before{};
    tcgetattr(fd, &before);
    cfsetispeed(&before, B2400);
    cfsetospeed(&before, B2400);
    before.c_cflag = (before.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | CS7 | PARENB | CSTOPB |
                     CRTSCTS | HUPCL;
    before.c_iflag |= IXON | IXOFF;
    tcsetattr(fd, TCSANOW, &before);
    tcgetattr(fd, &before);
    close(fd);
    return before;
}

TEST_F(TtyLine, ARemoteThatStopsReadingNeverMakesASendWait) {
    // Nobody reads the far end: the pair's buffers fill up, then sends go
    // on at once, what the device does not take waits in the outbox, and
    // what overflows it is dropped, the oldest first, and counted.
    open_com1(ours);
    std::string sent;
    for (int i = 0; sent.size() < 1024 * 1024; ++i) sent += std::to_string(i) + "\r";
    auto start = clock::now();
    for (std::size_t i = 0; i < sent.size(); i += 250)
        send_string(1, Text(std::string_view(sent).substr(i, 250)), 0);
    EXPECT_LT(clock::now() - start, std::chrono::seconds(10));
    ASSERT_TRUE(saw(line_event::output_dropped));
    // Once the far end reads, it gets the start of what was sent and then
    // later parts, in order and never twice.  The pair between the device
    // and the far end drains in spurts on a busy machine, so more than one
    // run may have been dropped in between; each run that arrives is a
    // later piece of what was sent.
    std::string got;
    ASSERT_TRUE(drive_port_until([&] {
        got += read_from(peer, sent.size(), 100);
        return got.ends_with(sent.substr(sent.size() - 64));
    }, 20000));
    std::size_t head = 0;
    while (head < got.size() && got[head] == sent[head]) ++head;
    EXPECT_GT(head, 0u);
    std::size_t at = head;
    for (std::size_t i = head; i < got.size(); ++i) {
        at = sent.find(got[i], at);
        ASSERT_NE(at, std::string::npos) << "byte " << i << " of what arrived is out of order";
        ++at;
    }
}

TEST_F(TtyLine, LeavesSpeedAndFramingAloneAndClearsHupcl) {
    termios before = set_as_left(ours);
    ASSERT_NE(before.c_cflag & HUPCL, 0u);

    open_com1(ours);
    termios after = settings_of(ours);
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
    EXPECT_EQ(cfgetispeed(&after), cfgetispeed(&before));
    tcflag_t framing = CSIZE | PARENB | PARODD | CSTOPB;
    EXPECT_EQ(after.c_cflag & framing, before.c_cflag & framing);
    EXPECT_EQ(after.c_cflag & HUPCL, 0u);
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(after.c_oflag & OPOST, 0u);
}

TEST_F(TtyLine, FlowControlIsWhatTheFlowOptionSays) {
    struct {
        const char* option;
        bool software;
        bool hardware;
    } cases[] = {
        {"", false, true},  // software off; hardware as the system set it
        {",flow=none", false, false},
        {",flow=xonxoff", true, false},
        {",flow=rtscts", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        termios before = set_as_left(ours);
        ASSERT_NE(before.c_cflag & CRTSCTS, 0u) << "the pty does not keep CRTSCTS";
        open_com1(ours + c.option);
        termios after = settings_of(ours);
        EXPECT_EQ((after.c_iflag & IXON) != 0, c.software);
        EXPECT_EQ((after.c_iflag & IXOFF) != 0, c.software);
        EXPECT_EQ((after.c_cflag & CRTSCTS) != 0, c.hardware);
    }
}

// Sets or clears CLOCAL on the device, as the system might have left it.
void set_clocal(const std::string& path, bool on) {
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios t{};
    tcgetattr(fd, &t);
    if (on) t.c_cflag |= CLOCAL;
    else t.c_cflag &= ~static_cast<tcflag_t>(CLOCAL);
    tcsetattr(fd, TCSANOW, &t);
    close(fd);
}

TEST_F(TtyLine, CarrierOnIgnoresTheModemLinesWhileDiallingAndHeedsThemOnceTheCallIsUp) {
    auto cflag = [&](tcflag_t bit) { return (settings_of(ours).c_cflag & bit) != 0; };
    // Without the option CLOCAL stays as the system set it.
    for (bool as_found : {false, true}) {
        SCOPED_TRACE(as_found ? "CLOCAL set" : "CLOCAL clear");
        set_clocal(ours, as_found);
        ASSERT_EQ(cflag(CLOCAL), as_found) << "the pty does not keep CLOCAL";
        open_com1(ours);
        EXPECT_EQ(cflag(CLOCAL), as_found);
        EXPECT_FALSE(cflag(HUPCL));
    }
    // Without a script the call is up as soon as the device is open.
    set_clocal(ours, true);
    open_com1(ours + ",carrier=on");
    EXPECT_FALSE(cflag(CLOCAL));
    EXPECT_TRUE(cflag(HUPCL));
    EXPECT_TRUE(line_passes_traffic());
    // With one, the modem's lines count only once it has dialled.
    if (chat_program().empty()) GTEST_SKIP() << "chat (package ppp) is not installed";
    std::string script = (dir / "dial.chat").string();
    std::ofstream(script) << "TIMEOUT 5\n'' ATZ\nOK ''\n";
    set_clocal(ours, false);
    open_com1(ours + ",carrier=on,logon=" + script);
    EXPECT_TRUE(cflag(CLOCAL));
    EXPECT_FALSE(cflag(HUPCL));
    EXPECT_NE(peer_reads_until(peer, "ATZ\r").find("ATZ\r"), std::string::npos);
    EXPECT_TRUE(cflag(CLOCAL)) << "while the script dials";
    write_all(peer, "OK\r\n");
    ASSERT_TRUE(drive_port_until([] { return line_passes_traffic(); }, 10000));
    EXPECT_FALSE(cflag(CLOCAL));
    EXPECT_TRUE(cflag(HUPCL));
}

TEST_F(TtyLine, ACtrlSFromTheRemoteDoesNotStopTheOutput) {
    set_as_left(ours);
    open_com1(ours);
    write_all(peer, "\x13");  // XOFF
    EXPECT_EQ(receive_from_port(1), "\x13") << "^S is data, not flow control";
    set_send_wait_limit(3000);  // a stopped line fails the test instead of hanging it
    send_string(1, Text("still going\r"), 0);
    set_send_wait_limit(-1);
    EXPECT_EQ(read_from(peer, 12), "still going\r");
}

TEST_F(TtyLine, AnUnpluggedDeviceIsOpenedAgainAndWhatWasSentMeanwhileArrivesOnce) {
    open_com1(ours);
    unplug();
    EXPECT_TRUE(drive_port_until([] { return saw(line_event::dropped); }));
    EXPECT_FALSE(line_passes_traffic());
    // A line sent byte by byte while the device is gone waits; its loss, if
    // any, would be one report, never one per byte.
    std::string said = "said while the adapter was out, 34\r";
    for (char c : said) send_char(1, static_cast<std::uint8_t>(c));
    int lost_reports = 0;
    for (auto& [kind, detail] : events) lost_reports += kind == line_event::output_dropped;
    EXPECT_EQ(lost_reports, 0);

    plug_in();
    ASSERT_GE(peer, 0);
    EXPECT_TRUE(drive_port_until([] { return line_passes_traffic(); }, 10000));
    EXPECT_EQ(read_from(peer, said.size() + 1, 2000), said) << "arrives once, whole";
    write_all(peer, "back\r");
    EXPECT_EQ(receive_from_port(5), "back\r");
}

}  // namespace
