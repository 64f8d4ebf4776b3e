// What an IRC server sends, through the IRC session of an irc: line: the
// session logs on and joins, then the input is read as a script of steps.
// Each step's first byte says what it is: server bytes of the length the
// second byte gives, teleconference text of that length, or time passing.
// After every step what the session wrote for the server, for the
// teleconference and for the message window is checked.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_targets.h"
#include "irc/irc_session.h"

namespace {

void check_wire(const std::string& wire) {
    std::size_t at = 0;
    while (at < wire.size()) {
        std::size_t end = wire.find("\r\n", at);
        fuzz_check(end != std::string::npos, "a command for the server ends in CR LF");
        std::string_view command(wire.data() + at, end - at);
        fuzz_check(command.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos,
                   "no CR, LF or NUL inside a command");
        fuzz_check(command.size() + 2 <= 512, "a command fits the server's line");
        at = end + 2;
    }
}

void check_outputs(irc_session& s) {
    check_wire(s.wire_out);
    s.wire_out.clear();
    for (const irc_incoming& line : s.lines_in) {
        fuzz_check(!line.text.empty(), "no empty line for the teleconference");
        for (char c : line.text)
            fuzz_check(static_cast<unsigned char>(c) >= ' ' || c == '\x1b',
                       "no control byte but ESC reaches the teleconference");
    }
    s.lines_in.clear();
    for (const irc_event& e : s.events)
        for (char c : e.text)
            fuzz_check(static_cast<unsigned char>(c) >= ' ' || c == '\x1b',
                       "no control byte but ESC reaches the message window");
    s.events.clear();
    fuzz_check(s.queue.size() <= irc_queue_capacity, "the queue stays bounded");
    fuzz_check(s.input.size() <= 9000, "a partial line from the server stays bounded");
}

// A private file with the password, made once: the session reads it at
// every log-on, as a line does.
const std::string& password_file() {
    static const std::string path = [] {
        std::string name = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                           "/wirebar-irc-fuzz-XXXXXX";
        int fd = mkstemp(name.data());
        if (fd >= 0) {
            fchmod(fd, 0600);
            (void)!write(fd, "sesame\n", 7);
            close(fd);
        }
        std::atexit([] { std::remove(password_file().c_str()); });
        return name;
    }();
    return path;
}

}  // namespace

void fuzz_irc(const std::uint8_t* data, std::size_t size) {
    irc_settings settings;
    settings.nick = "Bayside";
    settings.channel = "#pub";
    settings.password_file = password_file();
    settings.flood_burst = 3;
    settings.flood_interval_ms = 100;
    irc_session s;
    irc_start(s, settings);
    long long now = 1000;
    irc_connected(s, now);
    irc_receive(s, ":srv 001 Bayside :hi\r\n:Bayside!u@h JOIN #pub\r\n", now);
    check_outputs(s);
    std::size_t at = 0;
    while (at < size) {
        std::uint8_t kind = data[at++];
        std::size_t length = at < size ? data[at++] : 0;
        if (length > size - at) length = size - at;
        std::string_view bytes(reinterpret_cast<const char*>(data + at), length);
        at += length;
        switch (kind % 4) {
        case 0:
        case 1: irc_receive(s, bytes, now); break;
        case 2: irc_take_text(s, bytes, now); break;
        case 3: now += static_cast<long long>(length) * 997; break;
        }
        irc_tick(s, now);
        if (!s.drop_reason.empty()) {
            irc_disconnected(s, s.drop_reason, now);
            s.drop_reason.clear();
            irc_connected(s, now);
        }
        for (const irc_incoming& line : s.lines_in) {
            irc_remember_delivered(s, line.text, line.words, now);
            irc_came_back(s, line.text, now);
        }
        check_outputs(s);
        fuzz_check(irc_next_tick_ms(s, now) == -1 || irc_next_tick_ms(s, now) >= now,
                   "the next tick is never in the past");
    }
}
