#include "transport/device_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/file_checks.h"

namespace {

constexpr const char* lock_directory = "/var/lock";

// LCK.. and the device's own path under /dev with '/' made '_'
// (/dev/ttyUSB0 gives LCK..ttyUSB0, /dev/pts/3 LCK..pts_3), found through
// any symbolic link, so that two names of one device share one lock.
std::string lock_file_name(const std::string& path) {
    char real[PATH_MAX];
    std::string device = realpath(path.c_str(), real) ? real : path;
    if (device.compare(0, 5, "/dev/") == 0) device.erase(0, 5);
    else if (auto slash = device.rfind('/'); slash != std::string::npos) device.erase(0, slash + 1);
    for (char& c : device)
        if (c == '/') c = '_';
    return std::string(lock_directory) + "/LCK.." + device;
}

// The process id in a lock file; 0 when it cannot be read, and -1 with why
// when it is there but is no regular file: anyone may make files in the
// lock folder, and a FIFO put there would hold open() for ever.
long owner_of(const std::string& file, std::string* why = nullptr) {
    struct stat st {};
    std::string problem;
    int fd = open_regular_file(file, 0, st, problem);
    if (fd < 0) {
        if (errno == ENOENT) return 0;
        if (why) *why = "cannot be locked: " + problem;
        return -1;
    }
    char text[32] = {};
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return 0;
    return std::strtol(text, nullptr, 10);
}

bool process_alive(long pid) { return pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM); }

// Makes the UUCP lock file; "" when it was made or cannot be made here (no
// lock directory, no right to write it), else what stops the device being
// taken: who holds it, or a lock file that is no file.
std::string make_lock_file(const std::string& file, std::string& made) {
    struct stat info {};
    if (stat(lock_directory, &info) != 0 || !S_ISDIR(info.st_mode)) return "";
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            char text[16];
            int length = std::snprintf(text, sizeof text, "%10ld\n", static_cast<long>(getpid()));
            bool written = write(fd, text, static_cast<std::size_t>(length)) == length;
            close(fd);
            if (!written) {
                unlink(file.c_str());
                return "";
            }
            made = file;
            return "";
        }
        if (errno != EEXIST) return "";
        std::string refused;
        long owner = owner_of(file, &refused);
        if (owner < 0) return refused;
        if (owner == getpid()) return "";
        if (process_alive(owner))
            return "is in use by another program: locked by process " + std::to_string(owner) +
                   " (" + file + ")";
        unlink(file.c_str());  // stale: its process is gone
    }
    return "";
}

// The lock file this process made and holds, for an end that cannot wait
// (a signal handler may only unlink a name it already has).
char made_lock_file[PATH_MAX] = {};

}  // namespace

std::string lock_device(int fd, const std::string& path, device_lock& lock) {
    unlock_device(lock);
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return path + " is in use by another program (it holds a lock)";
        return "cannot lock " + path + ": " + std::strerror(errno);
    }
    std::string made;
    std::string held = make_lock_file(lock_file_name(path), made);
    if (!held.empty()) {
        flock(fd, LOCK_UN);
        return path + " " + held;
    }
    lock.fd = fd;
    lock.lock_file = made;
    if (made.size() < sizeof made_lock_file) std::memcpy(made_lock_file, made.c_str(), made.size() + 1);
    return "";
}

void remove_lock_file_at_once() {
    if (made_lock_file[0] != '\0') unlink(made_lock_file);
    made_lock_file[0] = '\0';
}

void unlock_device(device_lock& lock) {
    if (lock.lock_file == made_lock_file) made_lock_file[0] = '\0';
    if (lock.fd >= 0) flock(lock.fd, LOCK_UN);
    if (!lock.lock_file.empty() && owner_of(lock.lock_file) == getpid())
        unlink(lock.lock_file.c_str());
    lock = device_lock{};
}
