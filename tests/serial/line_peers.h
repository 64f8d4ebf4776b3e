// Peers for the serial tests: sockets, pseudo-terminals and child
// processes on the other end of the line, and a recorder of line events.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "line/memory_line.h"
#include "line/port.h"

namespace line_peers {

inline std::string all_byte_values() {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    return all;
}

// Events the port reported, in order.
inline std::vector<std::pair<line_event, std::string>> events;
inline void record_event(line_event e, const std::string& detail) { events.emplace_back(e, detail); }
inline bool saw(line_event e) {
    for (auto& [kind, detail] : events)
        if (kind == e) return true;
    return false;
}
inline std::string detail_of(line_event e) {
    for (auto& [kind, detail] : events)
        if (kind == e) return detail;
    return "";
}

// Points COM1 at value and opens it, recording events from now on.
inline void open_com1(const std::string& value) {
    use_host_line();
    setenv("WIREBAR_COM1", value.c_str(), 1);
    events.clear();
    set_line_event_hook(record_event);
    init_port(1);
}

using clock = std::chrono::steady_clock;

// Drives the port until count bytes have arrived or ms have passed.
inline std::string receive_from_port(std::size_t count, int ms = 5000) {
    std::string got;
    auto end = clock::now() + std::chrono::milliseconds(ms);
    while (got.size() < count && clock::now() < end) {
        if (data_ready(1))
            got += static_cast<char>(receive_char(1));
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return got;
}

// Calls data_ready until pred holds or ms have passed; what arrives meanwhile
// is appended to *got when given.
template <class Pred>
bool drive_port_until(Pred pred, int ms = 5000, std::string* got = nullptr) {
    auto end = clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (clock::now() >= end) return false;
        while (data_ready(1)) {
            char c = static_cast<char>(receive_char(1));
            if (got) *got += c;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Reads from fd until count bytes or ms have passed.
inline std::string read_from(int fd, std::size_t count, int ms = 5000) {
    std::string got;
    auto end = clock::now() + std::chrono::milliseconds(ms);
    char chunk[4096];
    while (got.size() < count) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - clock::now()).count();
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) break;
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0) break;
        got.append(chunk, static_cast<std::size_t>(n));
    }
    return got;
}

// Drives the port (what it receives appended to *port_got when given) while
// the peer on fd reads, until the peer has read text or ms have passed;
// returns what the peer read.
inline std::string peer_reads_until(int fd, const std::string& text, int ms = 10000,
                                    std::string* port_got = nullptr) {
    std::string got;
    drive_port_until(
        [&] {
            char chunk[4096];
            pollfd p{fd, POLLIN, 0};
            while (poll(&p, 1, 0) > 0) {
                ssize_t n = read(fd, chunk, sizeof chunk);
                if (n <= 0) break;
                got.append(chunk, static_cast<std::size_t>(n));
            }
            return got.find(text) != std::string::npos;
        },
        ms, port_got);
    return got;
}

inline void write_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, 100);
            continue;
        }
        done += static_cast<std::size_t>(n);
    }
}

inline sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// A listening socket on a free loopback port.
struct listener {
    int fd = -1;
    int port = 0;
    explicit listener(int at_port = 0) {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a = loopback(at_port);
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0) {
            close(fd);
            fd = -1;
            return;
        }
        socklen_t length = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
        port = ntohs(a.sin_port);
    }
    ~listener() {
        if (fd >= 0) close(fd);
    }
    // Waits up to ms for a caller; -1 when none came.  The port is driven
    // meanwhile, since a dialling port only progresses when it is used.
    int accept_caller(int ms = 5000) {
        int got = -1;
        drive_port_until(
            [&] {
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, 0) > 0) got = accept(fd, nullptr, nullptr);
                return got >= 0;
            },
            ms);
        return got;
    }
};

// A loopback port that nobody listens on (bound for a moment, then freed).
inline int free_port() {
    listener l;
    return l.port;
}

// Connects to a loopback port; -1 on failure.
inline int dial(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A child process, killed and reaped when it goes out of scope.
struct child {
    pid_t pid = -1;
    explicit child(std::vector<std::string> argv, int stdin_fd = -1, int stdout_fd = -1) {
        pid = fork();
        if (pid == 0) {
            setpgid(0, 0);
            if (stdin_fd >= 0) dup2(stdin_fd, 0);
            if (stdout_fd >= 0) dup2(stdout_fd, 1);
            std::vector<char*> args;
            for (auto& a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
    }
    ~child() {
        if (pid > 0) {
            kill(-pid, SIGTERM);
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

inline bool have_program(const char* name) {
    std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

inline void wait_until_listening(int port, int ms = 5000) {
    auto end = clock::now() + std::chrono::milliseconds(ms);
    while (clock::now() < end) {
        int fd = dial(port);
        if (fd >= 0) {
            close(fd);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace line_peers
