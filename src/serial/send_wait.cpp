// Writing to a line that may stop taking bytes.
//
// A send waits for the line to become writable, as the driver's transmit
// with wait does.  When the link is ending it may bound that wait
// (set_send_wait_limit) or, from a signal handler, give it up at once
// (abandon_line_output); what is not sent then is reported, never dropped
// silently.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "platform/clock.h"
#include "serial/line.h"

namespace {

int send_wait_limit_ms = -1;  // for ever
volatile std::sig_atomic_t output_abandoned = 0;

// The longest single poll: an abandonment that arrives between the check
// and the poll is still seen this soon.
constexpr int poll_slice_ms = 100;

}  // namespace

void set_send_wait_limit(int ms) { send_wait_limit_ms = ms < 0 ? -1 : ms; }

void abandon_line_output() { output_abandoned = 1; }

void resume_line_output() { output_abandoned = 0; }

std::size_t write_waiting(int fd, bool is_socket, const char* bytes, std::size_t count,
                          int& error) {
    error = 0;
    std::size_t done = 0;
    long long last_progress = -1;
    while (done < count && !output_abandoned) {
        ssize_t n = is_socket ? send(fd, bytes + done, count - done, MSG_NOSIGNAL)
                              : write(fd, bytes + done, count - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            last_progress = -1;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            error = n == 0 ? EIO : errno;
            return done;
        }
        long long now = monotonic_milliseconds();
        if (last_progress < 0) last_progress = now;
        int slice = poll_slice_ms;
        if (send_wait_limit_ms >= 0) {
            long long left = last_progress + send_wait_limit_ms - now;
            if (left <= 0) break;
            if (left < slice) slice = static_cast<int>(left);
        }
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, slice);
    }
    if (done < count)
        report_line_event(line_event::output_dropped,
                          std::to_string(count - done) +
                              " bytes not sent: the line took no more characters");
    return done;
}
