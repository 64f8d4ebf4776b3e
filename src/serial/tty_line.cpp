// A tty device as the line: a serial port, or one end of a pseudo-terminal.
//
// The device is put in raw mode (no echo, no line editing, no translation
// of bytes) and otherwise used as the BBS left it: speed, framing and flow
// control are not touched.  HUPCL is cleared so that ending the program
// does not hang up the modem.  The settings found at opening are kept, and
// given back at exit (with HUPCL still cleared), as a serial program that
// borrows a port should.

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "serial/line.h"

namespace {

int tty_fd = -1;
termios original_settings{};

void give_back_settings() {
    termios back = original_settings;
    back.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
    tcsetattr(tty_fd, TCSANOW, &back);
}

termios raw_settings(const termios& from) {
    termios raw = from;
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                          ICRNL | IMAXBEL);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ECHOE | ECHOK | ICANON | ISIG | IEXTEN);
    raw.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
    raw.c_cflag |= CREAD;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    return raw;
}

}  // namespace

std::string open_tty_line(const std::string& path) {
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return "cannot open " + path + ": " + std::strerror(errno);
    termios settings{};
    if (tcgetattr(fd, &settings) != 0) {
        std::string reason = path + " is not a terminal device: " + std::strerror(errno);
        close(fd);
        return reason;
    }
    termios raw = raw_settings(settings);
    if (tcsetattr(fd, TCSANOW, &raw) != 0) {
        std::string reason = "cannot set raw mode on " + path + ": " + std::strerror(errno);
        close(fd);
        return reason;
    }
    if (tty_fd >= 0) close(tty_fd);
    static bool give_back_registered = false;
    original_settings = settings;
    tty_fd = fd;
    if (!give_back_registered) {
        give_back_registered = true;
        std::atexit(give_back_settings);
    }
    return "";
}

void tty_receive(std::string& into) {
    char chunk[65536];
    ssize_t n;
    do n = read(tty_fd, chunk, sizeof chunk);
    while (n < 0 && errno == EINTR);
    if (n > 0) into.append(chunk, static_cast<std::size_t>(n));
}

void tty_send(const char* bytes, std::size_t count) {
    int error = 0;
    std::size_t done = write_waiting(tty_fd, false, bytes, count, error);
    if (error != 0)
        report_line_event(line_event::output_dropped,
                          std::to_string(count - done) + " bytes not sent: " + std::strerror(error));
}
