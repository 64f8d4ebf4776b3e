// remotebbs: a stand-in for the teleconference of a remote BBS.
//
// It listens on a TCP port (127.0.0.1 unless told otherwise) for the link to
// dial in.  Every line the link sends is printed and echoed back, as a remote
// teleconference echoes what its caller types; a few scripted users talk at a
// given rate and now and then ask the link who is there or what it is with
// the remote commands.  When the link hangs up, the next call is answered.
//
// For tests, --record FILE keeps every byte that arrives in FILE, and then
// neither echoes nor talks unless asked to.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

struct options {
    std::string bind_address = "127.0.0.1";
    int port = 2323;
    std::string port_file;
    int users = 3;
    double rate = 0.3;       // lines a second from all users together
    double duration = 0;     // seconds; 0 runs until stopped
    int commands_every = 8;  // every n-th scripted line is a remote command
    bool echo = true;
    bool quiet = false;
    std::string record_file;
};

const char* const user_names[] = {"Marge", "Dusty", "Kit",  "Ozzie", "Pip",
                                  "Rook",  "Tansy", "Wren", "Biff",  "Juno"};
const char* const phrases[] = {
    "evening all, what is on tap tonight?",
    "anyone else still on 2400 baud?",
    "the sysop says the new door game is up",
    "brb, the kettle is on",
    "who won the trivia last night?",
    "that storm knocked out node 2 again",
    "hey there, folks over the link!",
    "*waves*",
    "has anyone seen the file of the week?",
    "ok, back. what did I miss?",
};

volatile sig_atomic_t stopping = 0;
void on_stop(int) { stopping = 1; }

void usage() {
    std::fprintf(stderr,
                 "usage: remotebbs [options]\n"
                 "  --port N            TCP port to listen on (default 2323; 0 picks a free one)\n"
                 "  --bind ADDR         address to listen on (default 127.0.0.1)\n"
                 "  --port-file FILE    write the port listened on to FILE\n"
                 "  --users N           scripted users who talk (default 3; 0 for none)\n"
                 "  --rate R            lines a second from all users together (default 0.3)\n"
                 "  --commands-every N  every N-th line is (TAV:WHO) or (TAV:VER) (default 8;\n"
                 "                      0 for never)\n"
                 "  --duration S        stop after S seconds (default: run until stopped)\n"
                 "  --no-echo           do not echo the link's lines back\n"
                 "  --record FILE       append every received byte to FILE; implies --no-echo\n"
                 "                      --users 0 unless those options follow it\n"
                 "  --quiet             print nothing but errors\n");
}

bool number_option(const char* text, double& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtod(text, &end);
    return errno == 0 && end != text && *end == '\0' && value >= 0;
}

bool parse(int argc, char** argv, options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](double& v) {
            if (i + 1 >= argc || !number_option(argv[i + 1], v)) {
                std::fprintf(stderr, "remotebbs: %s needs a number that is not negative\n",
                             a.c_str());
                return false;
            }
            ++i;
            return true;
        };
        auto text = [&](std::string& v) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "remotebbs: %s needs a value\n", a.c_str());
                return false;
            }
            v = argv[++i];
            return true;
        };
        double v = 0;
        if (a == "--port") {
            if (!value(v) || v > 65535) return false;
            o.port = static_cast<int>(v);
        } else if (a == "--bind") {
            if (!text(o.bind_address)) return false;
        } else if (a == "--port-file") {
            if (!text(o.port_file)) return false;
        } else if (a == "--users") {
            if (!value(v)) return false;
            o.users = static_cast<int>(v) > 10 ? 10 : static_cast<int>(v);
        } else if (a == "--rate") {
            if (!value(v)) return false;
            o.rate = v;
        } else if (a == "--commands-every") {
            if (!value(v)) return false;
            o.commands_every = static_cast<int>(v);
        } else if (a == "--duration") {
            if (!value(v)) return false;
            o.duration = v;
        } else if (a == "--no-echo") {
            o.echo = false;
        } else if (a == "--record") {
            if (!text(o.record_file)) return false;
            o.echo = false;
            o.users = 0;
        } else if (a == "--quiet") {
            o.quiet = true;
        } else if (a == "--help" || a == "-h") {
            usage();
            std::exit(0);
        } else {
            std::fprintf(stderr, "remotebbs: unknown option %s\n", a.c_str());
            return false;
        }
    }
    return true;
}

// A line as it may be printed: control bytes and bytes above 126 shown as
// \xNN, so nothing from the line acts on the terminal.
std::string printable(const std::string& line) {
    std::string out;
    for (unsigned char c : line) {
        if (c >= 32 && c < 127) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

int listen_on(const options& o) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(o.port));
    if (::inet_pton(AF_INET, o.bind_address.c_str(), &a.sin_addr) != 1) {
        std::fprintf(stderr, "remotebbs: not an IPv4 address: %s\n", o.bind_address.c_str());
        std::exit(2);
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) {
        std::fprintf(stderr, "remotebbs: cannot listen on %s:%d: %s\n", o.bind_address.c_str(),
                     o.port, std::strerror(errno));
        std::exit(2);
    }
    return fd;
}

int bound_port(int fd) {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    return ntohs(a.sin_port);
}

void write_port_file(const std::string& path, int port) {
    // Written whole under a temporary name, so a reader never sees half.
    std::string tmp = path + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "w");
    if (f == nullptr) {
        std::fprintf(stderr, "remotebbs: cannot write %s: %s\n", tmp.c_str(), std::strerror(errno));
        std::exit(2);
    }
    std::fprintf(f, "%d\n", port);
    std::fclose(f);
    std::rename(tmp.c_str(), path.c_str());
}

class chat {
public:
    explicit chat(const options& o) : o_(o), random_(std::random_device{}()) {
        if (!o.record_file.empty()) {
            record_ = std::fopen(o.record_file.c_str(), "ab");
            if (record_ == nullptr) {
                std::fprintf(stderr, "remotebbs: cannot open %s: %s\n", o.record_file.c_str(),
                             std::strerror(errno));
                std::exit(2);
            }
        }
    }

    void take(int fd, const char* bytes, std::size_t n) {
        if (record_ != nullptr) {
            std::fwrite(bytes, 1, n, record_);
            std::fflush(record_);
        }
        for (std::size_t i = 0; i < n; ++i) {
            char c = bytes[i];
            if (c == '\r' || c == '\n' || c == '\0') {
                if (!line_.empty()) finish_line(fd);
            } else if (line_.size() < 4096) {
                line_ += c;
            }
        }
    }

    // The next scripted line, said by one of the users.
    std::string next_scripted_line() {
        std::uniform_int_distribution<int> who(0, o_.users - 1);
        std::uniform_int_distribution<int> what(0, static_cast<int>(std::size(phrases)) - 1);
        ++said_;
        std::string text = phrases[what(random_)];
        if (o_.commands_every > 0 && said_ % o_.commands_every == 0)
            text = (said_ / o_.commands_every) % 2 == 1 ? "(tav:who) who is over there?"
                                                        : "(TAV:VER)";
        return std::string(user_names[who(random_)]) + ": " + text;
    }

    void say(int fd, const std::string& line) {
        if (!o_.quiet) std::printf(">>> %s\n", printable(line).c_str());
        std::fflush(stdout);
        send_all(fd, line + "\r\n");
    }

    void reset() { line_.clear(); }

private:
    void finish_line(int fd) {
        if (!o_.quiet) std::printf("<<< %s\n", printable(line_).c_str());
        std::fflush(stdout);
        if (o_.echo) send_all(fd, line_ + "\r\n");
        line_.clear();
    }

    static void send_all(int fd, const std::string& s) {
        std::size_t done = 0;
        while (done < s.size()) {
            ssize_t n = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;  // the link hung up; the main loop sees it
            done += static_cast<std::size_t>(n);
        }
    }

    const options& o_;
    std::mt19937 random_;
    std::string line_;
    unsigned long said_ = 0;
    FILE* record_ = nullptr;
};

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point t) {
    return std::chrono::duration<double>(clock_type::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
    options o;
    if (!parse(argc, argv, o)) {
        usage();
        return 2;
    }
    std::signal(SIGINT, on_stop);
    std::signal(SIGTERM, on_stop);
    std::signal(SIGPIPE, SIG_IGN);

    int listener = listen_on(o);
    int port = bound_port(listener);
    if (!o.port_file.empty()) write_port_file(o.port_file, port);
    if (!o.quiet) std::printf("remotebbs: listening on %s:%d\n", o.bind_address.c_str(), port);
    std::fflush(stdout);

    chat room(o);
    int caller = -1;
    const auto started = clock_type::now();
    double next_line_at = o.rate > 0 ? 1.0 / o.rate : 0;
    clock_type::time_point connected_at = started;

    while (!stopping && (o.duration <= 0 || seconds_since(started) < o.duration)) {
        pollfd p{caller >= 0 ? caller : listener, POLLIN, 0};
        int timeout = 100;
        if (caller >= 0 && o.users > 0 && o.rate > 0) {
            double wait = next_line_at - seconds_since(connected_at);
            timeout = wait <= 0 ? 0 : static_cast<int>(wait * 1000) + 1;
            if (timeout > 100) timeout = 100;
        }
        int ready = ::poll(&p, 1, timeout);
        if (ready < 0 && errno != EINTR) break;
        if (ready > 0 && caller < 0) {
            caller = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (caller >= 0) {
                if (!o.quiet) std::printf("remotebbs: the link called in\n");
                std::fflush(stdout);
                connected_at = clock_type::now();
                next_line_at = o.rate > 0 ? 1.0 / o.rate : 0;
            }
            continue;
        }
        if (ready > 0) {
            char buffer[4096];
            ssize_t n = ::recv(caller, buffer, sizeof buffer, 0);
            if (n <= 0) {
                if (!o.quiet) std::printf("remotebbs: the link hung up\n");
                std::fflush(stdout);
                ::close(caller);
                caller = -1;
                room.reset();
                continue;
            }
            room.take(caller, buffer, static_cast<std::size_t>(n));
        }
        if (caller >= 0 && o.users > 0 && o.rate > 0 &&
            seconds_since(connected_at) >= next_line_at) {
            room.say(caller, room.next_scripted_line());
            next_line_at += 1.0 / o.rate;
        }
    }
    if (caller >= 0) ::close(caller);
    ::close(listener);
    return 0;
}
