// A tty device as the line: one end of a socat pseudo-terminal pair is
// COM1, the test holds the other end.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <termios.h>

#include <filesystem>

#include "line_peers.h"

using namespace line_peers;

namespace {

class tty_line : public ::testing::Test {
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
        socat = std::make_unique<child>(std::vector<std::string>{
            "socat", "pty,raw,echo=0,link=" + ours, "pty,raw,echo=0,link=" + theirs});
        auto end = clock::now() + std::chrono::seconds(5);
        while ((!std::filesystem::exists(ours) || !std::filesystem::exists(theirs)) &&
               clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        peer = open(theirs.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(peer, 0);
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

TEST_F(tty_line, carries_every_byte_value_both_ways) {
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

TEST_F(tty_line, leaves_speed_framing_and_flow_control_alone_and_clears_hupcl) {
    int fd = open(ours.c_str(), O_RDWR | O_NOCTTY);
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
    ASSERT_NE(before.c_cflag & HUPCL, 0u);

    open_com1(ours);
    termios after = settings_of(ours);
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
    EXPECT_EQ(cfgetispeed(&after), cfgetispeed(&before));
    tcflag_t framing = CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS;
    EXPECT_EQ(after.c_cflag & framing, before.c_cflag & framing);
    EXPECT_EQ(after.c_iflag & (IXON | IXOFF), before.c_iflag & (IXON | IXOFF));
    EXPECT_EQ(after.c_cflag & HUPCL, 0u);
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(after.c_oflag & OPOST, 0u);
}

}  // namespace
