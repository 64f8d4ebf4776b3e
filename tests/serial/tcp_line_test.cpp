// tcp: and tcp-listen: lines against real sockets: every byte value both
// ways, redialling, the next caller, and the bounded outbox while down.

#include <gtest/gtest.h>

#include <sys/time.h>

#include "line_peers.h"

using namespace line_peers;

namespace {

// COM1 dialled out to a listener of the test's own; peer is the accepted
// connection.
class tcp_line : public ::testing::Test {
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

TEST_F(tcp_line, dials_at_start_and_carries_every_byte_value_both_ways) {
    ASSERT_TRUE(saw(line_event::connected));
    EXPECT_EQ(detail_of(line_event::connected), "127.0.0.1:" + std::to_string(remote.port));
    std::string all = all_byte_values();
    for (unsigned char c : all) send_char(1, c);
    EXPECT_EQ(read_from(peer, 256), all);
    write_all(peer, all + all);
    EXPECT_EQ(receive_from_port(512), all + all);
    EXPECT_FALSE(data_ready(1));
}

TEST_F(tcp_line, redials_after_a_drop_and_sends_what_waited) {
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

TEST_F(tcp_line, the_rest_of_a_line_cut_by_a_drop_never_reaches_the_next_remote) {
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

TEST_F(tcp_line, the_redial_pause_grows) {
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

TEST(tcp_listen_line, answers_callers_one_after_another) {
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

TEST(tcp_listen_line, a_second_caller_finds_the_line_busy) {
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
    EXPECT_TRUE(events.empty());
    // The first caller is still served.
    write_all(first, "still on");
    EXPECT_EQ(receive_from_port(8), "still on");
    close(second);
    close(first);
}

TEST(tcp_listen_line, keeps_the_newest_64_kib_while_nobody_is_connected) {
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

TEST_F(tcp_line, a_peer_that_stops_reading_makes_sending_wait_and_the_limit_ends_the_wait) {
    // The peer reads nothing: sooner or later the socket takes no more.
    set_send_wait_limit(300);
    Text block(std::string(255, 'x'));
    auto start = clock::now();
    std::size_t sent = 0;
    while (!saw(line_event::output_dropped) && clock::now() - start < std::chrono::seconds(20)) {
        send_string(1, block, 0);
        sent += 255;
    }
    set_send_wait_limit(-1);
    ASSERT_TRUE(saw(line_event::output_dropped));
    EXPECT_NE(detail_of(line_event::output_dropped).find("not sent"), std::string::npos);
    // Everything the line took is still there for the peer, in order.
    std::string got = read_from(peer, sent, 3000);
    EXPECT_GT(got.size(), 0u);
    EXPECT_EQ(got, std::string(got.size(), 'x'));
}

}  // namespace

namespace {

void abandon_on_alarm(int) { abandon_line_output(); }

TEST_F(tcp_line, a_signal_handler_can_make_a_waiting_send_give_up) {
    struct sigaction on_alarm {}, before{};
    on_alarm.sa_handler = abandon_on_alarm;
    sigaction(SIGALRM, &on_alarm, &before);
    // The peer reads nothing and the send waits for ever, until the
    // signal comes.
    itimerval in_half_a_second{{0, 0}, {0, 500000}};
    setitimer(ITIMER_REAL, &in_half_a_second, nullptr);
    Text block(std::string(255, 'y'));
    auto start = clock::now();
    while (!saw(line_event::output_dropped) && clock::now() - start < std::chrono::seconds(30))
        send_string(1, block, 0);
    sigaction(SIGALRM, &before, nullptr);
    EXPECT_TRUE(saw(line_event::output_dropped));
    EXPECT_LT(clock::now() - start, std::chrono::seconds(30));
    // Later sends do not wait either: the link is ending.
    auto later = clock::now();
    for (int i = 0; i < 20; ++i) send_string(1, block, 0);
    EXPECT_LT(clock::now() - later, std::chrono::seconds(2));
}

}  // namespace

namespace {

TEST(tcp_listen_line, answers_on_an_ipv6_address_in_brackets) {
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
