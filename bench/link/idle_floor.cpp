// The floor of an idle link: a bare loop that makes only the file
// operations of one Checking Delay poll (open the change flags, move to the
// node's byte, read it, close) and then sleeps in one poll until the next
// one, once a second.  The idle benchmark runs it beside the link.
//
//   idle_floor WORKDIR
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <string>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::string flags = std::string(argv[1]) + "/CHGIDX.TAV";
    for (;;) {
        int fd = open(flags.c_str(), O_RDWR | O_CLOEXEC);
        if (fd >= 0) {
            unsigned char byte = 0;
            lseek(fd, 0, SEEK_SET);
            if (read(fd, &byte, 1) < 0) return 1;
            close(fd);
        }
        poll(nullptr, 0, 1000);
    }
}
