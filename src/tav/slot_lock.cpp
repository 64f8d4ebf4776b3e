#include "tav/slot_lock.h"

#include <cerrno>
#include <fcntl.h>

namespace {

// Slot tables hold one byte per slot; no node gets near two gigabytes.
constexpr off_t lock_offset = 0x7FFFFFFF;

struct flock lock_request(short type) {
    struct flock request {};
    request.l_type = type;
    request.l_whence = SEEK_SET;
    request.l_start = lock_offset;
    request.l_len = 1;
    return request;
}

// Waits for the lock with the given fcntl command; false when the host
// refuses that kind of lock.
bool take_lock(int fd, int command) {
    struct flock request = lock_request(F_WRLCK);
    while (fcntl(fd, command, &request) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

}  // namespace

slot_table_lock::slot_table_lock(int fd) : fd_(fd), command_(0) {
    // Kernels before open-file-description locks answer EINVAL; process
    // locks still keep separate processes apart.  A descriptor opened
    // read-only cannot take the lock at all and goes on without it: the lock
    // only narrows races, the file exchange works without it.
    if (take_lock(fd, F_OFD_SETLKW)) {
        command_ = F_OFD_SETLK;
    } else if (errno == EINVAL && take_lock(fd, F_SETLKW)) {
        command_ = F_SETLK;
    }
}

slot_table_lock::~slot_table_lock() {
    if (command_ == 0) return;
    struct flock request = lock_request(F_UNLCK);
    fcntl(fd_, command_, &request);
}
