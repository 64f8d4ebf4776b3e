#include "tav/access.h"

#include <algorithm>

#include "platform/clock.h"
#include "platform/dos_file.h"
#include "platform/host.h"
#include "platform/run_time_error.h"

namespace {

// A failure is raised at the call of the fatal-on-error operation, so that
// the report's address names the line in the Part that asked for it.
// The report on standard error names the file: the path of an open or a
// create, the open file of an operation on a descriptor (looked up only when
// it failed).
void fatal_if(std::uint16_t code, std::uintptr_t caller, const std::string& path) {
    if (code != 0) raise_run_time_error_at(code, caller, path);
}
void fatal_if(std::uint16_t code, std::uintptr_t caller, int fd) {
    if (code != 0) raise_run_time_error_at(code, caller, path_of_descriptor(fd));
}

// One try of a whole-record read: on a short read the position goes back
// over what was read, to the record's start, so that the next try reads it
// whole.  Stepping back by what went through costs no position query on the
// common path, where the first try succeeds.
bool try_read(int fd, void* buffer, std::size_t size) {
    std::size_t done = 0;
    if (dos_read(fd, buffer, size, done) == 0) return true;
    if (done != 0) dos_skip(fd, -static_cast<std::int64_t>(done));
    return false;
}

// One try of a whole-record write: a write cut short (a full disk) is
// written again from the record's start, so nothing stays half-written once
// it succeeds.
bool try_write(int fd, const void* buffer, std::size_t size) {
    std::size_t done = 0;
    if (dos_write(fd, buffer, size, done) == 0) return true;
    if (done != 0) dos_skip(fd, -static_cast<std::int64_t>(done));
    return false;
}

}  // namespace

namespace {
retry_watch watch_of_retries = nullptr;
}  // namespace

void set_retry_watch(retry_watch watch) { watch_of_retries = watch; }

void retry_pause(unsigned attempt) {
    // The first tries go again at once: a record another node is writing is
    // usually there a moment later.  After that the pause doubles from 1 ms
    // up to 50 ms, so a file that stays away costs some twenty wake-ups a
    // second, not a thousand.
    constexpr unsigned immediate_tries = 8;
    constexpr unsigned longest_pause_ms = 50;
    if (attempt < immediate_tries) return;
    unsigned doublings = attempt - immediate_tries;
    unsigned pause = doublings >= 6 ? longest_pause_ms : std::min(1u << doublings, longest_pause_ms);
    if (watch_of_retries) watch_of_retries();
    sleep_milliseconds(pause);
}

__attribute__((noinline)) int open_fatal(const std::string& path) {
    int fd = -1;
    fatal_if(dos_open(path, fd), caller_address(), path);
    return fd;
}

__attribute__((noinline)) int create_fatal(const std::string& path) {
    int fd = -1;
    fatal_if(dos_create(path, fd), caller_address(), path);
    return fd;
}

__attribute__((noinline)) void close_fatal(int fd) {
    fatal_if(dos_close(fd), caller_address(), fd);
}

__attribute__((noinline)) void seek_fatal(int fd, std::int64_t offset) {
    fatal_if(dos_seek(fd, offset), caller_address(), fd);
}

__attribute__((noinline)) std::int64_t position_fatal(int fd) {
    std::int64_t at = 0;
    fatal_if(dos_position(fd, at), caller_address(), fd);
    return at;
}

__attribute__((noinline)) bool eof_fatal(int fd) {
    bool at_end = false;
    fatal_if(dos_eof(fd, at_end), caller_address(), fd);
    return at_end;
}

__attribute__((noinline)) std::int64_t file_length_fatal(int fd) {
    std::int64_t length = 0;
    fatal_if(dos_length(fd, length), caller_address(), fd);
    return length;
}

__attribute__((noinline)) void write_fatal(int fd, const void* buffer, std::size_t size) {
    fatal_if(dos_write(fd, buffer, size), caller_address(), fd);
}

__attribute__((noinline)) std::size_t read_at_fatal(int fd, std::int64_t offset, void* buffer,
                                                     std::size_t size) {
    std::size_t done = 0;
    fatal_if(dos_read_at(fd, offset, buffer, size, done), caller_address(), fd);
    return done;
}

int open_retried(const std::string& path) {
    int fd = -1;
    for (unsigned attempt = 0; dos_open(path, fd) != 0; ++attempt) retry_pause(attempt);
    return fd;
}

void read_retried(int fd, void* buffer, std::size_t size) {
    for (unsigned attempt = 0; !try_read(fd, buffer, size); ++attempt) retry_pause(attempt);
}

void write_retried(int fd, const void* buffer, std::size_t size) {
    for (unsigned attempt = 0; !try_write(fd, buffer, size); ++attempt) retry_pause(attempt);
}

void read_at_retried(int fd, std::int64_t offset, void* buffer, std::size_t size) {
    std::size_t done = 0;
    for (unsigned attempt = 0; dos_read_at(fd, offset, buffer, size, done) != 0 || done < size;
         ++attempt)
        retry_pause(attempt);
}

void write_at_retried(int fd, std::int64_t offset, const void* buffer, std::size_t size) {
    for (unsigned attempt = 0; dos_write_at(fd, offset, buffer, size) != 0; ++attempt)
        retry_pause(attempt);
}

bool read_retried_for(int fd, void* buffer, std::size_t size, int timeout_ms) {
    std::int64_t deadline = monotonic_nanoseconds() + std::int64_t{timeout_ms} * 1000000;
    for (unsigned attempt = 0;; ++attempt) {
        if (try_read(fd, buffer, size)) return true;
        if (monotonic_nanoseconds() >= deadline) return false;
        retry_pause(attempt);
    }
}
