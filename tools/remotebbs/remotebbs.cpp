// remotebbs: a stand-in for the teleconference of a remote BBS.
//
// It listens on a TCP port (127.0.0.1 unless told otherwise) for the link to
// dial in.  Every line the link sends is printed and echoed back, as a remote
// teleconference echoes what its caller types; a few scripted users talk at a
// given rate and now and then ask the link who is there or what it is with
// the remote commands.  When the link hangs up, the next call is answered.
//
// For tests, --record FILE keeps every byte that arrives in FILE, and then
// neither echoes nor talks unless asked to.  With --stdio it serves one call
// on standard input and output instead of listening, as the program a login
// (an SSH server's forced command) runs for its caller; a terminal there is
// put in raw mode, as a BBS puts its callers' terminals.
//
// With --logon HANDLE --password-file FILE every call must log on first: a
// banner, "Enter your handle: " and "Password: "; a wrong handle or password
// is refused with "Wrong password", and after three wrong tries the call is
// hung up.  --telnet takes telnet commands out of what arrives (a telnet:
// line negotiates), --hang-up-after S hangs up every call S seconds after it
// logged on, so that a link's redial can be shown.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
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
    bool stdio = false;
    bool telnet = false;
    double hang_up_after = 0;  // seconds after log-on; 0 never
    std::string logon_handle;  // "" for no log-on
    std::string logon_password;
    std::string record_file;
    std::string tag;  // "" for untagged lines
};

constexpr int logon_tries = 3;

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
                 "  --stdio             serve one call on standard input and output\n"
                 "                      instead of listening; implies --quiet\n"
                 "  --logon HANDLE      every call logs on with HANDLE and the password\n"
                 "  --password-file F   the first line of F (needed with --logon)\n"
                 "  --telnet            take telnet commands out of what arrives\n"
                 "  --hang-up-after S   hang up each call S seconds after its log-on\n"
                 "  --tag T             end every scripted line but the commands with \" #T.N\",\n"
                 "                      N counting from 1, so that each line can be told apart\n"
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
        } else if (a == "--logon") {
            if (!text(o.logon_handle)) return false;
        } else if (a == "--password-file") {
            std::string file;
            if (!text(file)) return false;
            FILE* f = std::fopen(file.c_str(), "r");
            char line[256] = {};
            if (f == nullptr || std::fgets(line, sizeof line, f) == nullptr) {
                std::fprintf(stderr, "remotebbs: cannot read %s\n", file.c_str());
                if (f) std::fclose(f);
                return false;
            }
            std::fclose(f);
            o.logon_password = line;
            while (!o.logon_password.empty() &&
                   (o.logon_password.back() == '\n' || o.logon_password.back() == '\r'))
                o.logon_password.pop_back();
        } else if (a == "--telnet") {
            o.telnet = true;
        } else if (a == "--hang-up-after") {
            if (!value(v)) return false;
            o.hang_up_after = v;
        } else if (a == "--tag") {
            if (!text(o.tag)) return false;
        } else if (a == "--stdio") {
            o.stdio = true;
            o.quiet = true;
        } else if (a == "--help" || a == "-h") {
            usage();
            std::exit(0);
        } else {
            std::fprintf(stderr, "remotebbs: unknown option %s\n", a.c_str());
            return false;
        }
    }
    if (!o.logon_handle.empty() && o.logon_password.empty()) {
        std::fprintf(stderr, "remotebbs: --logon needs --password-file\n");
        return false;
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

    // A new call: the log-on starts, when there is one.
    void start_call(int fd) {
        reset();
        if (o_.logon_handle.empty()) return;
        stage_ = stage::handle;
        wrong_ = 0;
        send_all(fd, "\r\nBayside BBS (a stand-in)\r\n\r\nEnter your handle: ");
    }

    // Takes bytes of the call; false when the call is to be hung up.
    bool take(int fd, const char* bytes, std::size_t n) {
        if (record_ != nullptr) {
            std::fwrite(bytes, 1, n, record_);
            std::fflush(record_);
        }
        for (std::size_t i = 0; i < n; ++i) {
            char c = bytes[i];
            if (o_.telnet && telnet_command(static_cast<unsigned char>(c))) continue;
            if (c == '\r' || c == '\n' || c == '\0') {
                if (!line_.empty() && !finish_line(fd)) return false;
            } else if (line_.size() < 4096) {
                line_ += c;
            }
        }
        return true;
    }

    // Whether the call has logged on (or needs not).
    bool logged_on() const { return stage_ == stage::in; }

    // The next scripted line, said by one of the users.
    std::string next_scripted_line() {
        std::uniform_int_distribution<int> who(0, o_.users - 1);
        std::uniform_int_distribution<int> what(0, static_cast<int>(std::size(phrases)) - 1);
        ++said_;
        std::string text = phrases[what(random_)];
        if (!o_.tag.empty()) text += " #" + o_.tag + "." + std::to_string(said_);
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

    void reset() {
        line_.clear();
        telnet_ = 0;
        stage_ = stage::in;
    }

private:
    enum class stage { handle, password, in };

    // Steps through a telnet command; true while byte c belongs to one.
    // States: 0 data, 1 after IAC, 2 the option of a negotiation, 3 in a
    // subnegotiation, 4 after IAC in one.
    bool telnet_command(unsigned char c) {
        switch (telnet_) {
        case 0:
            if (c != 255) return false;
            telnet_ = 1;
            return true;
        case 1:
            telnet_ = c == 250 ? 3 : (c >= 251 && c <= 254) ? 2 : 0;
            return c != 255;  // IAC IAC is a data byte 255
        case 2: telnet_ = 0; return true;
        case 3: telnet_ = c == 255 ? 4 : 3; return true;
        default: telnet_ = c == 240 ? 0 : 3; return true;
        }
    }

    // A line of the log-on; false when the call is to be hung up.
    bool logon_line(int fd) {
        if (stage_ == stage::handle) {
            handle_ = line_;
            stage_ = stage::password;
            send_all(fd, "Password: ");
            return true;
        }
        if (handle_ == o_.logon_handle && line_ == o_.logon_password) {
            stage_ = stage::in;
            logged_on_at_ = std::chrono::steady_clock::now();
            if (!o_.quiet) std::printf("remotebbs: %s logged on\n", printable(handle_).c_str());
            send_all(fd, "Welcome, " + handle_ + "!\r\n");
            return true;
        }
        if (!o_.quiet) std::printf("remotebbs: a wrong log-on as %s\n", printable(handle_).c_str());
        if (++wrong_ >= logon_tries) {
            send_all(fd, "Wrong password\r\nToo many tries. Goodbye.\r\n");
            return false;
        }
        stage_ = stage::handle;
        send_all(fd, "Wrong password\r\nEnter your handle: ");
        return true;
    }

    bool finish_line(int fd) {
        if (stage_ != stage::in) {
            bool go_on = logon_line(fd);
            line_.clear();
            return go_on;
        }
        if (!o_.quiet) std::printf("<<< %s\n", printable(line_).c_str());
        std::fflush(stdout);
        if (o_.echo) send_all(fd, line_ + "\r\n");
        line_.clear();
        return true;
    }

public:
    std::chrono::steady_clock::time_point logged_on_at_;

private:

    static void send_all(int fd, const std::string& s) {
        std::size_t done = 0;
        while (done < s.size()) {
            ssize_t n = ::write(fd, s.data() + done, s.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;  // the link hung up; the main loop sees it
            done += static_cast<std::size_t>(n);
        }
    }

    const options& o_;
    std::mt19937 random_;
    std::string line_;
    std::string handle_;
    stage stage_ = stage::in;
    int wrong_ = 0;
    int telnet_ = 0;
    unsigned long said_ = 0;
    FILE* record_ = nullptr;
};

// The caller is on standard input and output; a terminal there passes bytes
// as they are, without echo or line editing.
void serve_standard_streams() {
    termios t{};
    if (::tcgetattr(0, &t) == 0) {
        ::cfmakeraw(&t);
        ::tcsetattr(0, TCSANOW, &t);
    }
}

using clock_type = std::chrono::steady_clock;

void hang_up(int& caller, chat& room, const options& o) {
    if (!o.quiet) std::printf("remotebbs: hanging up\n");
    std::fflush(stdout);
    ::close(caller);
    caller = -1;
    room.reset();
}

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

    chat room(o);
    int listener = -1;
    int caller = -1, caller_out = -1;
    if (o.stdio) {
        serve_standard_streams();
        caller = 0;
        caller_out = 1;
        room.start_call(caller_out);
    } else {
        listener = listen_on(o);
        int port = bound_port(listener);
        if (!o.port_file.empty()) write_port_file(o.port_file, port);
        if (!o.quiet) std::printf("remotebbs: listening on %s:%d\n", o.bind_address.c_str(), port);
        std::fflush(stdout);
    }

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
            caller = caller_out = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (caller >= 0) {
                if (!o.quiet) std::printf("remotebbs: the link called in\n");
                std::fflush(stdout);
                connected_at = clock_type::now();
                next_line_at = o.rate > 0 ? 1.0 / o.rate : 0;
                room.start_call(caller_out);
            }
            continue;
        }
        if (ready > 0) {
            char buffer[4096];
            ssize_t n = ::read(caller, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 && o.stdio) break;
            if (n <= 0) {
                if (!o.quiet) std::printf("remotebbs: the link hung up\n");
                std::fflush(stdout);
                ::close(caller);
                caller = -1;
                room.reset();
                continue;
            }
            bool go_on = room.take(caller_out, buffer, static_cast<std::size_t>(n));
            if (!go_on && o.stdio) break;
            if (!go_on) {
                hang_up(caller, room, o);
                continue;
            }
        }
        if (caller >= 0 && o.hang_up_after > 0 && room.logged_on() &&
            seconds_since(o.logon_handle.empty() ? connected_at : room.logged_on_at_) >=
                o.hang_up_after) {
            if (o.stdio) break;  // the call ends with the program
            hang_up(caller, room, o);
            continue;
        }
        if (caller >= 0 && room.logged_on() && o.users > 0 && o.rate > 0 &&
            seconds_since(connected_at) >= next_line_at) {
            room.say(caller_out, room.next_scripted_line());
            next_line_at += 1.0 / o.rate;
        }
    }
    if (caller >= 0 && !o.stdio) ::close(caller);
    if (listener >= 0) ::close(listener);
    return 0;
}
