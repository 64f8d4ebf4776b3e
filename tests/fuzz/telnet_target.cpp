// Bytes a telnet peer sends, through a real loopback connection: the link
// dials a listener of this process, which answers, writes the input and
// half-closes; the port's receive path (libtelnet behind it) delivers the
// data until it notices the end of the connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_targets.h"
#include "fuzz_world.h"
#include "line/memory_line.h"
#include "line/port.h"

namespace {

constexpr std::uint8_t telnet_port = 1;
int peer_listener = -1;
bool line_dropped = false;

void note_event(line_event event, const std::string&) {
    if (event == line_event::dropped) line_dropped = true;
}

[[noreturn]] void give_up(const char* what) {
    std::perror(what);
    std::abort();
}

// The remote side: a listener on a loopback port, and the link's port
// mapped to it.
void open_peer_listener() {
    if (peer_listener >= 0) return;
    peer_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (peer_listener < 0) give_up("wirebar fuzz: socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(peer_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(peer_listener, 4) != 0)
        give_up("wirebar fuzz: listen");
    socklen_t length = sizeof address;
    getsockname(peer_listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::string value = "telnet:127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    setenv("WIREBAR_COM1", value.c_str(), 1);
}

void write_all(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0) give_up("wirebar fuzz: write");
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

}  // namespace

void fuzz_telnet(const std::uint8_t* data, std::size_t size) {
    fuzz_world::enter_link();
    open_peer_listener();
    line_dropped = false;
    set_line_event_hook(note_event);
    use_host_line();
    init_port(telnet_port);  // dials and waits for the connection
    int peer = accept4(peer_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) give_up("wirebar fuzz: accept");
    write_all(peer, data, size);
    shutdown(peer, SHUT_WR);

    std::string received;
    auto started = std::chrono::steady_clock::now();
    while (!line_dropped) {
        while (data_ready(telnet_port)) received += static_cast<char>(receive_char(telnet_port));
        fuzz_check(std::chrono::steady_clock::now() - started < std::chrono::seconds(5),
                   "the end of the connection was not noticed");
        if (!line_dropped) poll(nullptr, 0, 0);
    }
    close(peer);
    set_line_event_hook(nullptr);
    use_memory_line(fuzz_world::line());

    // Data is what the peer sent without the protocol: never more, and all
    // of it when no byte was IAC.
    std::string sent(reinterpret_cast<const char*>(data), size);
    fuzz_check(received.size() <= sent.size(), "the telnet layer delivered more than it received");
    if (sent.find('\xff') == std::string::npos)
        fuzz_check(received == sent, "data without IAC did not arrive unchanged");
}
