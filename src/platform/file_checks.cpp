#include "platform/file_checks.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// What one class of users (its group, or others) may do that it must not.
std::string access_in_words(mode_t bits, mode_t read, mode_t write, mode_t run) {
    std::string words;
    auto add = [&](mode_t bit, const char* word) {
        if (!(bits & bit)) return;
        if (!words.empty()) words += " and ";
        words += word;
    };
    add(read, "read");
    add(write, "written");
    add(run, "run");
    return words;
}

}  // namespace

int open_regular_file(const std::string& path, int extra, struct stat& st, std::string& why) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | extra);
    if (fd < 0) {
        int error = errno;
        why = error == ELOOP ? path + " is a symbolic link; give the file itself"
                             : "cannot read " + path + ": " + std::strerror(error);
        errno = error;
        return -1;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        why = path + " is not a regular file";
        errno = EINVAL;
        return -1;
    }
    // Reads of a regular file never wait; drop the flag so that what reads
    // it needs to know nothing of it.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

std::string mode_fault(mode_t mode, mode_t forbidden) {
    mode_t bits = mode & forbidden;
    std::string group = access_in_words(bits, S_IRGRP, S_IWGRP, S_IXGRP);
    std::string others = access_in_words(bits, S_IROTH, S_IWOTH, S_IXOTH);
    if (group.empty() && others.empty()) return "";
    std::string words = "can be ";
    if (!group.empty()) words += group + " by its group";
    if (!group.empty() && !others.empty()) words += " and ";
    if (!others.empty()) words += others + " by others";
    return words;
}
