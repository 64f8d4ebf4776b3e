#include "tav/slot_lock.h"

#include <cerrno>
#include <fcntl.h>

#include "tav/access.h"

namespace {

// Slot tables hold one byte per slot; no node gets near two gigabytes.
constexpr off_t lock_offset = 0x7FFFFFFF;

// Kernels before open-file-description locks answer EINVAL; process locks
// still keep separate processes apart, and the program has one thread.
int set_command = F_OFD_SETLK;

bool request(int fd, short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = lock_offset;
    lock.l_len = 1;
    while (fcntl(fd, set_command, &lock) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

bool lock_is_held_elsewhere() { return errno == EAGAIN || errno == EACCES; }

}  // namespace

void lock_slot_table(int fd) {
    // The lock is asked for without waiting in the kernel, and asked again
    // with the retried operations' growing pause: a lock that another
    // process keeps (one stopped with SIGSTOP, say) is then a wait like any
    // other retried one, which a stop signal ends, not a sleep in fcntl.
    for (unsigned attempt = 0;; ++attempt) {
        if (request(fd, F_WRLCK)) return;
        if (errno == EINVAL && set_command == F_OFD_SETLK) {
            set_command = F_SETLK;
            continue;
        }
        // Anything else (a descriptor opened read-only) goes on without the
        // lock: it only narrows races between Wirebar processes, and the
        // file exchange itself works without it.
        if (!lock_is_held_elsewhere()) return;
        retry_pause(attempt);
    }
}

void unlock_slot_table(int fd) { request(fd, F_UNLCK); }
