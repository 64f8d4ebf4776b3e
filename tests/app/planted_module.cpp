// A file planted where the program looks for its TLS and SSH module: its
// constructor runs the moment it is loaded, before any table is asked for,
// and leaves a mark where WIREBAR_PLANTED_MARK says.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

__attribute__((constructor)) static void leave_mark() {
    const char* mark = std::getenv("WIREBAR_PLANTED_MARK");
    if (!mark) return;
    int fd = ::open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
}
