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

bool request(int fd, short type, off_t offset) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = offset;
    lock.l_len = 1;
    while (fcntl(fd, set_command, &lock) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

// request, falling back to process locks where the kernel has no
// open-file-description locks.
bool request_where_possible(int fd, short type, off_t offset) {
    for (;;) {
        if (request(fd, type, offset)) return true;
        if (errno != EINVAL || set_command != F_OFD_SETLK) return false;
        set_command = F_SETLK;
    }
}

bool lock_is_held_elsewhere() { return errno == EAGAIN || errno == EACCES; }

}  // namespace

void lock_slot_table(int fd) {
    // The lock is asked for without waiting in the kernel, and asked again
    // with the retried operations' growing pause: a lock that another
    // process keeps (one stopped with SIGSTOP, say) is then a wait like any
    // other retried one, which a stop signal ends, not a sleep in fcntl.
    for (unsigned attempt = 0;; ++attempt) {
        if (request_where_possible(fd, F_WRLCK, lock_offset)) return;
        // Anything else (a descriptor opened read-only) goes on without the
        // lock: it only narrows races between Wirebar processes, and the
        // file exchange itself works without it.
        if (!lock_is_held_elsewhere()) return;
        retry_pause(attempt);
    }
}

void unlock_slot_table(int fd) { request(fd, F_UNLCK, lock_offset); }

bool try_lock_byte(int fd, off_t offset) { return request_where_possible(fd, F_WRLCK, offset); }

bool byte_locked_elsewhere(int fd, off_t offset) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = offset;
    lock.l_len = 1;
    int command = set_command == F_OFD_SETLK ? F_OFD_GETLK : F_GETLK;
    if (fcntl(fd, command, &lock) != 0) {
        if (errno != EINVAL || command != F_OFD_GETLK) return false;
        if (fcntl(fd, F_GETLK, &lock) != 0) return false;
    }
    return lock.l_type != F_UNLCK;
}
