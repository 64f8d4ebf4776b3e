#include "console/line_output.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/cp437.h"
#include "platform/run_time_error.h"

namespace {

bool output_check_on = true;
// The reader of standard output has gone (a pipe closed at its far end, as
// `wirebar --help | head -1` does): that is no fault of the program, so
// what is left to print is dropped and the program goes on to its own end.
bool reader_gone = false;
// A carriage return has been seen and its line end not yet printed: CR LF
// must give one line end however the two bytes are split between calls.
bool carriage_return_pending = false;

bool stamp_lines = false;
bool at_line_start = true;

// JOURNAL_STREAM holds "device:inode" of the journal's stream; it counts only
// when standard output is that stream, not a file a child of a service was
// given instead.
bool journal_reads_standard_output() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (stream == nullptr) return false;
    unsigned long long device = 0, inode = 0;
    struct stat st {};
    if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2 || ::fstat(1, &st) != 0)
        return false;
    return st.st_dev == device && st.st_ino == inode;
}

}  // namespace

std::string stamped(std::string_view bytes) {
    if (!stamp_lines) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 32);
    for (char c : bytes) {
        if (at_line_start) out += log_stamp_of(std::time(nullptr));
        out += c;
        at_line_start = c == '\n';
    }
    return out;
}

namespace {

// Waits until a non-blocking standard output takes bytes again.
void wait_for_standard_output() {
    pollfd p{1, POLLOUT, 0};
    poll(&p, 1, 100);
}

}  // namespace

void end_output_check() { output_check_on = false; }

void start_log_stamps() {
    stamp_lines = !::isatty(1) && !journal_reads_standard_output();
}

std::string log_stamp_of(std::time_t when) {
    std::tm local{};
    char text[32] = {};
    if (::localtime_r(&when, &local) == nullptr ||
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S ", &local) == 0)
        return {};
    return text;
}

void write_standard_output(std::string_view raw) {
    std::string with_stamps;
    if (stamp_lines) with_stamps = stamped(raw);
    std::string_view bytes = stamp_lines ? std::string_view(with_stamps) : raw;
    while (!bytes.empty() && !reader_gone) {
        ssize_t n = ::write(1, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EPIPE) {
            reader_gone = true;
            return;
        }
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
