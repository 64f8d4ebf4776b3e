// Throughput of the port layer over TCP loopback: receiving through
// data_ready + receive_char as the link loop does, and sending with
// send_string at pause 0 (plain and telnet), against a peer thread that
// only writes or only reads.  Each figure stands beside the bare loopback
// floor (the same bytes through a plain socket pair, no port layer): the
// two run alternately, three times each, and each is the median with its
// spread.  A send counts what the peer received; what the outbox dropped is
// shown.  The goal is that the port never holds a link below 1 MB/s either
// way.  Also the cost of asking data_ready while no caller is connected.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "line/port.h"

namespace {

using clock_type = std::chrono::steady_clock;
constexpr std::size_t total_bytes = 64u * 1024 * 1024;

int listen_on_loopback(int& port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd, 1);
    socklen_t length = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    port = ntohs(a.sin_port);
    return fd;
}

// Opens COM1 as a client of a fresh loopback listener; returns the
// accepted peer.
int open_line(const char* scheme) {
    int port = 0;
    int server = listen_on_loopback(port);
    std::string value = std::string(scheme) + ":127.0.0.1:" + std::to_string(port);
    setenv("WIREBAR_COM1", value.c_str(), 1);
    init_port(1);
    int peer = accept(server, nullptr, nullptr);
    close(server);
    return peer;
}

double megabytes_per_second(std::size_t bytes, clock_type::duration taken) {
    return bytes / 1e6 / std::chrono::duration<double>(taken).count();
}

struct throughput {
    double mb_per_s;
    std::size_t lost;  // sent but never received
};

// A connected loopback pair: the floor's two ends.
void loopback_pair(int& a, int& b) {
    int port = 0;
    int server = listen_on_loopback(port);
    a = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    connect(a, reinterpret_cast<sockaddr*>(&to), sizeof to);
    b = accept(server, nullptr, nullptr);
    close(server);
}

void write_all_of(int fd, std::size_t total) {
    std::string block(64 * 1024, 'r');
    for (std::size_t sent = 0; sent < total;) {
        ssize_t n = write(fd, block.data(), std::min(block.size(), total - sent));
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
}

throughput receive_through_port(const char* scheme) {
    int peer = open_line(scheme);
    std::thread writer([peer] { write_all_of(peer, total_bytes); });
    auto start = clock_type::now();
    std::size_t got = 0;
    unsigned checksum = 0;
    while (got < total_bytes) {
        if (!data_ready(1)) continue;
        checksum += receive_char(1);
        ++got;
    }
    auto taken = clock_type::now() - start;
    writer.join();
    close(peer);
    return {megabytes_per_second(got + (checksum & 0), taken), 0};
}

throughput receive_floor() {
    int a, b;
    loopback_pair(a, b);
    std::thread writer([b] { write_all_of(b, total_bytes); });
    auto start = clock_type::now();
    std::size_t got = 0;
    char chunk[65536];
    while (got < total_bytes) {
        ssize_t n = read(a, chunk, sizeof chunk);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    auto taken = clock_type::now() - start;
    writer.join();
    close(a);
    close(b);
    return {megabytes_per_second(got, taken), 0};
}

// Reads everything the peer end gets until it is shut down.
std::thread reader_of(int peer, std::atomic<std::size_t>& read_total) {
    return std::thread([peer, &read_total] {
        char chunk[65536];
        for (;;) {
            ssize_t n = read(peer, chunk, sizeof chunk);
            if (n <= 0) break;
            read_total += static_cast<std::size_t>(n);
        }
    });
}

// Time until the reader has what was sent (or stops getting more).
clock_type::duration until_read(std::atomic<std::size_t>& read_total, std::size_t sent,
                                clock_type::time_point start) {
    std::size_t last = 0;
    auto still = clock_type::now();
    while (read_total < sent) {
        // The outbox still hands on what it holds as the port is asked.
        data_ready(1);
        if (read_total != last) {
            last = read_total;
            still = clock_type::now();
        } else if (clock_type::now() - still > std::chrono::milliseconds(500)) {
            break;
        }
    }
    return clock_type::now() - start;
}

throughput send_through_port(const char* scheme, char fill, bool one_at_a_time) {
    int peer = open_line(scheme);
    std::atomic<std::size_t> read_total{0};
    std::thread reader = reader_of(peer, read_total);
    Text line(std::string(255, fill));
    auto start = clock_type::now();
    std::size_t sent = 0;
    if (one_at_a_time) {
        for (; sent < total_bytes / 16; ++sent) send_char(1, static_cast<std::uint8_t>(fill));
    } else {
        while (sent < total_bytes) {
            send_string(1, line, 0);
            sent += line.length();
        }
    }
    auto taken = until_read(read_total, sent, start);
    std::size_t got = read_total;
    shutdown(peer, SHUT_RDWR);
    reader.join();
    close(peer);
    return {megabytes_per_second(got, taken), sent > got ? sent - got : 0};
}

throughput send_floor(std::size_t piece, std::size_t total) {
    int a, b;
    loopback_pair(a, b);
    std::atomic<std::size_t> read_total{0};
    std::thread reader = reader_of(b, read_total);
    std::string block(piece, 'x');
    auto start = clock_type::now();
    for (std::size_t sent = 0; sent < total;) {
        ssize_t n = write(a, block.data(), block.size());
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    shutdown(a, SHUT_WR);
    reader.join();
    auto taken = clock_type::now() - start;
    close(a);
    close(b);
    return {megabytes_per_second(read_total, taken), 0};
}

struct spread {
    double median, low, high;
};

spread of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.front(), v.back()};
}

// The figure and its floor, alternately, three rounds.
template <typename Port, typename Floor>
void alternate(const char* label, Port port, Floor floor) {
    std::vector<double> mine, bare, ratio;
    std::size_t lost = 0;
    for (int round = 0; round < 3; ++round) {
        throughput a = port();
        throughput b = floor();
        mine.push_back(a.mb_per_s);
        bare.push_back(b.mb_per_s);
        ratio.push_back(a.mb_per_s / b.mb_per_s);
        lost += a.lost;
    }
    spread m = of(mine), f = of(bare), r = of(ratio);
    std::printf("%-44s %8.1f MB/s (%.1f to %.1f), floor %8.1f MB/s (%.1f to %.1f), "
                "ratio %.3f (%.3f to %.3f), lost %zu bytes\n",
                label, m.median, m.low, m.high, f.median, f.low, f.high, r.median, r.low, r.high,
                lost);
}

void bench_idle_listener() {
    int port = 0;
    int probe = listen_on_loopback(port);
    close(probe);
    std::string value = "tcp-listen:" + std::to_string(port);
    setenv("WIREBAR_COM1", value.c_str(), 1);
    init_port(1);
    constexpr int asks = 10'000'000;
    auto start = clock_type::now();
    int ready = 0;
    for (int i = 0; i < asks; ++i) ready += data_ready(1);
    double ns = std::chrono::duration<double, std::nano>(clock_type::now() - start).count() / asks;
    std::printf("data_ready with no caller connected:       %8.1f ns a call (%d ready)\n", ns, ready);
}

}  // namespace

int main() {
    alternate("receive, data_ready + receive_char, tcp", [] { return receive_through_port("tcp"); },
              receive_floor);
    alternate("receive, data_ready + receive_char, telnet",
              [] { return receive_through_port("telnet"); }, receive_floor);
    alternate("send, send_string pause 0 tcp x", [] { return send_through_port("tcp", 'x', false); },
              [] { return send_floor(255, total_bytes); });
    alternate("send, send_char tcp x", [] { return send_through_port("tcp", 'x', true); },
              [] { return send_floor(1, total_bytes / 64); });
    alternate("send, send_string pause 0 telnet x",
              [] { return send_through_port("telnet", 'x', false); },
              [] { return send_floor(255, total_bytes); });
    alternate("send, send_string pause 0 telnet IAC",
              [] { return send_through_port("telnet", '\xff', false); },
              [] { return send_floor(255, total_bytes); });
    bench_idle_listener();
}
