#include "console/line_output.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "app/run_time_error.h"
#include "console/console.h"
#include "console/cp437.h"

namespace {

bool output_check_on = true;
// A carriage return has been seen and its line end not yet printed: CR LF
// must give one line end however the two bytes are split between calls.
bool carriage_return_pending = false;

// Waits until a non-blocking standard output takes bytes again.
void wait_for_standard_output() {
    pollfd p{1, POLLOUT, 0};
    poll(&p, 1, 100);
}

}  // namespace

void end_output_check() { output_check_on = false; }

void write_standard_output(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(1, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            wait_for_standard_output();
            continue;
        }
        if (output_check_on) {
            output_check_on = false;  // the report that follows must not loop
            raise_run_time_error(101);
        }
        return;
    }
}

std::string glyphs_utf8(std::string_view cp437) {
    std::string out;
    out.reserve(cp437.size() + cp437.size() / 2);
    for (char c : cp437) append_glyph_utf8(out, static_cast<std::uint8_t>(c));
    return out;
}

void line_mode_write(std::string_view cp437) {
    std::string out;
    out.reserve(cp437.size() + 8);
    for (char ch : cp437) {
        auto c = static_cast<std::uint8_t>(ch);
        if (c == 0x0D) {
            carriage_return_pending = true;
            continue;
        }
        if (c == 0x0A) {
            out += '\n';
            carriage_return_pending = false;
            continue;
        }
        if (c == 0x07 || c == 0x08) continue;  // no sound, no moving back on a plain line
        if (carriage_return_pending) {
            out += '\n';
            carriage_return_pending = false;
        }
        append_glyph_utf8(out, c);
    }
    write_standard_output(out);
}
