// The floor of an idle link: a bare loop that makes only the file
// operations of one Checking Delay poll (open the change flags, read the
// node's byte where it lies, close) and then sleeps in one poll until the
// next one, as long as the link's wait at Checking Delay 1 lasts (19 ticks
// of the 18.2 Hz clock, 1,044 ms).  The idle benchmark runs it beside the
// link.
//
//   idle_floor WORKDIR
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <string>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::string flags = std::string(argv[1]) + "/CHGIDX.TAV";
    constexpr int wait_ms = (19 * 10000 + 181) / 182;  // 19 ticks, rounded up
    for (;;) {
        int fd = open(flags.c_str(), O_RDWR | O_CLOEXEC);
        if (fd >= 0) {
            unsigned char byte = 0;
            if (pread(fd, &byte, 1, 0) < 0) return 1;
            close(fd);
        }
        poll(nullptr, 0, wait_ms);
    }
}
