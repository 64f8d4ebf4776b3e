// Loaded with LD_PRELOAD into the wirebar of a test: the host gives no
// change notices, as where a network file system holds the work directory.
// It leaves a mark in the file WIREBAR_TEST_NOTICE_REFUSED names, so the
// test knows the link asked and was refused.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern "C" int inotify_init1(int) {
    if (const char* mark = std::getenv("WIREBAR_TEST_NOTICE_REFUSED")) {
        int fd = open(mark, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) close(fd);
    }
    errno = ENOSYS;
    return -1;
}

extern "C" int inotify_init() { return inotify_init1(0); }
