// Writing to a line that may stop taking bytes (byte_sink.h).

#include "transport/byte_sink.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/clock.h"

namespace {

int send_wait_limit_ms = -1;  // for ever

constexpr int poll_slice_ms = 100;

}  // namespace

// Zero is a real limit: write_waiting then gives up at the first refusal.
void set_send_wait_limit(int ms) { send_wait_limit_ms = ms < 0 ? -1 : ms; }

namespace {

long write_descriptor(int fd, bool is_socket, const char* bytes, std::size_t count,
                      short& wait_for, std::string& why) {
    for (;;) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error here instead of a SIGPIPE, which by
        // default ends the process.
        ssize_t n = is_socket ? send(fd, bytes, count, MSG_NOSIGNAL) : write(fd, bytes, count);
        if (n > 0) return n;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            wait_for = POLLOUT;
            return 0;
        }
        // A return of 0 sets no errno, so EIO is reported for it; the loops below ask for at least
        // one byte, so 0 is not an empty request.
        why = std::strerror(n == 0 ? EIO : errno);
        return -1;
    }
}

long write_socket(void*, int fd, const char* bytes, std::size_t count, short& wait_for,
                  std::string& why) {
    return write_descriptor(fd, true, bytes, count, wait_for, why);
}

long write_file(void*, int fd, const char* bytes, std::size_t count, short& wait_for,
                std::string& why) {
    return write_descriptor(fd, false, bytes, count, wait_for, why);
}

}  // namespace

byte_sink descriptor_sink(int fd, bool is_socket) {
    return byte_sink{is_socket ? write_socket : write_file, nullptr, fd};
}

std::size_t write_now(const byte_sink& sink, const char* bytes, std::size_t count,
                      std::string& why) {
    why.clear();
    std::size_t done = 0;
    while (done < count) {
        short wait_for = POLLOUT;
        long n = sink.write_some(sink.context, sink.fd, bytes + done, count - done, wait_for, why);
        // 0 and -1 both stop the loop; the caller tells them apart by why, which only a failure
        // fills.
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

std::size_t write_waiting(const byte_sink& sink, const char* bytes, std::size_t count,
                          std::string& why) {
    why.clear();
    std::size_t done = 0;
    long long last_progress = -1;
    while (done < count) {
        short wait_for = POLLOUT;
        long n = sink.write_some(sink.context, sink.fd, bytes + done, count - done, wait_for, why);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            // Progress ends the stall, so the limit bounds each stall and not the whole send.
            last_progress = -1;
            continue;
        }
        if (n < 0) return done;
        long long now = monotonic_milliseconds();
        // The clock starts at the first refusal. With a limit of 250 and no progress, the waits
        // are about 100, 100 and 50 ms; then left reaches 0 and the loop ends.
        if (last_progress < 0) last_progress = now;
        int slice = poll_slice_ms;
        if (send_wait_limit_ms >= 0) {
            long long left = last_progress + send_wait_limit_ms - now;
            if (left <= 0) break;
            if (left < slice) slice = static_cast<int>(left);
        }
        pollfd p{sink.fd, wait_for, 0};
        // The result is not needed: readiness, a timeout and a line error all lead to another
        // write_some, which reports how things stand.
        poll(&p, 1, slice);
    }
    return done;
}
