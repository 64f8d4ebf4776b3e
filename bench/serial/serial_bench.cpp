// Throughput of the port layer over TCP loopback: receiving through
// data_ready + receive_char as the link loop does, and sending with
// send_string at pause 0 (plain and telnet), against a peer thread that
// only writes or only reads.  The goal is that the port never holds a link
// below 1 MB/s either way.  Also the cost of asking data_ready while no
// caller is connected.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "serial/port.h"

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

void bench_receive(const char* scheme) {
    int peer = open_line(scheme);
    std::thread writer([peer] {
        std::string block(64 * 1024, 'r');
        for (std::size_t sent = 0; sent < total_bytes;) {
            ssize_t n = write(peer, block.data(), block.size());
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
    });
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
    std::printf("receive, data_ready + receive_char, %-6s  %8.1f MB/s (%zu bytes, sum %u)\n",
                scheme, megabytes_per_second(got, taken), got, checksum);
}

void bench_send(const char* scheme, char fill, bool one_at_a_time = false) {
    int peer = open_line(scheme);
    std::atomic<std::size_t> read_total{0};
    std::thread reader([peer, &read_total] {
        char chunk[65536];
        for (;;) {
            ssize_t n = read(peer, chunk, sizeof chunk);
            if (n <= 0) break;
            read_total += static_cast<std::size_t>(n);
        }
    });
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
    auto taken = clock_type::now() - start;
    shutdown(peer, SHUT_RDWR);
    reader.join();
    close(peer);
    std::printf("send, %-22s %-6s %-3s  %8.1f MB/s (%zu bytes)\n",
                one_at_a_time ? "send_char" : "send_string pause 0", scheme,
                fill == '\xff' ? "IAC" : "x", megabytes_per_second(sent, taken), sent);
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
    bench_receive("tcp");
    bench_receive("telnet");
    bench_send("tcp", 'x');
    bench_send("tcp", 'x', true);
    bench_send("telnet", 'x');
    bench_send("telnet", '\xff');
    bench_idle_listener();
}
