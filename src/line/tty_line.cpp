// A tty device as the line: a serial port, or one end of a pseudo-terminal.
//
// The device is put in raw mode (no echo, no line editing, no translation
// of bytes, no software flow control unless flow=xonxoff asks for it) and
// otherwise used as the BBS left it: speed and framing are not touched, nor
// is hardware flow control unless a flow= option says what it must be.
// HUPCL is cleared so that ending the program does not hang up the modem.
// With carrier=on the modem's lines count once the call is up: the script
// dials with CLOCAL set (there is no carrier yet), then CLOCAL is cleared
// and HUPCL set, so that the kernel hangs the tty up when the carrier drops
// (which ends the line as below) and closing it drops DTR, hanging up the
// modem before it is dialled again.
// The settings found at opening are kept, and given back at exit (with
// HUPCL still cleared), as a serial program that borrows a port should.
// The device is locked while it is used (device_lock.h).
//
// Nothing waits for the device: what it does not take now (a remote's
// XOFF with flow=xonxoff, CTS held low, a full output queue) waits in the
// outbox, and the script's answers in one of their own, and goes out as the
// device drains, the loop's poll asking for it to become writable.
//
// A device that vanishes (a USB adapter unplugged, a hang-up: EIO, ENXIO,
// end of file) is closed and opened again at the same path after a pause
// that grows from 1 s to 30 s; meanwhile what is sent waits in the outbox,
// as on a network line that is down.  Each opening runs the log-on script
// (logon=) before the line passes traffic; a script that fails closes the
// device and counts, like a failed reopening, towards tries=.

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/clock.h"
#include "transport/device_lock.h"
#include "line/line.h"
#include "session/logon_script.h"
#include "line/outbox.h"

namespace {

enum class tty_state { up, logging_on, waiting_to_reopen, given_up };

// A script's answers are a handle, a password, a modem command: a few bytes.
constexpr std::size_t logon_answers_capacity = 4096;

struct tty_line {
    line_address where;
    int fd = -1;
    termios original_settings{};  // as found at the last opening
    device_lock lock;
    tty_state state = tty_state::up;
    retry_pacing pacing;
    outbox waiting;
    logon_run logon;
    // The log-on script's answers that the device has not taken yet: they
    // go before any traffic, and only to the device they were made for.
    outbox answers{logon_answers_capacity};
    bool logon_succeeded = false;  // traffic starts once the answers are out
    // With flow=xonxoff: the output waiting (in the outbox and the device)
    // as last looked at, and since when it has not moved; told once while
    // it is held.
    std::size_t held_bytes = 0;
    long long held_since_ms = 0;
    long long held_looked_ms = 0;
    bool held_told = false;
};

tty_line line;

// How long output may stand still in the device before it counts as held by
// the remote's XOFF, and how often that is looked at.
constexpr long long held_after_ms = 2000;
constexpr long long held_look_every_ms = 500;

// With flow=xonxoff a remote's ^S stops the device's output in the kernel,
// where it is out of sight: what was shown as sent has not gone.  Output
// that stands still there is told once as waiting, with how much.
// What waits to go out: in the outbox, and in the device (TIOCOUTQ).
std::size_t output_waiting() {
    int queued = 0;
    if (ioctl(line.fd, TIOCOUTQ, &queued) != 0 || queued < 0) queued = 0;
    return line.waiting.size + static_cast<std::size_t>(queued);
}

// True while output waits on a flow=xonxoff line and has not been told as
// held: the loop keeps asking the line, so that it is.
bool output_may_be_held() {
    if (line.where.device.flow != flow_control::xonxoff || line.fd < 0 || line.held_told)
        return false;
    return output_waiting() > 0;
}

void watch_held_output() {
    if (line.where.device.flow != flow_control::xonxoff || line.fd < 0) return;
    long long now = monotonic_milliseconds();
    if (now - line.held_looked_ms < held_look_every_ms) return;
    line.held_looked_ms = now;
    std::size_t queued = output_waiting();
    if (queued == 0 || queued != line.held_bytes) {
        line.held_bytes = queued;
        line.held_since_ms = now;
        line.held_told = false;
        return;
    }
    if (line.held_told || now - line.held_since_ms < held_after_ms) return;
    line.held_told = true;
    report_line_event(line_event::notice,
                      "Output waits: " + count_of(queued, "byte") +
                          " held by the remote's XOFF (^S) until it sends XON (^Q)");
}

void give_back_settings() {
    if (line.fd < 0) return;
    termios back = line.original_settings;
    back.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
    tcsetattr(line.fd, TCSANOW, &back);
    unlock_device(line.lock);
}

// A ^S from the remote would stop all output for good with IXON on, and
// the link could then not even end: software flow control is only used
// when asked for.
void set_flow_control(termios& t, flow_control flow) {
    const tcflag_t software = IXON | IXOFF | IXANY;
    t.c_iflag &= ~software;
    switch (flow) {
    case flow_control::as_found: break;
    case flow_control::none: t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS); break;
    case flow_control::xonxoff:
        t.c_iflag |= IXON | IXOFF;
        t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
        break;
    case flow_control::rtscts: t.c_cflag |= CRTSCTS; break;
    }
}

termios raw_settings(const termios& from, const device_options& options) {
    termios raw = from;
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                          ICRNL | IMAXBEL);
    set_flow_control(raw, options.flow);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ECHOE | ECHOK | ICANON | ISIG | IEXTEN);
    raw.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
    raw.c_cflag |= CREAD;
    if (options.carrier) raw.c_cflag |= CLOCAL;
    if (options.speed != 0) cfsetspeed(&raw, options.speed);
    if (options.data_bits != 0) {
        static constexpr tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
        raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB);
        raw.c_iflag &= ~static_cast<tcflag_t>(INPCK);
        raw.c_cflag |= sizes[options.data_bits - 5];
        if (options.parity != 'N') {
            raw.c_cflag |= PARENB;
            raw.c_iflag |= INPCK;
        }
        if (options.parity == 'O') raw.c_cflag |= PARODD;
        if (options.stop_bits == 2) raw.c_cflag |= CSTOPB;
    }
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    return raw;
}

// Opens, locks and sets up the device; "" on success, else why not.
std::string open_device() {
    const std::string& path = line.where.path;
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return "cannot open " + path + ": " + std::strerror(errno);
    termios settings{};
    if (tcgetattr(fd, &settings) != 0) {
        std::string reason = path + " is not a terminal device: " + std::strerror(errno);
        close(fd);
        return reason;
    }
    device_lock lock;
    std::string reason = lock_device(fd, path, lock);
    if (!reason.empty()) {
        close(fd);
        return reason;
    }
    termios raw = raw_settings(settings, line.where.device);
    if (tcsetattr(fd, TCSANOW, &raw) != 0) {
        reason = "cannot set raw mode on " + path + ": " + std::strerror(errno);
        unlock_device(lock);
        close(fd);
        return reason;
    }
    line.fd = fd;
    line.lock = lock;
    line.original_settings = settings;
    return "";
}

void close_device() {
    stop_logon(line.logon);
    report_logon_log(line.logon);
    line.answers = outbox{logon_answers_capacity};
    line.logon_succeeded = false;
    unlock_device(line.lock);
    if (line.fd >= 0) close(line.fd);
    line.fd = -1;
}

// After a failed opening or log-on: the next try, unless tries= are used up.
void reopen_after_failure(const std::string& why) {
    line.state = retry_after_failure(line.pacing, line.where.tries, line.where.path, why)
                     ? tty_state::waiting_to_reopen
                     : tty_state::given_up;
}

// The device went away or the script failed: closed, and opened again later.
void lose_device(const std::string& why) {
    bool was_logging_on = line.state == tty_state::logging_on;
    close_device();
    note_line_cut(line.waiting);
    report_line_event(line_event::dropped,
                      line.where.path + ": " + (was_logging_on ? "log-on failed: " : "") + why);
    if (was_logging_on) {
        reopen_after_failure(why);
        return;
    }
    line.pacing.pause_s = first_redial_pause_s;
    line.state = tty_state::waiting_to_reopen;
    schedule_retry(line.pacing, line.where.path, why);
}

// Whether a failed read or write means the device is gone (rather than
// having nothing to give or take just now).
bool device_gone(int error) { return error != EAGAIN && error != EWOULDBLOCK && error != EINTR; }

// Reads what waits into into; false when the device went away.
bool read_device(std::string& into) {
    char chunk[65536];
    ssize_t n;
    do n = read(line.fd, chunk, sizeof chunk);
    while (n < 0 && errno == EINTR);
    if (n > 0) into.append(chunk, static_cast<std::size_t>(n));
    if (n == 0) lose_device("the device hung up");
    else if (n < 0 && device_gone(errno)) lose_device(std::strerror(errno));
    return line.fd >= 0;
}

// Writes to the device what it takes now, without waiting, and returns how
// many bytes it took: what a device that holds its output (a remote's XOFF,
// RTS/CTS, a full output queue) does not take is the caller's to keep.  A
// device that fails the write is taken as gone.
std::size_t take_now(const char* bytes, std::size_t count) {
    std::string why;
    std::size_t done = write_now(descriptor_sink(line.fd, false), bytes, count, why);
    note_output_sent(line.waiting, bytes, done);
    if (!why.empty()) lose_device(why);
    return done;
}

bool device_up() { return line.state == tty_state::up; }
bool device_logging_on() { return line.state == tty_state::logging_on; }

// Traffic goes to a device that is up; the script's answers to one that
// is logging on.
const outbox_line device_line{take_now, device_up, nullptr};
const outbox_line script_line{take_now, device_logging_on, nullptr};

// Sends on a device that is up.  What it does not take (a remote that holds
// the line with flow control) waits in the outbox.
void send_now(const char* bytes, std::size_t count) {
    send_through_outbox(line.waiting, device_line, bytes, count, monotonic_milliseconds());
}

// carrier=on, once the call is up: from now on a carrier drop hangs the
// tty up.  "" on success, else why not.
std::string watch_carrier() {
    termios t{};
    if (tcgetattr(line.fd, &t) == 0) {
        t.c_cflag &= ~static_cast<tcflag_t>(CLOCAL);
        t.c_cflag |= HUPCL;
        if (tcsetattr(line.fd, TCSANOW, &t) == 0) return "";
    }
    return std::string("cannot watch the carrier: ") + std::strerror(errno);
}

void start_traffic() {
    if (line.where.device.carrier) {
        std::string problem = watch_carrier();
        if (!problem.empty()) {
            lose_device(problem);
            return;
        }
    }
    line.state = tty_state::up;
    std::string first = start_of_traffic(line.pacing, line.waiting, line.where.path);
    if (!first.empty()) send_now(first.data(), first.size());
}

// A newly opened device: its log-on script first, if it has one.
void device_opened() {
    if (line.where.logon.script.empty()) {
        start_traffic();
        return;
    }
    line.state = tty_state::logging_on;
    std::string problem =
        start_logon(line.logon, line.where.logon);
    report_logon_log(line.logon);
    if (!problem.empty()) lose_device(problem);
}

void step_logon_script() {
    std::string received, answer, why;
    flush_outbox(line.answers, script_line);
    if (line.state != tty_state::logging_on) return;
    if (line.logon_succeeded) {
        if (line.answers.size == 0) start_traffic();
        return;
    }
    if (!read_device(received)) return;
    logon_state result = step_logon(line.logon, received, answer, why);
    report_logon_log(line.logon);
    if (!answer.empty())
        send_through_outbox(line.answers, script_line, answer.data(), answer.size(),
                            monotonic_milliseconds());
    if (line.state != tty_state::logging_on) return;
    if (result == logon_state::succeeded) {
        line.logon_succeeded = true;
        if (line.answers.size == 0) start_traffic();
    } else if (result == logon_state::failed) {
        lose_device(why);
    } else if (result == logon_state::refused) {
        lose_device(logon_refused(line.pacing, why));
    }
}

void service_line() {
    switch (line.state) {
    case tty_state::logging_on: step_logon_script(); break;
    case tty_state::waiting_to_reopen:
        if (monotonic_milliseconds() >= line.pacing.retry_at_ms) {
            std::string problem = open_device();
            if (problem.empty()) {
                report_line_event(line_event::connected, line.where.path);
                device_opened();
            } else {
                reopen_after_failure(problem);
            }
        }
        break;
    case tty_state::up:
        flush_outbox(line.waiting, device_line);
        watch_held_output();
        break;
    case tty_state::given_up: break;
    }
}

}  // namespace

std::string open_tty_line(const line_address& address) {
    close_device();
    line.where = address;
    line.state = tty_state::up;
    line.pacing = retry_pacing{};
    line.waiting = outbox{};
    std::string problem = open_device();
    if (!problem.empty()) return problem;
    static bool give_back_registered = false;
    if (!give_back_registered) {
        give_back_registered = true;
        std::atexit(give_back_settings);
    }
    device_opened();
    return "";
}

void tty_receive(std::string& into) {
    service_line();
    if (line.state != tty_state::up) return;
    // What came after the log-on script's last expect string goes first.
    into += line.logon.left_over;
    line.logon.left_over.clear();
    read_device(into);
}

// Writable is asked for only while the device has something to take now:
// traffic once it is up, the script's answers while it logs on.  Traffic
// that waits for a log-on to end must not wake the loop at every pass, nor
// must the remote's first lines while the script's last answers wait: they
// are read once the log-on is over.
int tty_wait_descriptor(short& events) {
    bool logging_on = line.state == tty_state::logging_on;
    bool to_write = (line.state == tty_state::up && line.waiting.size > 0) ||
                    (logging_on && line.answers.size > 0);
    bool to_read = !(logging_on && line.logon_succeeded);
    events = static_cast<short>((to_read ? POLLIN : 0) | (to_write ? POLLOUT : 0));
    return line.fd;
}

// Only a device that is up: a log-on script has timeouts of its own, and a
// device being reopened has no descriptor.
bool tty_quiet_while_descriptor_is() {
    return line.state == tty_state::up && line.fd >= 0 && line.logon.left_over.empty() &&
           !output_may_be_held();
}

void tty_finish_output(int wait_ms) {
    long long until = monotonic_milliseconds() + wait_ms;
    for (;;) {
        service_line();
        int unsent = 0;
        if (line.fd >= 0 && ioctl(line.fd, TIOCOUTQ, &unsent) != 0) unsent = 0;
        bool waiting = line.state == tty_state::up && line.waiting.size > 0;
        long long left = until - monotonic_milliseconds();
        if ((!waiting && unsent == 0) || left <= 0) {
            report_outbox_at_end(line.waiting, 0, static_cast<std::size_t>(unsent),
                                 monotonic_milliseconds());
            return;
        }
        pollfd p{line.fd, static_cast<short>(waiting ? POLLOUT : 0), 0};
        poll(&p, 1, static_cast<int>(std::min<long long>(left, 50)));
    }
}

void tty_send(const char* bytes, std::size_t count) {
    service_line();
    if (line.state == tty_state::up)
        send_now(bytes, count);
    else
        queue_output(line.waiting, bytes, count, monotonic_milliseconds());
}

bool tty_passes_traffic() { return line.state == tty_state::up; }
