#include "tav/slot_lock.h"

#include <cerrno>
#include <fcntl.h>

namespace {

// Slot tables hold one byte per slot; no node gets near two gigabytes.
constexpr off_t lock_offset = 0x7FFFFFFF;

// Kernels before open-file-description locks answer EINVAL; process locks
// still keep separate processes apart, and the program has one thread.
int wait_command = F_OFD_SETLKW;
int unlock_command = F_OFD_SETLK;

bool request(int fd, int command, short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = lock_offset;
    lock.l_len = 1;
    while (fcntl(fd, command, &lock) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

}  // namespace

void lock_slot_table(int fd) {
    if (request(fd, wait_command, F_WRLCK)) return;
    if (errno == EINVAL && wait_command == F_OFD_SETLKW) {
        wait_command = F_SETLKW;
        unlock_command = F_SETLK;
        request(fd, wait_command, F_WRLCK);
    }
    // Anything else (a descriptor opened read-only) goes on without the
    // lock: it only narrows races between Wirebar processes, and the file
    // exchange itself works without it.
}

void unlock_slot_table(int fd) { request(fd, unlock_command, F_UNLCK); }
