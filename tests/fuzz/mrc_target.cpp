// What an MRC hub sends, through the MRC session of an mrc: line: the
// session shakes hands and enters its room, then the input is read as a
// script of steps.  Each step's first byte says what it is: hub bytes of
// the length the second byte gives, teleconference text of that length, or
// time passing.  After every step what the session wrote for the hub, for
// the teleconference and for the message window is checked.
#include <string>
#include <string_view>

#include "fuzz_targets.h"
#include "mrc/mrc_session.h"

namespace {

bool in_body_range(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return u >= 32 && u <= 125;
}

void check_wire(const std::string& wire) {
    const std::string handshake = std::string("Bayside~WIREBAR/Linux/") + mrc_protocol_version;
    std::size_t at = 0;
    while (at < wire.size()) {
        std::size_t end = wire.find('\n', at);
        fuzz_check(end != std::string::npos, "a line for the hub ends in LF");
        std::string_view line(wire.data() + at, end - at);
        at = end + 1;
        for (char c : line)
            fuzz_check(in_body_range(c) || c == '~', "a line for the hub holds ASCII 32-126 only");
        if (line == handshake) continue;  // the only line that is not a packet
        std::size_t tildes = 0;
        for (char c : line) tildes += c == '~';
        fuzz_check(tildes == 7 && line.back() == '~', "a packet has seven fields, each ended by '~'");
        std::size_t body = line.rfind('~', line.size() - 2);
        fuzz_check(line.size() - body - 2 <= mrc_longest_body, "a body is at most 140 characters");
    }
}

void check_outputs(mrc_session& s) {
    check_wire(s.wire_out);
    s.wire_out.clear();
    for (const std::string& line : s.lines_in) {
        fuzz_check(line.size() >= 2 && line.back() == '\r', "a line for the teleconference ends in CR");
        for (std::size_t i = 0; i + 1 < line.size(); ++i)
            fuzz_check(in_body_range(line[i]), "a line for the teleconference holds ASCII 32-125 only");
        std::string_view text(line.data(), line.size() - 1);
        for (std::size_t i = 0; i < text.size(); ++i)
            fuzz_check(!mrc_pipe_code_at(text, i), "no pipe colour code reaches the teleconference");
    }
    s.lines_in.clear();
    for (const mrc_event& e : s.events)
        for (char c : e.text)
            fuzz_check(static_cast<unsigned char>(c) >= ' ' && c != 0x7f, "no control byte reaches the message window");
    s.events.clear();
    fuzz_check(s.queue.size() <= mrc_queue_capacity, "the queue stays bounded");
    fuzz_check(s.input.size() <= mrc_longest_input_line, "a partial line from the hub stays bounded");
}

}  // namespace

void fuzz_mrc(const std::uint8_t* data, std::size_t size) {
    mrc_settings settings;
    settings.site = "Bayside";
    settings.user = "Pub";
    settings.room = "lobby";
    settings.flood_burst = 3;
    settings.flood_interval_ms = 100;
    mrc_session s;
    mrc_start(s, settings);
    long long now = 1000;
    mrc_connected(s, now);
    std::string hello = "SERVER~~~CLIENT~~~HELLO~\n";
    mrc_receive(s, hello.data(), hello.size(), now);
    check_outputs(s);
    std::size_t at = 0;
    while (at < size) {
        std::uint8_t kind = data[at++];
        std::size_t length = at < size ? data[at++] : 0;
        if (length > size - at) length = size - at;
        const char* bytes = reinterpret_cast<const char*>(data + at);
        at += length;
        switch (kind % 4) {
        case 0:
        case 1: mrc_receive(s, bytes, length, now); break;
        case 2: mrc_take_text(s, bytes, length, now); break;
        case 3: now += static_cast<long long>(length) * 997; break;
        }
        mrc_tick(s, now);
        if (mrc_wants_close(s)) {
            std::string why = s.drop_reason;
            mrc_disconnected(s, why, now);
            mrc_connected(s, now);
        }
        for (const std::string& line : s.lines_in) mrc_came_back(s, line, now);
        check_outputs(s);
    }
}
