// Network lines: dialling out (tcp:, telnet:, tls:, ssh:) and answering
// (tcp-listen:, telnet-listen:, tls-listen:).
//
// Principles of operation.  The line is either up (a connected socket) or
// down.  While it is down, data_ready and send_char drive it back up without
// ever blocking: a client redials with a non-blocking connect after a pause
// that grows from 1 s to 30 s (back to 1 s after a connection that held), a
// listener takes the next caller with a non-blocking accept; both are
// checked at most every check_interval_ms, so a loop that asks many times a
// second costs a clock reading, not a system call.  A second caller while
// one is connected finds the line busy.  What is sent while the line is
// down waits in the outbox (outbox.h) and goes out when the line is back.  A
// dead peer is noticed by TCP keepalive and a user timeout on unacknowledged
// data.  A connection's bytes pass through its transport (transport.h):
// the bare socket, or a TLS or SSH session that is set up right after the
// TCP connection is made and must be complete within the set-up time, or
// the connection is ended as a failed dial (a listener waits for the next
// caller).  On a telnet line a telnet session (telnet_session.h) does the
// protocol on top of the transport.  Every byte that passes goes through
// the line's session (session.h), made once from the address by its kind's
// maker: the bytes as they are, telnet, or a chat protocol.  A session may
// ask for the connection to be closed, with a longer pause before the
// redial when the remote refused the link; one that keeps its own queue
// (an IRC channel) leaves the outbox unused, passes traffic while it says
// so, and has its greeting sent once it starts to.
//
// With a log-on script (logon=) a new connection is logging on until the
// script ends: the peer's data goes to the script, what the link sends
// waits in the outbox, and only a script that succeeds brings the line up;
// one that fails (or a drop meanwhile) counts as a failed dial.  A client
// whose first dial fails starts redialling, as after a drop.  With tries=N
// the line gives up after N failed dials or log-ons in a row.
//
// The line's own state (where it goes, the listening socket, the redial
// pause, the outbox) lasts from init_port to the end; what belongs to one
// connection is one record, made afresh for every connection.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "line/line.h"
#include "line/outbox.h"
#include "platform/clock.h"
#include "session/logon_script.h"
#include "session/session.h"
#include "transport/secure_module.h"
#include "transport/transport.h"

namespace {

constexpr int check_interval_ms = 50;
constexpr int dial_timeout_ms = 15000;
constexpr int busy_check_interval_ms = 1000;
// A TLS handshake or SSH log-on is stepped this often while it waits, and
// given this long in all.
constexpr int securing_check_interval_ms = 5;
constexpr int securing_timeout_ms = 15000;
// The most taken from a connection in one receive: a flood fills the
// receive buffer in pieces, never without bound.
constexpr std::size_t receive_limit = 65536;
// A connection that lasted this long was a good one: the next redial starts
// again from the shortest pause.  One that drops sooner keeps the pause
// growing, so a remote that answers and hangs up at once is not hammered.
// Ten seconds: a connection that passed traffic for a while (26 s, say)
// held, and the next drop is redialled after 1 s, not after 2.
constexpr int good_connection_ms = 10000;

enum class line_state { up, logging_on, waiting_to_redial, dialling, securing, waiting_for_caller, given_up };

struct peer_address {
    sockaddr_storage address;
    socklen_t length;
};

// One connection, or the connect in progress towards one.
struct connection {
    int fd = -1;
    std::string peer_name;
    long long dial_started_ms = 0;
    long long connected_at_ms = 0;
    long long securing_started_ms = 0;
    line_event event = line_event::connected;  // reported once the connection is up
    transport via;
    bool session_connected = false;  // the session was told the connection is up
    logon_run logon;                 // the log-on script while it runs
};

struct net_line {
    line_address where;
    std::vector<peer_address> dial_addresses;  // resolved once, at init_port
    line_state state = line_state::waiting_for_caller;
    int listen_fd = -1;
    std::size_t dial_index = 0;
    long long next_check_ms = 0;
    retry_pacing pacing;
    outbox waiting;
    transport_settings security;  // loaded once, at init_port
    std::unique_ptr<line_session> session;  // made once, at init_port
    connection now;
};

net_line line;

std::string describe(const sockaddr* address, socklen_t length) {
    char host[NI_MAXHOST], port[NI_MAXSERV];
    if (getnameinfo(address, length, host, sizeof host, port, sizeof port,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return "an unknown address";
    if (address->sa_family == AF_INET6) return "[" + std::string(host) + "]:" + port;
    return std::string(host) + ":" + port;
}

std::string configured_address() {
    const line_address& where = line.where;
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

// Reports what the session noticed, in order.
void report_session_events() {
    if (!line.session) return;
    for (const session_event& e : line.session->events) report_line_event(e.event, e.detail);
    line.session->events.clear();
}


// Ends the connection (or the connect in progress) and starts the record of
// the next one empty; a session that was told of the connection is told
// why it ended.
void close_connection(const std::string& why = "") {
    stop_logon(line.now.logon);
    report_logon_log(line.now.logon);
    if (line.now.session_connected) {
        line.session->disconnected(why, monotonic_milliseconds());
        report_session_events();
    }
    end_transport(line.now.via);
    if (line.now.fd >= 0) close(line.now.fd);
    line.now = connection{};
}

// Begins the record of a new connection on fd to the peer named peer_name.
void new_connection(int fd, std::string peer_name) {
    close_connection();
    line.now.fd = fd;
    line.now.peer_name = std::move(peer_name);
}

// --- connection state -----------------------------------------------------

void schedule_redial(const std::string& why) {
    line.state = line_state::waiting_to_redial;
    schedule_retry(line.pacing, configured_address(), why);
}

// After a failed dial or log-on: the next try, unless tries= are used up.
void redial_after_failure(const std::string& why) {
    line.state = retry_after_failure(line.pacing, line.where.tries, configured_address(), why)
                     ? line_state::waiting_to_redial
                     : line_state::given_up;
}

// Ends the connection for the reason why; the next dial waits at least
// least_pause_s.
void drop_line(const std::string& why, int least_pause_s = 0) {
    std::string peer_name = line.now.peer_name;
    long long connected_at_ms = line.now.connected_at_ms;
    bool was_logging_on = line.state == line_state::logging_on;
    std::string detail = peer_name + ": " + (was_logging_on ? "log-on failed: " : "") + why;
    bool session_tells = line.now.session_connected && line.session->tells_own_drops();
    close_connection(detail);
    note_line_cut(line.waiting);
    if (!session_tells) report_line_event(line_event::dropped, detail);
    if (line.where.kind == line_kind::listener) {
        line.state = line_state::waiting_for_caller;
        return;
    }
    if (was_logging_on) {
        redial_after_failure(why);
        return;
    }
    if (monotonic_milliseconds() - connected_at_ms >= good_connection_ms)
        line.pacing.pause_s = first_redial_pause_s;
    if (least_pause_s > line.pacing.pause_s) line.pacing.pause_s = least_pause_s;
    schedule_redial(why);
}

void send_now(const char* bytes, std::size_t count);
void flush_outbox();


// The connection passes traffic from now on: the greeting goes first, then
// what waited.
void start_traffic() {
    line.state = line_state::up;
    std::string first = start_of_traffic(line.pacing, line.waiting, line.now.peer_name);
    if (!first.empty()) send_now(first.data(), first.size());
}

// After every call into the session: what it noticed is reported, and what
// it asked for is done: the connection closed, or, for a session that
// decides when traffic passes, the greeting sent once it does.
void follow_session() {
    report_session_events();
    if (!line.now.session_connected) return;
    int least_pause_s = 0;
    std::string why = line.session->take_close_request(least_pause_s);
    if (!why.empty() &&
        (line.state == line_state::up || line.state == line_state::logging_on)) {
        drop_line(why, least_pause_s);
        return;
    }
    if (line.session->take_traffic_started()) {
        std::string first = start_of_traffic(line.pacing, line.waiting, line.now.peer_name);
        if (!first.empty()) line.session->send(first.data(), first.size(), false, monotonic_milliseconds());
        report_session_events();
    }
}

void connection_is_up(line_event event) {
    line.state = line_state::logging_on;
    watch_for_dead_peer(line.now.fd);
    // A caller is named by address and, on a TLS listener, by the subject
    // of the certificate it presented.
    std::string identity =
        event == line_event::caller_accepted ? transport_peer_identity(line.now.via) : "";
    report_line_event(event, identity.empty() ? line.now.peer_name
                                              : line.now.peer_name + ", " + identity);
    line.now.connected_at_ms = monotonic_milliseconds();
    // A session that decides when traffic passes has its own log-on.
    bool own_log_on = line.session->keeps_own_queue();
    if (own_log_on) line.state = line_state::up;
    line.now.session_connected = true;
    line.session->connected(transport_sink(line.now.via), line.now.peer_name, line.now.connected_at_ms);
    follow_session();
    if (own_log_on || line.state != line_state::logging_on) return;
    if (line.where.logon.script.empty()) {
        start_traffic();
        return;
    }
    std::string problem =
        start_logon(line.now.logon, line.where.logon);
    report_logon_log(line.now.logon);
    if (!problem.empty()) drop_line(problem);
}

const char* security_name() {
    return line.security.security == line_security::ssh ? "SSH" : "TLS";
}

// A connection whose secure session could not be set up: a client dials
// again later, a listener waits for the next caller.  A server that cannot
// be verified (a certificate nobody vouches for or for another name, a host
// key not recorded or changed) is a matter for the sysop, not for time: the
// client gives up at once, whatever tries= says.
void securing_failed(const std::string& why) {
    std::string peer_name = line.now.peer_name;
    bool unverified = line.now.via.unverified;
    close_connection();
    if (line.where.kind == line_kind::listener) {
        line.state = line_state::waiting_for_caller;
        report_line_event(line_event::dropped, peer_name + ": " + why);
        return;
    }
    if (unverified) {
        line.state = line_state::given_up;
        report_line_given_up_for_good(configured_address() + ": " + why);
        return;
    }
    redial_after_failure(why);
}

// Steps the set-up of the connection's session; the line is up when it is
// complete.  Returns false when it failed (why says how).
bool check_securing(std::string& why) {
    int r = transport_step(line.now.via);
    if (r > 0) {
        connection_is_up(line.now.event);
        return true;
    }
    if (r == 0 && monotonic_milliseconds() - line.now.securing_started_ms < securing_timeout_ms)
        return true;
    why = r < 0 ? line.now.via.why
                : std::string("the ") + security_name() + " set-up did not finish within " +
                      std::to_string(securing_timeout_ms / 1000) + " s";
    return false;
}

// The TCP connection is made: its transport comes next, then the line is
// up.  Returns false when the set-up failed (why says how).
bool connection_made(line_event event, std::string& why) {
    line.now.event = event;
    why = start_transport(line.now.via, line.security, line.now.fd);
    if (!why.empty()) return false;
    line.state = line_state::securing;
    line.now.securing_started_ms = monotonic_milliseconds();
    return check_securing(why);
}

// Starts a non-blocking connect to the next address; false when it failed
// at once (why says how).
bool start_dial(std::string& why) {
    const peer_address& to = line.dial_addresses[line.dial_index];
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
    new_connection(fd, describe(reinterpret_cast<const sockaddr*>(&to.address), to.length));
    line.now.dial_started_ms = monotonic_milliseconds();
    line.state = line_state::dialling;
    return true;
}

// Where a connect in progress stands: 1 connected, 0 still going, -1 failed.
int dial_progress(int wait_ms, std::string& why) {
    pollfd p{line.now.fd, POLLOUT, 0};
    if (poll(&p, 1, wait_ms) == 0) {
        if (monotonic_milliseconds() - line.now.dial_started_ms < dial_timeout_ms) return 0;
        why = "no answer";
        return -1;
    }
    int error = 0;
    socklen_t length = sizeof error;
    getsockopt(line.now.fd, SOL_SOCKET, SO_ERROR, &error, &length);
    if (error == 0) return 1;
    why = std::strerror(error);
    return -1;
}

// Tries the resolved addresses from dial_index on; true when one connect is
// under way.
bool dial_next(std::string& why) {
    for (; line.dial_index < line.dial_addresses.size(); ++line.dial_index)
        if (start_dial(why)) return true;
    return false;
}

void check_dialling() {
    std::string why;
    int progress = dial_progress(0, why);
    if (progress == 0) return;
    if (progress > 0) {
        if (!connection_made(line_event::connected, why)) securing_failed(why);
        return;
    }
    close_connection();
    ++line.dial_index;
    if (!dial_next(why)) redial_after_failure(why);
}

void check_for_caller() {
    sockaddr_storage from{};
    socklen_t length = sizeof from;
    int fd = accept4(line.listen_fd, reinterpret_cast<sockaddr*>(&from), &length,
                     SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    new_connection(fd, describe(reinterpret_cast<sockaddr*>(&from), length));
    std::string why;
    if (!connection_made(line_event::caller_accepted, why)) securing_failed(why);
}

// A caller who arrives while another is connected finds the line busy:
// the connection is closed at once instead of being left waiting unserved.
void turn_away_callers(long long now) {
    if (now < line.next_check_ms) return;
    line.next_check_ms = now + busy_check_interval_ms;
    sockaddr_storage from{};
    socklen_t length = sizeof from;
    int fd;
    while ((fd = accept4(line.listen_fd, reinterpret_cast<sockaddr*>(&from), &length,
                         SOCK_CLOEXEC)) >= 0) {
        close(fd);
        report_line_event(line_event::notice,
                          "Caller from " + describe(reinterpret_cast<sockaddr*>(&from), length) +
                              " turned away: the line is busy with " + line.now.peer_name);
        length = sizeof from;
    }
}

// Reads what the peer sent, through the session (its data only, on a
// telnet line), into into; false when the connection dropped.  A drop the
// session asked for while it read goes before the transport's own reason.
bool receive_from_peer(std::string& into) {
    static std::string from_peer;
    from_peer.clear();
    int r = transport_receive(line.now.via, from_peer, receive_limit);
    if (!from_peer.empty())
        line.session->receive(from_peer.data(), from_peer.size(), into, monotonic_milliseconds());
    if (r < 0) {
        report_session_events();
        int least_pause_s = 0;
        std::string why = line.session->take_close_request(least_pause_s);
        // A copy: dropping the line clears the connection's record.
        drop_line(why.empty() ? std::string(line.now.via.why) : why, least_pause_s);
        return false;
    }
    follow_session();
    return line.now.fd >= 0;
}

// Writes to the peer through the session; returns how many of the bytes it
// took.  A failure drops the line.  The log-on script's answers wait for the
// connection to take them (within the send wait limit); traffic never
// waits, and what the connection does not take now is the caller's to keep.
std::size_t write_to_peer(const char* bytes, std::size_t count, bool wait) {
    std::size_t done = line.session->send(bytes, count, wait, monotonic_milliseconds());
    note_output_sent(line.waiting, bytes, done);
    follow_session();
    return done;
}

// One step of the log-on script: the peer's data to it, its answers to the
// peer, and the line up or dropped once it ends.
void step_logon_script() {
    std::string received, answer, why;
    if (!receive_from_peer(received)) return;
    logon_state result = step_logon(line.now.logon, received, answer, why);
    report_logon_log(line.now.logon);
    if (!answer.empty()) write_to_peer(answer.data(), answer.size(), true);
    if (line.state != line_state::logging_on) return;
    if (result == logon_state::succeeded) start_traffic();
    else if (result == logon_state::failed) drop_line(why);
    else if (result == logon_state::refused) drop_line(logon_refused(line.pacing, why));
}

// Moves a line that is down one step towards up; cheap between checks.  On
// a line that is up, what waits in the outbox goes out as far as the line
// takes it.
void service_line() {
    if (line.state == line_state::logging_on) {
        step_logon_script();
        return;
    }
    if (line.state == line_state::up) {
        if (line.where.kind == line_kind::listener) turn_away_callers(monotonic_milliseconds());
        flush_outbox();
        return;
    }
    long long now = monotonic_milliseconds();
    if (now < line.next_check_ms) return;
    line.next_check_ms =
        now + (line.state == line_state::securing ? securing_check_interval_ms : check_interval_ms);
    switch (line.state) {
    case line_state::waiting_for_caller: check_for_caller(); break;
    case line_state::dialling: check_dialling(); break;
    case line_state::securing: {
        std::string why;
        if (!check_securing(why)) securing_failed(why);
        break;
    }
    case line_state::waiting_to_redial:
        if (now >= line.pacing.retry_at_ms) {
            std::string why;
            line.dial_index = 0;
            if (!dial_next(why)) redial_after_failure(why);
        }
        break;
    case line_state::up:
    case line_state::logging_on:
    case line_state::given_up: break;
    }
}

// True when the session holds output the connection has not taken yet
// (a telnet line's escaped rest).
// A failure while writing it is acted on at the next read.
bool session_holds_output() {
    return line.now.session_connected && line.session->holds_output();
}

// True when output waits: in the outbox, or inside the session.
bool output_waiting() { return line.waiting.size > 0 || session_holds_output(); }

std::size_t take_now(const char* bytes, std::size_t count) {
    return write_to_peer(bytes, count, false);
}

bool line_up() { return line.state == line_state::up; }

const outbox_line peer_line{take_now, line_up, session_holds_output};

void flush_outbox() { ::flush_outbox(line.waiting, peer_line); }

// Sends on a line that is up.  What the connection does not take (a remote
// that stops reading) waits in the outbox; what a drop leaves unsent goes
// there too, for the next connection.
void send_now(const char* bytes, std::size_t count) {
    send_through_outbox(line.waiting, peer_line, bytes, count, monotonic_milliseconds());
}

// --- opening --------------------------------------------------------------

std::string resolve(const char* host, int flags, addrinfo*& found) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags | AI_NUMERICSERV;
    std::string port = std::to_string(line.where.port);
    int result = getaddrinfo(host, port.c_str(), &hints, &found);
    if (result == 0) return "";
    return "cannot find host " + line.where.host + ": " +
           (result == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(result));
}

std::string open_client() {
    addrinfo* found = nullptr;
    std::string problem = resolve(line.where.host.c_str(), 0, found);
    if (!problem.empty()) return problem;
    line.dial_addresses.clear();
    for (addrinfo* a = found; a; a = a->ai_next) {
        peer_address p{};
        std::memcpy(&p.address, a->ai_addr, a->ai_addrlen);
        p.length = a->ai_addrlen;
        line.dial_addresses.push_back(p);
    }
    freeaddrinfo(found);
    // Dialling at start waits for the answer and for the secure session, as
    // a modem's dial command does, unless a stop signal or the operator's
    // key asks for the link sooner: the dial then goes on behind it.  A dial
    // or set-up that fails is redialled like any other (a service started
    // before its peer is up must not fail).
    std::string why = "no address";
    line.dial_index = 0;
    if (!dial_next(why)) redial_after_failure(why);
    while ((line.state == line_state::dialling || line.state == line_state::securing) &&
           !line_wait_should_end()) {
        pollfd p{line.now.fd,
                 line.state == line_state::dialling ? short(POLLOUT)
                                                    : transport_wait_events(line.now.via),
                 0};
        poll(&p, 1, 100);
        line.next_check_ms = 0;
        service_line();
    }
    return "";
}

std::string open_listener() {
    addrinfo* found = nullptr;
    std::string problem = resolve(line.where.host.c_str(), AI_PASSIVE, found);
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
            line.listen_fd = fd;
            break;
        }
        why = std::strerror(errno);
        close(fd);
    }
    freeaddrinfo(found);
    if (line.listen_fd < 0) return "cannot listen on " + configured_address() + ": " + why;
    line.state = line_state::waiting_for_caller;
    return "";
}

// Frees the credentials security holds; only the module can have made any.
void free_security(transport_settings& security) {
    if (const secure_module_functions* secure = loaded_secure_module())
        secure->tls_free_credentials(security.tls);
}

// Loads what the secure kind of the line at where needs into security: the
// TLS and SSH module the first time, then the line's certificates and keys,
// so that a module, a certificate or a key that cannot be used is found now.
std::string load_security(const line_address& where, transport_settings& security) {
    free_security(security);
    security.security = where.security;
    if (where.security == line_security::none) return "";
    std::string problem = load_secure_module();
    if (!problem.empty()) return problem;
    if (where.security == line_security::tls) {
        return secure_module().tls_load_credentials(security.tls, where.tls);
    }
    if (where.security == line_security::ssh) {
        security.ssh = where.ssh;
        return secure_module().ssh_check_settings(security.ssh);
    }
    return "";
}

}  // namespace

std::string open_net_line(const line_address& address) {
    // A peer that hangs up must not end the program; writes report EPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    close_connection();
    if (line.listen_fd >= 0) close(line.listen_fd);
    // The line starts over as a whole: no state of an earlier line carries on.
    line.where = address;
    line.dial_addresses.clear();
    line.state = line_state::waiting_for_caller;
    line.listen_fd = -1;
    line.dial_index = 0;
    line.next_check_ms = 0;
    line.pacing = retry_pacing{};
    line.waiting = outbox{};
    std::string problem = load_security(line.where, line.security);
    if (!problem.empty()) return problem;
    line.session.reset();
    problem = line.where.make_session(line.where, line.session);
    if (!problem.empty()) return problem;
    return line.where.kind == line_kind::listener ? open_listener() : open_client();
}

std::string check_net_line(const line_address& address) {
    transport_settings security;
    std::string problem = load_security(address, security);
    free_security(security);
    // A session's own files (an IRC line's password and channel key, read at
    // every log-on) are checked as the session is made: one that could never
    // be read (a FIFO would hold the read) is refused now, not at first use.
    if (problem.empty()) {
        std::unique_ptr<line_session> session;
        problem = address.make_session(address, session);
    }
    return problem;
}

namespace {

// Lets the session's time pass, and does what it then asks for.
void tick_session() {
    long long now = monotonic_milliseconds();
    long long at = line.session->next_tick_ms(now);
    if (at < 0 || at > now) return;
    line.session->tick(now);
    follow_session();
}

}  // namespace

void net_receive(std::string& into) {
    service_line();
    tick_session();
    // What came after the log-on script's last expect string goes first.
    into += line.now.logon.left_over;
    line.now.logon.left_over.clear();
    if (line.state == line_state::up) receive_from_peer(into);
}

bool net_passes_traffic() {
    return line.state == line_state::up && line.session->passes_traffic();
}

namespace {

int net_state_wait_descriptor(short& events, long long& wake_at_ms) {
    // The rate limit of service_line keeps a loop that asks many times a
    // second from making a system call each time; a wait that sleeps on the
    // descriptor instead asks only when it is ready, so the next service
    // call is let through at once.
    line.next_check_ms = 0;
    wake_at_ms = -1;
    switch (line.state) {
    case line_state::up:
        // Data a secure session has read already is not shown by the
        // descriptor: the line wants to be asked at once.
        if (transport_pending(line.now.via)) wake_at_ms = monotonic_milliseconds();
        events = static_cast<short>(POLLIN | (output_waiting() ? POLLOUT : 0));
        return line.now.fd;
    case line_state::dialling:
        events = POLLOUT;
        wake_at_ms = line.now.dial_started_ms + dial_timeout_ms;
        return line.now.fd;
    case line_state::securing:
        events = transport_wait_events(line.now.via);
        wake_at_ms = line.now.securing_started_ms + securing_timeout_ms;
        return line.now.fd;
    case line_state::waiting_for_caller:
        events = POLLIN;
        return line.listen_fd;
    case line_state::waiting_to_redial:
        wake_at_ms = line.pacing.retry_at_ms;
        return -1;
    case line_state::logging_on:
        // The script waits for the peer's words, and for its own timeouts.
        events = POLLIN;
        wake_at_ms = monotonic_milliseconds() + check_interval_ms;
        return line.now.fd;
    case line_state::given_up: return -1;
    }
    return -1;
}

}  // namespace

int net_wait_descriptor(short& events, long long& wake_at_ms) {
    int fd = net_state_wait_descriptor(events, wake_at_ms);
    // The session's own timers (paced lines, keepalive, joining again) wake
    // a wait too.
    long long now = monotonic_milliseconds();
    long long at = line.session ? line.session->next_tick_ms(now) : -1;
    if (at >= 0) {
        if (at < now) at = now;
        if (wake_at_ms < 0 || at < wake_at_ms) wake_at_ms = at;
    }
    return fd;
}

bool net_quiet_while_descriptor_is() {
    // A listener turns away callers only when it is asked, a session may keep
    // timers or have noted a drop found while sending (handled at the next
    // read), and a secure session may hold data it has read already.
    return line.state == line_state::up && line.now.fd >= 0 && line.now.logon.left_over.empty() &&
           line.session->quiet() &&
           line.session->next_tick_ms(monotonic_milliseconds()) < 0 &&
           line.where.kind != line_kind::listener && !transport_pending(line.now.via);
}

void net_finish_output(int wait_ms) {
    long long until = monotonic_milliseconds() + wait_ms;
    bool said_goodbye = false;
    for (;;) {
        service_line();
        tick_session();
        bool waiting = line.state == line_state::up &&
                       (output_waiting() || line.session->paced_output_waiting());
        int unsent = 0;
        if (line.state == line_state::up && ioctl(line.now.fd, SIOCOUTQ, &unsent) != 0) unsent = 0;
        long long left = until - monotonic_milliseconds();
        if ((!waiting && unsent == 0) || left <= 0) {
            // The session's last word goes after what waited, and is given
            // the rest of the time to leave.
            if (!said_goodbye && line.state == line_state::up && line.now.session_connected) {
                said_goodbye = true;
                line.session->closing(monotonic_milliseconds());
                report_session_events();
                if (left > 0) continue;
            }
            std::size_t held = line.session->give_up_held_output();
            report_outbox_at_end(line.waiting, held, static_cast<std::size_t>(unsent),
                                 monotonic_milliseconds());
            return;
        }
        pollfd p{line.now.fd, static_cast<short>(output_waiting() ? POLLOUT : 0), 0};
        poll(&p, 1, static_cast<int>(std::min<long long>(left, 50)));
    }
}

void net_send(const char* bytes, std::size_t count) {
    service_line();
    if (line.session->keeps_own_queue()) {
        line.session->send(bytes, count, false, monotonic_milliseconds());
        follow_session();
        return;
    }
    if (line.state == line_state::up)
        send_now(bytes, count);
    else
        queue_output(line.waiting, bytes, count, monotonic_milliseconds());
}

bool net_never_echoes() { return line.session && line.session->never_echoes(); }

bool net_came_back(std::string_view text) {
    return line.session && line.session->came_back(text, monotonic_milliseconds());
}

void net_hold_output(bool held) {
    if (!line.session) return;
    line.session->hold_output(held, monotonic_milliseconds());
    follow_session();
}

void net_close() {
    close_connection();
    if (line.listen_fd >= 0) close(line.listen_fd);
    line.listen_fd = -1;
    line.state = line_state::given_up;
}
