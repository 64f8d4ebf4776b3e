#include "link/link_host.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <deque>
#include <utility>
#include <vector>

#include "config/settings_file.h"
#include "console/console.h"
#include "console/terminal.h"
#include "link/incoming.h"
#include "link/outgoing.h"
#include "platform/change_notice.h"
#include "platform/clock.h"
#include "platform/exit_codes.h"
#include "platform/text.h"
#include "tav/access.h"
#include "tav/node_claim.h"
#include "tav/records.h"
#include "transport/device_lock.h"

namespace {

volatile std::sig_atomic_t stop_signals = 0;
volatile std::sig_atomic_t reload_requested = 0;
volatile std::sig_atomic_t end_progress = 0;  // a link_end_step
int signal_pipe[2] = {-1, -1};
change_notice change_flags;

// --- the end at once, inside the signal handler ------------------------------
//
// Everything here is async-signal-safe: no allocation, no stdio, no locks.
// It runs while the program may be stuck anywhere (a write that blocks, a
// retried operation on a file that is gone), and it does not return.

struct message_buffer {
    char text[768];
    std::size_t length = 0;
    void add(const char* s) {
        while (*s != '\0' && length + 1 < sizeof text) text[length++] = *s++;
    }
    void add_number(unsigned value) {
        char digits[12];
        int n = 0;
        do digits[n++] = static_cast<char>('0' + value % 10);
        while ((value /= 10) != 0 && n < 11);
        while (n > 0 && length + 1 < sizeof text) text[length++] = digits[--n];
    }
};

const char* reason_of(int error) {
    switch (error) {
    case ENOENT: return "the file is gone";
    case EACCES:
    case EPERM: return "access denied";
    case EROFS: return "read-only file system";
    case EIO: return "input/output error";
    case ENOSPC: return "no space left on the device";
    case ELOOP: return "it is a symbolic link";
    default: return "the system refused it";
    }
}

// A write that never blocks the end: a descriptor that takes nothing now
// (a log nobody reads) gets nothing.
void write_if_ready(int fd, const char* bytes, std::size_t count) {
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, 0) != 1 || (p.revents & POLLOUT) == 0) return;
    while (count > 0) {
        ssize_t n = ::write(fd, bytes, count);
        if (n <= 0) return;
        bytes += n;
        count -= static_cast<std::size_t>(n);
    }
}

// One try of the one-byte write that gives the node back, and what came of it.
// False when the node stays claimed.
bool release_node_at_once(message_buffer& message) {
    fatal_release_outcome outcome = release_own_node_once();
    if (outcome.result == fatal_release::nothing_claimed) return true;
    message.add("; node ");
    message.add_number(outcome.node);
    if (outcome.result == fatal_release::released) {
        message.add(" was released");
        return true;
    }
    message.add(" could not be released (");
    message.add(in_use_table_name);
    message.add(": ");
    message.add(reason_of(outcome.error));
    message.add("): release it with /NODEKILL");
    return false;
}

[[noreturn]] void end_at_once(const char* why) {
    int saved = errno;
    end_screen_mode_from_signal();
    message_buffer message;
    message.add("wirebar: ");
    message.add(why);
    message.add(": the link was ended at once");
    int progress = end_progress;
    if (progress < static_cast<int>(link_end_step::goodbye_sent))
        message.add("; the Deactivated line was not sent to the line");
    if (progress < static_cast<int>(link_end_step::end_notice_sent))
        message.add("; the end notice was not posted to the teleconference");
    bool released = true;
    if (progress < static_cast<int>(link_end_step::node_released))
        released = release_node_at_once(message);
    remove_lock_file_at_once();
    message.add("\n");
    write_if_ready(2, message.text, message.length);
    errno = saved;
    // A node left claimed is not an orderly end: the work directory did not
    // take the release.
    _exit(released ? exit_code::orderly : exit_code::work_directory);
}

// ESC, taken as the first stop signal while a retried file operation waited.
volatile std::sig_atomic_t stopped_by_escape = 0;

// The bound is the alarm this program set (the kernel sends it); a SIGALRM
// that someone sent by kill or sigqueue is no bound and changes nothing.
void on_end_bound(int, siginfo_t* info, void*) {
    if (info != nullptr && info->si_code != SI_KERNEL) return;
    end_at_once(stopped_by_escape ? "the link did not end within a few seconds of ESC"
                                  : "the link did not end within a few seconds of the stop signal");
}

void on_stop_signal(int) {
    int saved = errno;
    if (stop_signals < 2) stop_signals = stop_signals + 1;
    if (stop_signals >= 2) end_at_once("a second stop signal came");
    // The first signal ends the link in order, which may have to wait for
    // something another program holds up; the alarm bounds that wait.
    alarm(link_end_bound_s);
    if (signal_pipe[1] >= 0) {
        const char wake = 1;
        ssize_t ignored = ::write(signal_pipe[1], &wake, 1);
        (void)ignored;
    }
    errno = saved;
}

// A service's SIGHUP asks for a reload: the loop does it between two passes.
void on_reload_signal(int) {
    int saved = errno;
    reload_requested = 1;
    if (signal_pipe[1] >= 0) {
        const char wake = 1;
        ssize_t ignored = ::write(signal_pipe[1], &wake, 1);
        (void)ignored;
    }
    errno = saved;
}

void show_reload(const std::string& text) { show_and_send(Text(text), "Conf", false); }

// Events wait here until the loop shows them; a line that keeps failing
// must not grow the queue without bound, so the oldest are dropped.
constexpr std::size_t max_queued_events = 64;
std::deque<std::pair<line_event, std::string>> queued_events;
std::string given_up_text;

// ESC typed while the first dial was waited for, before the screen was up:
// the operator ends the link, in order, as ESC on the link screen does.
bool escape_before_screen = false;

// While a retried file operation waits for a file another program keeps
// away, the link loop reads no keys; ESC then counts as a first stop signal:
// the link ends in order when the wait is over, or at once when the bound
// has passed.
void notice_escape_in_retries() {
    if (stopped_by_escape || !terminal_shows_screen() || !escape_queued()) return;
    stopped_by_escape = 1;
    on_stop_signal(0);
}

// The line's first dial is waited for until a stop signal or a key comes.
bool link_wanted_now() {
    if (stop_signals != 0) return true;
    if (escape_typed_before_screen()) {
        escape_before_screen = true;
        return true;
    }
    pollfd keys{terminal_key_descriptor(), POLLIN, 0};
    return keys.fd >= 0 && ::poll(&keys, 1, 0) > 0;
}

}  // namespace

void watch_for_link_stop() {
    if (signal_pipe[0] < 0 && pipe2(signal_pipe, O_NONBLOCK | O_CLOEXEC) != 0)
        signal_pipe[0] = signal_pipe[1] = -1;
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    // The handlers do not interrupt one another: the end at once must not
    // be entered twice.
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGALRM}) sigaddset(&action.sa_mask, s);
    action.sa_flags = SA_RESTART;
    for (int s : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(s, &action, nullptr);
    // Without a terminal nothing hangs up: SIGHUP is a service manager's
    // request to read the settings again.  A link whose output still goes
    // to a terminal (started with its input from /dev/null) ends when that
    // terminal goes away, as one in a terminal does.
    if (!::isatty(0) && !::isatty(1)) {
        action.sa_handler = on_reload_signal;
        ::sigaction(SIGHUP, &action, nullptr);
    }
    action.sa_sigaction = on_end_bound;
    action.sa_flags = SA_RESTART | SA_SIGINFO;
    ::sigaction(SIGALRM, &action, nullptr);
    // Signals a service manager or a sysop may send by mistake change nothing.
    for (int s : {SIGUSR1, SIGUSR2}) ::signal(s, SIG_IGN);
    set_line_wait_hook(link_wanted_now);
    set_retry_watch(notice_escape_in_retries);
}

bool link_stop_requested() { return stop_signals != 0 || escape_before_screen; }

bool take_reload_request() {
    if (!reload_requested) return false;
    reload_requested = 0;
    return true;
}

void reload_settings_and_ignore_list() {
    if (!settings_file_in_use()) {
        show_reload(std::string("Reload: no settings file is in use (") + settings_variable +
                    " is not set); the settings inside the executable are kept.");
    } else if (std::string problem = reload_settings_file(); !problem.empty()) {
        show_reload("Reload refused: " + problem + "; the running settings are kept.");
    } else {
        show_reload("Reload: the settings were read from " + printable(settings_file_path()) + ".");
    }
    show_reload(reload_ignore_list());
}

void forget_link_stop() {
    alarm(0);
    stop_signals = 0;
    escape_before_screen = false;
    stopped_by_escape = 0;
    end_progress = 0;
    char drain[64];
    while (signal_pipe[0] >= 0 && ::read(signal_pipe[0], drain, sizeof drain) > 0) {
    }
}

void watch_change_flags(const std::string& path) { watch_file_changes(change_flags, path); }

void stop_watching_change_flags() { stop_watching_file(change_flags); }

link_wakeup wait_for_link_activity(int timeout_ms) {
    link_wakeup woke;
    pollfd fds[4];
    nfds_t count = 0;
    auto add = [&](int fd, short events) {
        if (fd < 0) return -1;
        fds[count] = pollfd{fd, events, 0};
        return static_cast<int>(count++);
    };
    short line_events = 0;
    long long line_wake_ms = -1;
    int line_fd = line_wait_descriptor(line_events, line_wake_ms);
    int line_at = add(line_fd, line_events);
    int keys_at = add(terminal_key_descriptor(), POLLIN);
    int stop_at = add(signal_pipe[0], POLLIN);
    keep_watching_file(change_flags);
    int change_at = add(change_flags.fd, POLLIN);
    if (line_wake_ms >= 0) {
        long long until_line = line_wake_ms - monotonic_milliseconds();
        if (until_line < timeout_ms) timeout_ms = until_line < 0 ? 0 : static_cast<int>(until_line);
    }
    if (received_data_waiting() || link_stop_requested()) timeout_ms = 0;
    bool line_quiet_if_silent = line_at >= 0 && line_wake_ms < 0 && !received_data_waiting() &&
                                line_quiet_while_descriptor_is();
    int ready = ::poll(fds, count, timeout_ms);
    if (ready < 0) {
        // A signal: a stop is seen through its flag; anything else (a
        // resize) is read by curses as a key.
        woke.keys = keys_at >= 0;
        woke.stop = link_stop_requested();
        woke.reload = reload_requested != 0;
        return woke;
    }
    auto fired = [&](int at) { return at >= 0 && fds[at].revents != 0; };
    woke.line = fired(line_at) || received_data_waiting() ||
                (line_wake_ms >= 0 && monotonic_milliseconds() >= line_wake_ms);
    woke.line_quiet = line_quiet_if_silent && !woke.line;
    woke.keys = fired(keys_at);
    woke.stop = link_stop_requested();
    woke.reload = reload_requested != 0;
    if (fired(stop_at)) {
        char drain[64];
        while (::read(signal_pipe[0], drain, sizeof drain) > 0) {
        }
    }
    woke.change = fired(change_at) && take_file_changes(change_flags);
    return woke;
}

void note_link_end_step(link_end_step step) {
    end_progress = static_cast<int>(step);
    // Once the node is free, nothing is left for the bound to save.
    if (step == link_end_step::node_released) alarm(0);
}

void queue_line_event(line_event event, const std::string& detail) {
    if (queued_events.size() == max_queued_events) queued_events.pop_front();
    queued_events.emplace_back(event, line_event_text(event, detail));
    if (event == line_event::given_up) given_up_text = queued_events.back().second;
}

std::string line_given_up_text() { return given_up_text; }

void watch_line_events() { set_line_event_hook(queue_line_event); }

std::string line_event_text(line_event event, const std::string& detail) {
    // The detail comes from outside (a peer's address, an error text); it is
    // shown through the ANSI interpreter and logged, so no control byte may
    // pass.
    std::string d = printable(detail);
    switch (event) {
        case line_event::connected: return "Connected to " + d;
        case line_event::dropped: return "Connection dropped: " + d;
        case line_event::redialling: return "Redialling " + d;
        case line_event::caller_accepted: return "Caller connected from " + d;
        case line_event::output_dropped: return "Output lost: " + d;
        case line_event::logon: return "Log-on: " + d;
        case line_event::line_up: return "";  // the link says so in its own words
        case line_event::given_up: return "Giving up: " + d;
        case line_event::notice: return d;
    }
    return d;
}

std::vector<line_event> show_line_events() {
    // Called for every byte the line brings: the usual case, nothing
    // queued, must cost no allocation.
    if (queued_events.empty()) return {};
    std::deque<std::pair<line_event, std::string>> events;
    events.swap(queued_events);
    std::vector<line_event> shown;
    for (const auto& [event, text] : events) {
        if (!text.empty()) show_and_send(Text(text), "Line", false);
        shown.push_back(event);
    }
    return shown;
}
