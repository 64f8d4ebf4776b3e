// TCP and telnet lines: dialling out (tcp:, telnet:) and answering
// (tcp-listen:, telnet-listen:).
//
// Principles of operation.  The line is either up (a connected socket) or
// down.  While it is down, data_ready and send_char drive it back up without
// ever blocking: a client redials with a non-blocking connect after a pause
// that grows from 1 s to 30 s (back to 1 s after a connection that held), a
// listener takes the next caller with a non-blocking accept; both are
// checked at most every check_interval_ms, so a loop that asks many times a
// second costs a clock reading, not a system call.  A second caller while
// one is connected finds the line busy.  What is sent while the line is down waits in the outbox (64 KiB, the
// oldest dropped first and counted) and goes out when the line is back.  A
// dead peer is noticed by TCP keepalive and a user timeout on unacknowledged
// data.  On a telnet line libtelnet does the protocol: its negotiations are
// answered from its option table, IAC is doubled on send, and only its data
// events reach the receive buffer.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <libtelnet.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "serial/line.h"

namespace {

constexpr int check_interval_ms = 50;
constexpr int first_redial_pause_s = 1;
constexpr int longest_redial_pause_s = 30;
constexpr int dial_timeout_ms = 15000;
constexpr std::size_t outbox_capacity = 64 * 1024;
constexpr int dropped_report_interval_ms = 10000;
constexpr int busy_check_interval_ms = 1000;
// A connection that lasted this long was a good one: the next redial starts
// again from the shortest pause.  One that drops sooner keeps the pause
// growing, so a remote that answers and hangs up at once is not hammered.
constexpr int good_connection_ms = 30000;

enum class line_state { up, waiting_to_redial, dialling, waiting_for_caller };

struct peer_address {
    sockaddr_storage address;
    socklen_t length;
};

line_address where;
std::vector<peer_address> dial_addresses;  // resolved once, at init_port
line_state state = line_state::waiting_for_caller;
int listen_fd = -1;
int line_fd = -1;  // the connection, or the connect in progress
std::size_t dial_index = 0;
long long dial_started_ms = 0;
long long next_check_ms = 0;
long long redial_at_ms = 0;
int redial_pause_s = first_redial_pause_s;
long long connected_at_ms = 0;
std::string peer_name;

// The outbox: a ring of what waits for the line.
std::vector<char> outbox(outbox_capacity);
std::size_t outbox_head = 0, outbox_size = 0;
unsigned long long dropped_unreported = 0;
long long dropped_reported_ms = 0;

// telnet
telnet_t* telnet = nullptr;
std::string* telnet_into = nullptr;  // where data events go during telnet_recv
// What libtelnet asks to send during one call, written in one piece after
// it returns (it asks in small pieces: each doubled IAC is one of them).
std::string telnet_out;
std::string pending_drop;  // why the line failed during the last write
// Whether the last byte the peer was handed ended a line, and whether a drop
// cut a line whose rest must not go to the next peer.
bool last_sent_ended_line = true;
bool rest_of_cut_line_to_skip = false;
bool discarding_subnegotiation = false;
bool compression_started = false;

const telnet_telopt_t client_options[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    // The remote BBS may echo; its echoes come back as lines with the
    // closing marker and are recognised as such.
    {TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO},
    {-1, 0, 0},
};
const telnet_telopt_t listener_options[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

std::string describe(const sockaddr* address, socklen_t length) {
    char host[NI_MAXHOST], port[NI_MAXSERV];
    if (getnameinfo(address, length, host, sizeof host, port, sizeof port,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return "an unknown address";
    if (address->sa_family == AF_INET6) return "[" + std::string(host) + "]:" + port;
    return std::string(host) + ":" + port;
}

std::string configured_address() {
    std::string host = where.host.find(':') != std::string::npos ? "[" + where.host + "]" : where.host;
    return host + ":" + std::to_string(where.port);
}

// Keepalive after 10 s of silence, then every 5 s; data that stays
// unacknowledged for 30 s ends the connection too.
void watch_for_dead_peer(int fd) {
    int on = 1, idle = 10, interval = 5, count = 3;
    unsigned int user_timeout = 30000;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout, sizeof user_timeout);
}

// --- the outbox -----------------------------------------------------------

void report_dropped_output(bool now) {
    if (dropped_unreported == 0) return;
    long long t = monotonic_milliseconds();
    if (!now && t - dropped_reported_ms < dropped_report_interval_ms) return;
    report_line_event(line_event::output_dropped,
                      std::to_string(dropped_unreported) + " bytes, the oldest first");
    dropped_unreported = 0;
    dropped_reported_ms = t;
}

// A hang-up in the middle of a line leaves its tail, which the remote that
// answers next would get as a line of its own, torn from its start.  From
// such a drop up to the next carriage return, output is not kept.
void skip_rest_of_cut_line(const char*& bytes, std::size_t& count) {
    if (!rest_of_cut_line_to_skip || count == 0) return;
    const void* end = std::memchr(bytes, '\r', count);
    std::size_t skipped = end ? static_cast<std::size_t>(static_cast<const char*>(end) - bytes) + 1
                              : count;
    if (end) rest_of_cut_line_to_skip = false;
    dropped_unreported += skipped;
    bytes += skipped;
    count -= skipped;
}

void queue_output(const char* bytes, std::size_t count) {
    skip_rest_of_cut_line(bytes, count);
    if (count == 0) {
        report_dropped_output(false);
        return;
    }
    if (count > outbox_capacity) {
        dropped_unreported += count - outbox_capacity;
        bytes += count - outbox_capacity;
        count = outbox_capacity;
    }
    std::size_t overflow = outbox_size + count > outbox_capacity ? outbox_size + count - outbox_capacity : 0;
    outbox_head = (outbox_head + overflow) % outbox_capacity;
    outbox_size -= overflow;
    dropped_unreported += overflow;
    for (std::size_t i = 0; i < count; ++i)
        outbox[(outbox_head + outbox_size + i) % outbox_capacity] = bytes[i];
    outbox_size += count;
    report_dropped_output(false);
}

std::string take_outbox() {
    std::string waiting;
    waiting.reserve(outbox_size);
    for (std::size_t i = 0; i < outbox_size; ++i)
        waiting += outbox[(outbox_head + i) % outbox_capacity];
    outbox_head = outbox_size = 0;
    return waiting;
}

// --- telnet ---------------------------------------------------------------

void on_telnet_event(telnet_t*, telnet_event_t* event, void*) {
    switch (event->type) {
    case TELNET_EV_DATA:
        if (telnet_into && !discarding_subnegotiation && !compression_started)
            telnet_into->append(event->data.buffer, event->data.size);
        break;
    case TELNET_EV_SEND:
        telnet_out.append(event->data.buffer, event->data.size);
        break;
    case TELNET_EV_COMPRESS:
        // libtelnet starts inflating when the peer marks the start of
        // compressed data, whether or not compression was agreed (it never
        // is: the option is refused).  What follows is not the peer's data
        // as sent, and inflating it unasked lets a few bytes become
        // megabytes; the peer is not speaking the protocol, so the
        // connection ends.
        if (event->compress.state) {
            compression_started = true;
            pending_drop = "the peer sent compressed data that was never agreed";
        }
        break;
    case TELNET_EV_IAC:
        if (event->iac.cmd == TELNET_SE) discarding_subnegotiation = false;
        break;
    case TELNET_EV_WARNING:
    case TELNET_EV_ERROR:
        // An over-long subnegotiation makes libtelnet give up on it and read
        // its remaining bytes as data; they are not data, so they are dropped
        // up to the IAC SE that ends it.  The warning is told by its text:
        // libtelnet leaves the error code of this one unset.
        if (event->error.msg && std::strstr(event->error.msg, "size limit"))
            discarding_subnegotiation = true;
        break;
    default:
        break;  // negotiations are answered by libtelnet from the option table
    }
}

// Writes what libtelnet produced; returns how much of it went out.  A
// failure is left in pending_drop for the caller to act on.
std::size_t flush_telnet_out() {
    std::size_t written = 0;
    if (!telnet_out.empty() && line_fd >= 0) {
        int error = 0;
        written = write_waiting(line_fd, true, telnet_out.data(), telnet_out.size(), error);
        if (error != 0) pending_drop = std::strerror(error);
    }
    telnet_out.clear();
    return written;
}

void start_telnet() {
    discarding_subnegotiation = false;
    compression_started = false;
    bool listener = where.kind == line_kind::listener;
    telnet = telnet_init(listener ? listener_options : client_options, on_telnet_event, 0, nullptr);
    telnet_negotiate(telnet, TELNET_WILL, TELNET_TELOPT_BINARY);
    telnet_negotiate(telnet, TELNET_DO, TELNET_TELOPT_BINARY);
    telnet_negotiate(telnet, TELNET_WILL, TELNET_TELOPT_SGA);
    telnet_negotiate(telnet, TELNET_DO, TELNET_TELOPT_SGA);
    flush_telnet_out();
}

// How many of the count data bytes are wholly in the first written bytes of
// their escaped form (each IAC went out twice).
std::size_t data_bytes_written(const char* bytes, std::size_t count, std::size_t written) {
    std::size_t i = 0, used = 0;
    for (; i < count; ++i) {
        std::size_t width = static_cast<unsigned char>(bytes[i]) == TELNET_IAC ? 2 : 1;
        if (used + width > written) break;
        used += width;
    }
    return i;
}

// --- connection state -----------------------------------------------------

void schedule_redial(const std::string& why) {
    state = line_state::waiting_to_redial;
    redial_at_ms = monotonic_milliseconds() + redial_pause_s * 1000LL;
    report_line_event(line_event::redialling, configured_address() + " in " +
                                                  std::to_string(redial_pause_s) + " s (" + why + ")");
    redial_pause_s = redial_pause_s * 2 > longest_redial_pause_s ? longest_redial_pause_s
                                                                 : redial_pause_s * 2;
}

void close_connection() {
    telnet_out.clear();
    if (telnet) {
        telnet_free(telnet);
        telnet = nullptr;
    }
    if (line_fd >= 0) close(line_fd);
    line_fd = -1;
}

void drop_line(const std::string& why) {
    close_connection();
    if (!last_sent_ended_line) rest_of_cut_line_to_skip = true;
    last_sent_ended_line = true;
    report_line_event(line_event::dropped, peer_name + ": " + why);
    if (where.kind == line_kind::listener) {
        state = line_state::waiting_for_caller;
        return;
    }
    if (monotonic_milliseconds() - connected_at_ms >= good_connection_ms) redial_pause_s = first_redial_pause_s;
    schedule_redial(why);
}

void send_now(const char* bytes, std::size_t count);
void handle_pending_drop();

void line_is_up(int fd, line_event event) {
    line_fd = fd;
    state = line_state::up;
    watch_for_dead_peer(fd);
    report_line_event(event, peer_name);
    connected_at_ms = monotonic_milliseconds();
    if (where.telnet) start_telnet();
    handle_pending_drop();
    if (state != line_state::up) return;
    report_dropped_output(true);
    if (outbox_size > 0) {
        std::string waiting = take_outbox();
        send_now(waiting.data(), waiting.size());
    }
}

// Starts a non-blocking connect to the next address; false when it failed
// at once (why says how).
bool start_dial(std::string& why) {
    const peer_address& to = dial_addresses[dial_index];
    int fd = socket(to.address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    if (connect(fd, reinterpret_cast<const sockaddr*>(&to.address), to.length) != 0 &&
        errno != EINPROGRESS) {
        why = std::strerror(errno);
        close(fd);
        return false;
    }
    line_fd = fd;
    peer_name = describe(reinterpret_cast<const sockaddr*>(&to.address), to.length);
    dial_started_ms = monotonic_milliseconds();
    state = line_state::dialling;
    return true;
}

// Where a connect in progress stands: 1 connected, 0 still going, -1 failed.
int dial_progress(int wait_ms, std::string& why) {
    pollfd p{line_fd, POLLOUT, 0};
    if (poll(&p, 1, wait_ms) == 0) {
        if (monotonic_milliseconds() - dial_started_ms < dial_timeout_ms) return 0;
        why = "no answer";
        return -1;
    }
    int error = 0;
    socklen_t length = sizeof error;
    getsockopt(line_fd, SOL_SOCKET, SO_ERROR, &error, &length);
    if (error == 0) return 1;
    why = std::strerror(error);
    return -1;
}

// Tries the resolved addresses from dial_index on; true when one connect is
// under way.
bool dial_next(std::string& why) {
    for (; dial_index < dial_addresses.size(); ++dial_index)
        if (start_dial(why)) return true;
    return false;
}

void check_dialling() {
    std::string why;
    int progress = dial_progress(0, why);
    if (progress == 0) return;
    if (progress > 0) {
        line_is_up(line_fd, line_event::connected);
        return;
    }
    close(line_fd);
    line_fd = -1;
    ++dial_index;
    if (!dial_next(why)) schedule_redial(why);
}

void check_for_caller() {
    sockaddr_storage from{};
    socklen_t length = sizeof from;
    int fd = accept4(listen_fd, reinterpret_cast<sockaddr*>(&from), &length,
                     SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    peer_name = describe(reinterpret_cast<sockaddr*>(&from), length);
    line_is_up(fd, line_event::caller_accepted);
}

// A caller who arrives while another is connected finds the line busy:
// the connection is closed at once instead of being left waiting unserved.
void turn_away_callers(long long now) {
    if (now < next_check_ms) return;
    next_check_ms = now + busy_check_interval_ms;
    int fd;
    while ((fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0) close(fd);
}

// Moves a line that is down one step towards up; cheap between checks.
void service_line() {
    if (state == line_state::up) {
        if (where.kind == line_kind::listener) turn_away_callers(monotonic_milliseconds());
        return;
    }
    long long now = monotonic_milliseconds();
    if (now < next_check_ms) return;
    next_check_ms = now + check_interval_ms;
    switch (state) {
    case line_state::waiting_for_caller: check_for_caller(); break;
    case line_state::dialling: check_dialling(); break;
    case line_state::waiting_to_redial:
        if (now >= redial_at_ms) {
            std::string why;
            dial_index = 0;
            if (!dial_next(why)) schedule_redial(why);
        }
        break;
    case line_state::up: break;
    }
}

void handle_pending_drop() {
    if (pending_drop.empty()) return;
    std::string why;
    why.swap(pending_drop);
    drop_line(why);
}

// Sends on a line that is up; what a drop leaves unsent goes to the outbox.
void send_now(const char* bytes, std::size_t count) {
    std::size_t done;
    int error = 0;
    if (telnet) {
        telnet_send(telnet, bytes, count);
        std::size_t written = flush_telnet_out();
        done = pending_drop.empty() ? count : data_bytes_written(bytes, count, written);
    } else {
        done = write_waiting(line_fd, true, bytes, count, error);
        if (error == 0) done = count;  // a send given up was reported by write_waiting
    }
    if (done > 0) last_sent_ended_line = bytes[done - 1] == '\r';
    if (telnet) handle_pending_drop();
    else if (error != 0) drop_line(std::strerror(error));
    if (done < count && state != line_state::up) queue_output(bytes + done, count - done);
}

// --- opening --------------------------------------------------------------

std::string resolve(const char* host, int flags, addrinfo*& found) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags | AI_NUMERICSERV;
    std::string port = std::to_string(where.port);
    int result = getaddrinfo(host, port.c_str(), &hints, &found);
    if (result == 0) return "";
    return "cannot find host " + where.host + ": " +
           (result == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(result));
}

std::string open_client() {
    addrinfo* found = nullptr;
    std::string problem = resolve(where.host.c_str(), 0, found);
    if (!problem.empty()) return problem;
    dial_addresses.clear();
    for (addrinfo* a = found; a; a = a->ai_next) {
        peer_address p{};
        std::memcpy(&p.address, a->ai_addr, a->ai_addrlen);
        p.length = a->ai_addrlen;
        dial_addresses.push_back(p);
    }
    freeaddrinfo(found);
    // Dialling at start waits for the answer, as a modem's dial command does.
    std::string why = "no address";
    for (dial_index = 0; dial_next(why); ++dial_index) {
        int progress;
        do progress = dial_progress(100, why);
        while (progress == 0);
        if (progress > 0) {
            line_is_up(line_fd, line_event::connected);
            return "";
        }
        close(line_fd);
        line_fd = -1;
    }
    return "cannot connect to " + configured_address() + ": " + why;
}

std::string open_listener() {
    addrinfo* found = nullptr;
    std::string problem = resolve(where.host.c_str(), AI_PASSIVE, found);
    if (!problem.empty()) return problem;
    std::string why = "no address";
    for (addrinfo* a = found; a; a = a->ai_next) {
        int fd = socket(a->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            why = std::strerror(errno);
            continue;
        }
        int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (bind(fd, a->ai_addr, a->ai_addrlen) == 0 && listen(fd, 4) == 0) {
            listen_fd = fd;
            break;
        }
        why = std::strerror(errno);
        close(fd);
    }
    freeaddrinfo(found);
    if (listen_fd < 0) return "cannot listen on " + configured_address() + ": " + why;
    state = line_state::waiting_for_caller;
    return "";
}

}  // namespace

std::string open_net_line(const line_address& address) {
    // A peer that hangs up must not end the program; writes report EPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    close_connection();
    if (listen_fd >= 0) close(listen_fd);
    listen_fd = -1;
    where = address;
    outbox_head = outbox_size = 0;
    dropped_unreported = 0;
    last_sent_ended_line = true;
    rest_of_cut_line_to_skip = false;
    redial_pause_s = first_redial_pause_s;
    next_check_ms = 0;
    return where.kind == line_kind::listener ? open_listener() : open_client();
}

void net_receive(std::string& into) {
    service_line();
    if (state != line_state::up) return;
    static char chunk[65536];
    ssize_t n;
    do n = recv(line_fd, chunk, sizeof chunk, 0);
    while (n < 0 && errno == EINTR);
    if (n == 0) {
        drop_line("the peer closed the connection");
        return;
    }
    if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK) drop_line(std::strerror(errno));
        return;
    }
    if (!telnet) {
        into.append(chunk, static_cast<std::size_t>(n));
        return;
    }
    telnet_into = &into;
    telnet_recv(telnet, chunk, static_cast<std::size_t>(n));
    telnet_into = nullptr;
    flush_telnet_out();
    handle_pending_drop();
}

void net_send(const char* bytes, std::size_t count) {
    service_line();
    if (state == line_state::up)
        send_now(bytes, count);
    else
        queue_output(bytes, count);
}
