// tcp: and tcp-listen: lines against real sockets: every byte value both
// ways, redialling, the next caller, and the bounded outbox while down.

#include <gtest/gtest.h>

#include <thread>

#include "line_peers.h"

using namespace line_peers;

namespace {

// COM1 dialled out to a listener of the test's own; peer is the accepted
// connection.
class TcpLine : public ::testing::Test {
protected:
    listener remote;
    int peer = -1;
    void SetUp() override {
        open_com1("tcp:127.0.0.1:" + std::to_string(remote.port));
        peer = remote.accept_caller();
        ASSERT_GE(peer, 0);
    }
    void TearDown() override {
        if (peer >= 0) close(peer);
    }
};

TEST_F(TcpLine, DialsAtStartAndCarriesEveryByteValueBothWays) {
    ASSERT_TRUE(saw(line_event::connected));
    EXPECT_EQ(detail_of(line_event::connected), "127.0.0.1:" + std::to_string(remote.port));
    std::string all = all_byte_values();
    for (unsigned char c : all) send_char(1, c);
    EXPECT_EQ(read_from(peer, 256), all);
    write_all(peer, all + all);
    EXPECT_EQ(receive_from_port(512), all + all);
    EXPECT_FALSE(data_ready(1));
}

TEST_F(TcpLine, RedialsAfterADropAndSendsWhatWaited) {
    close(peer);
    ASSERT_TRUE(drive_port_until([] { return saw(line_event::redialling); }));
    EXPECT_TRUE(saw(line_event::dropped));
    EXPECT_NE(detail_of(line_event::redialling).find("in 1 s"), std::string::npos)
        << detail_of(line_event::redialling);
    // Sent while the line is down: kept, not lost.
    send_string(1, "while down\r", 0);
    EXPECT_FALSE(data_ready(1));
    events.clear();
    auto before = clock::now();
    peer = remote.accept_caller(5000);
    ASSERT_GE(peer, 0);
    EXPECT_GE(clock::now() - before, std::chrono::milliseconds(800));  // the first pause
    ASSERT_TRUE(drive_port_until([] { return saw(line_event::connected); }));
    EXPECT_EQ(read_from(peer, 11), "while down\r");
    write_all(peer, "back");
    EXPECT_EQ(receive_from_port(4), "back");
}

TEST_F(TcpLine, TheRestOfALineCutByADropNeverReachesTheNextRemote) {
    send_string(1, "[From Bob: hal", 0);
    EXPECT_EQ(read_from(peer, 14), "[From Bob: hal");
    close(peer);
    ASSERT_TRUE(drive_port_until([] { return saw(line_event::dropped); }));
    // The rest of the cut line, then whole lines, while the line is down.
    send_string(1, "f a line]\r", 0);
    send_string(1, "[whole]\r", 0);
    events.clear();
    peer = remote.accept_caller(5000);
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(drive_port_until([] { return saw(line_event::connected); }));
    EXPECT_EQ(read_from(peer, 8), "[whole]\r");
}

// A connection that held starts the pause again from 1 s: the second drop,
// after a connection that lasted, is redialled as soon as the first.
TEST_F(TcpLine, TheRedialPauseStartsAgainAfterAConnectionThatHeld) {
    for (int drop = 0; drop < 2; ++drop) {
        SCOPED_TRACE(drop);
        std::this_thread::sleep_for(std::chrono::milliseconds(10500));
        events.clear();
        close(peer);
        ASSERT_TRUE(drive_port_until([] { return saw(line_event::redialling); }));
        EXPECT_NE(detail_of(line_event::redialling).find(" in 1 s"), std::string::npos)
            << detail_of(line_event::redialling);
        peer = remote.accept_caller(5000);
        ASSERT_GE(peer, 0);
        ASSERT_TRUE(drive_port_until([] { return saw(line_event::connected); }));
    }
}

TEST_F(TcpLine, TheRedialPauseGrows) {
    // Nobody answers any more: the listener goes away.
    close(peer);
    peer = -1;
    close(remote.fd);
    remote.fd = -1;
    auto redials = [] {
        int n = 0;
        for (auto& [kind, detail] : events) n += kind == line_event::redialling;
        return n;
    };
    ASSERT_TRUE(drive_port_until([&] { return redials() >= 3; }, 8000));
    std::vector<std::string> pauses;
    for (auto& [kind, detail] : events)
        if (kind == line_event::redialling) pauses.push_back(detail);
    EXPECT_NE(pauses[0].find(" in 1 s"), std::string::npos) << pauses[0];
    EXPECT_NE(pauses[1].find(" in 2 s"), std::string::npos) << pauses[1];
    EXPECT_NE(pauses[2].find(" in 4 s"), std::string::npos) << pauses[2];
}

TEST(TcpListenLine, AnswersCallersOneAfterAnother) {
    int port = free_port();
    open_com1("tcp-listen:" + std::to_string(port));
    // init_port returns at once; nobody has called yet.
    EXPECT_FALSE(data_ready(1));
    EXPECT_TRUE(events.empty());
    std::string all = all_byte_values();
    for (int caller = 0; caller < 2; ++caller) {
        events.clear();
        int peer = dial(port);
        ASSERT_GE(peer, 0);
        ASSERT_TRUE(drive_port_until([] { return saw(line_event::caller_accepted); }));
        EXPECT_EQ(detail_of(line_event::caller_accepted).rfind("127.0.0.1:", 0), 0u);
        write_all(peer, all);
        EXPECT_EQ(receive_from_port(256), all);
        send_string(1, Text(all.substr(0, 255)), 0);
        send_char(1, 0xff);
        EXPECT_EQ(read_from(peer, 256), all);
        close(peer);
        ASSERT_TRUE(drive_port_until([] { return saw(line_event::dropped); }));
        EXPECT_FALSE(data_ready(1));
    }
}

TEST(TcpListenLine, ASecondCallerFindsTheLineBusy) {
    int port = free_port();
    open_com1("tcp-listen:" + std::to_string(port));
    int first = dial(port);
    ASSERT_GE(first, 0);
    ASSERT_TRUE(drive_port_until([] { return saw(line_event::caller_accepted); }));
    events.clear();
    int second = dial(port);
    ASSERT_GE(second, 0);
    // Turned away: its connection ends without a byte.
    bool hung_up = drive_port_until([&] {
        pollfd p{second, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) return false;
        char c;
        return read(second, &c, 1) <= 0;
    });
    EXPECT_TRUE(hung_up);
    // The log says who was turned away, and for whom.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, line_event::notice);
    std::string notice = events[0].second;
    EXPECT_EQ(notice.rfind("Caller from 127.0.0.1:", 0), 0u) << notice;
    EXPECT_NE(notice.find(" turned away: the line is busy with 127.0.0.1:"), std::string::npos)
        << notice;
    // The first caller is still served.
    write_all(first, "still on");
    EXPECT_EQ(receive_from_port(8), "still on");
    close(second);
    close(first);
}

TEST(TcpListenLine, KeepsTheNewest64KibWhileNobodyIsConnected) {
    int port = free_port();
    open_com1("tcp-listen:127.0.0.1:" + std::to_string(port));
    std::string sent;
    for (int i = 0; i < 70000; ++i) sent += static_cast<char>('a' + i % 26 + (i / 26) % 3);
    for (std::size_t i = 0; i < sent.size(); i += 200)
        send_string(1, Text(std::string_view(sent).substr(i, 200)), 0);
    EXPECT_FALSE(data_ready(1));
    int peer = dial(port);
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(drive_port_until([] { return saw(line_event::caller_accepted); }));
    EXPECT_EQ(read_from(peer, 65536), sent.substr(sent.size() - 65536));
    ASSERT_TRUE(saw(line_event::output_dropped));
    // The count of what was dropped is reported, once the line is back at
    // the latest; together the reports name every byte.
    unsigned long dropped = 0;
    for (auto& [kind, detail] : events)
        if (kind == line_event::output_dropped) dropped += std::stoul(detail);
    EXPECT_EQ(dropped, 70000u - 65536u);
    close(peer);
}

TEST_F(TcpLine, APeerThatStopsReadingNeverMakesASendWait) {
    // The peer reads nothing.  Sends go on at once: what the connection
    // does not take waits in the outbox, and what overflows it is dropped,
    // the oldest first, and counted.  The peer's receive buffer is held
    // small: loopback lets it grow to tens of megabytes, which could take
    // all that is sent and leave nothing for the outbox to drop.
    int small = 64 * 1024;
    ASSERT_EQ(setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    std::string sent;
    for (int i = 0; sent.size() < 4u * 1024 * 1024; ++i) sent += std::to_string(i) + "\r";
    auto start = clock::now();
    for (std::size_t i = 0; i < sent.size(); i += 250)
        send_string(1, Text(std::string_view(sent).substr(i, 250)), 0);
    EXPECT_LT(clock::now() - start, std::chrono::seconds(10));
    ASSERT_TRUE(saw(line_event::output_dropped));
    // What the peer gets, once it reads, is the start of what was sent and
    // then its newest part: nothing in between out of order.
    std::string got = read_from(peer, sent.size(), 2000);
    ASSERT_TRUE(drive_port_until([&] {
        got += read_from(peer, sent.size(), 200);
        return got.ends_with(sent.substr(sent.size() - 64));
    }));
    std::size_t head = 0;
    while (head < got.size() && got[head] == sent[head]) ++head;
    EXPECT_GT(head, 0u);
    EXPECT_EQ(got.substr(head), sent.substr(sent.size() - (got.size() - head)));
}

}  // namespace

namespace {

TEST(TcpListenLine, AnswersOnAnIpv6AddressInBrackets) {
    int probe = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    socklen_t length = sizeof a;
    if (probe < 0 || bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (probe >= 0) close(probe);
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    getsockname(probe, reinterpret_cast<sockaddr*>(&a), &length);
    int port = ntohs(a.sin6_port);
    close(probe);
    open_com1("tcp-listen:[::1]:" + std::to_string(port));
    int peer = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(connect(peer, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_TRUE(drive_port_until([] { return saw(line_event::caller_accepted); }));
    EXPECT_EQ(detail_of(line_event::caller_accepted).rfind("[::1]:", 0), 0u)
        << detail_of(line_event::caller_accepted);
    write_all(peer, "v6");
    EXPECT_EQ(receive_from_port(2), "v6");
    close(peer);
}

}  // namespace
