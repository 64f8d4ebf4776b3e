#include "link/incoming.h"

#include <algorithm>
#include <bitset>
#include <cerrno>
#include <cstring>
#include <string_view>

#include <unistd.h>

#include "config/settings_file.h"
#include "console/console.h"
#include "link/outgoing.h"
#include "platform/clock.h"
#include "platform/config_block.h"
#include "platform/dos_file.h"
#include "platform/host.h"
#include "platform/run_time_error.h"
#include "platform/settings.h"
#include "line/port.h"
#include "tav/access.h"
#include "tav/inbox.h"
#include "tav/post.h"
#include "tav/records.h"
#include "tav/render.h"

Text incoming_line;
std::array<Text, ignore_list_size> ignore_list;

namespace {

constexpr char escape = 27;
constexpr char ctrl_z = 26;
// A WHO batch is sent once its list passes this many characters.
constexpr std::size_t who_batch_length = 220;

bool is_line_end(std::uint8_t c) { return c == 0 || c == '\n' || c == '\r'; }

bool is_sequence_byte(unsigned char c) { return (c >= '0' && c <= '9') || c == ';' || c == '['; }

void show_only(const Text& line) { show_and_send(line, "Rcvd", false); }

// Lines not posted to a node because it held unread_limit unread, since it
// filled; 0 for a node that is not full.
std::array<unsigned long long, 256> dropped_at_full_node{};

void report_dropped_lines(std::size_t node) {
    show_and_send(Text(count_of(dropped_at_full_node[node], "line")) + " to node " +
                      decimal_text(static_cast<long>(node)) + " dropped: it held " +
                      decimal_text(static_cast<long>(unread_limit)) + " unread",
                  "Brod", false);
    dropped_at_full_node[node] = 0;
}

// An echo of a line this link sent: on most lines one that ends with the
// closing marker.  A line that never echoes (IRC) passes the other links'
// lines on whatever they end with, and tells its own lines coming back by
// their content instead.
bool is_echo(const Text& trimmed, const Text& line) {
    if (line_never_echoes()) {
        // Another link of this teleconference may have passed a caller's
        // line on before this link read it: what waits for this link is
        // read first, so that its own copy is known when the other's comes.
        // The line knows a line as its own once it has been handed the
        // whole of it, so what waits in the paced output goes out first.
        if (has_new_messages()) fetch_messages();
        send_all_output();
        return line_came_back(trimmed);
    }
    return static_cast<char>(line.back()) == configuration.closing_marker;
}

// Lines that end in the own closing marker but were never sent here come
// from the other side's own marking: two links with the same markers drop
// each other's lines as echoes.  The sysop is told once.
bool told_of_same_markers = false;

void notice_foreign_echo(const Text& plain) {
    if (told_of_same_markers || line_never_echoes() || was_sent_lately(plain.view())) return;
    told_of_same_markers = true;
    std::string marker(1, configuration.closing_marker);
    show_and_send(Text("A line ends in '" + marker + "' that this link never sent: the other "
                       "side seems to use the same markers, and its lines are dropped here as "
                       "echoes."),
                  "Line", false);
    show_and_send(Text(std::string("Give one side another closing_marker (and opening_marker) "
                                   "in its settings file, or with /CONFIG.")),
                  "Line", false);
}

// Set while the link ends: what the line still held is passed on, but its
// remote commands get no answer (the goodbye has gone out).
bool link_ending = false;

void pass_on(const Text& line) {
    broadcast_from_link(line);
    show_and_send(line, "Brod", false);
    if (configuration.block.bbs_commands != 0 && !link_ending) answer_remote_commands(line);
}

// The handles of the other nodes in use, in node order, sent in lines that
// stop once they pass 220 characters.
void send_who_list(int table) {
    Text list;
    bool listed_any = false;
    for (int node = 1; node <= 255; ++node) {
        // A table shorter than 255 nodes ends the walk; nothing waits for it
        // to grow.
        if (eof_fatal(table)) break;
        unsigned char in_use = 0;
        read_retried(table, &in_use, 1);
        if (in_use == 1 && node != own_node) {
            list += handle_of_node(static_cast<std::int16_t>(node));
            list += ", ";
            listed_any = true;
        }
        if (list.length() > who_batch_length) {
            list += ",";
            show_and_send(marked_line(list), "-Who", true);
            list.clear();
        }
    }
    if (list.empty()) {
        // Nothing left to list: either nobody else is here at all, or the
        // last batch line took the last handle.
        list = listed_any ? "That is everyone." : "Nobody else is here.";
    } else {
        list.truncate(list.length() - 2);
        list += ".";
    }
    show_and_send(marked_line(list), "-Who", true);
}

void answer_who() {
    show_and_send(marked_line(Text("Looking around ") + local_bbs_name() + " you see:"), "-Who",
                  true);
    int table = open_fatal(work_path.str() + "NODEIDX2.TAV");
    send_who_list(table);
    close_fatal(table);
}

void answer_ver() {
    Text body = Text(" ") + program_name_and_version + " " + maker_notice + " ";
    show_and_send(marked_line(body), "-Ver", true);
}

// The report stands five seconds for the operator to read; a service has
// nobody watching, so it logs one line and goes on.
void report_missing_ignore_file(const std::string& path) {
    if (!::isatty(1)) {
        write_line("The file: " + path + " could not be found/read; all text will be shown.");
        return;
    }
    write_line();
    write_line("The file: " + path + " could not be found/read");
    write_line("All text will be shown.");
    write_line();
    delay(5000);
}

using ignore_entries = std::array<Text, ignore_list_size>;

// Splits the file into the entries of an ignore list as it reads it.
struct ignore_file_reader {
    ignore_entries& into;
    int entry = 0;          // entry being filled
    bool line_started = false;
    bool after_cr = false;  // an LF right after a CR belongs to that line end
    bool done = false;

    void end_line() {
        ++entry;
        line_started = false;
        if (entry == ignore_list_size) done = true;
    }

    void take(char c) {
        if (c == ctrl_z) {
            finish();
            return;
        }
        if (after_cr) {
            after_cr = false;
            if (c == '\n') return;
        }
        if (c == '\r' || c == '\n') {
            after_cr = c == '\r';
            end_line();
            return;
        }
        line_started = true;
        Text& e = into[static_cast<std::size_t>(entry)];
        if (e.length() < ignore_entry_length) e += c;
    }

    // End of the file: a last line without a line end still counts.
    void finish() {
        if (line_started) end_line();
        done = true;
    }
};

// Reads the list at path into into.  Opening it is the existence test: a
// file that cannot be opened counts as missing (opened false).  It is only
// read, so a list that belongs to root and that the service user may only
// read is used.  Returns the errno of the failed open or read, 0 when the
// list was read.
int read_ignore_file(const std::string& path, ignore_entries& into, bool& opened) {
    int fd = -1;
    opened = dos_open_to_read(path, fd) == 0;
    if (!opened) return errno != 0 ? errno : ENOENT;
    ignore_file_reader reader{into};
    char chunk[4096];
    int error = 0;
    while (!reader.done) {
        ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        if (got == 0) {
            reader.finish();
            break;
        }
        for (ssize_t i = 0; i < got && !reader.done; ++i) reader.take(chunk[i]);
    }
    ::close(fd);
    return error;
}

std::size_t entries_in(const ignore_entries& list) {
    std::size_t n = 0;
    for (const Text& e : list) n += e.length() != 0;
    return n;
}

}  // namespace

void broadcast_from_link(const Text& line) {
    broadcast_outcome outcome = configuration.block.show_bbs_name != 0
                                    ? broadcast_message(msg_relayed_line, link_name, line, true)
                                    : broadcast_message(msg_templated_action, Text(), line, true);
    // Shown once for each node, not once a line: a node stays damaged until
    // the sysop mends it, and the window would show nothing else.
    static std::bitset<256> shown_damaged;
    for (std::uint8_t node : outcome.passed_over) {
        if (shown_damaged[node]) continue;
        shown_damaged[node] = true;
        show_and_send(Text("Lines to node ") + decimal_text(node) +
                          " dropped: it has no slot table or message file",
                      "Brod", false);
    }
    // A full node is told when it fills; what it missed is counted and shown
    // once it takes lines again, or when the link ends.
    std::bitset<256> full_now;
    for (std::uint8_t node : outcome.full) {
        full_now[node] = true;
        if (dropped_at_full_node[node]++ == 0)
            show_and_send(Text("Node ") + decimal_text(node) + " holds " +
                              decimal_text(static_cast<long>(unread_limit)) +
                              " unread lines: lines to it are dropped until it reads them",
                          "Brod", false);
    }
    for (std::size_t node = 1; node < dropped_at_full_node.size(); ++node)
        if (dropped_at_full_node[node] != 0 && !full_now[node]) report_dropped_lines(node);
}

void report_lines_dropped_at_full_nodes() {
    for (std::size_t node = 1; node < dropped_at_full_node.size(); ++node)
        if (dropped_at_full_node[node] != 0) report_dropped_lines(node);
}

void clear_ignore_list() {
    for (Text& entry : ignore_list) entry.clear();
}

std::string ignore_list_path() {
    if (!ignore_list_file.empty()) return ignore_list_file;
    std::string own = own_executable_path();
    std::string::size_type slash = own.rfind('/');
    std::string directory = slash == std::string::npos ? std::string() : own.substr(0, slash + 1);
    return directory + "DONTSHOW.TXT";
}

void load_ignore_list() { load_ignore_list_from(ignore_list_path()); }

void load_ignore_list_from(const std::string& path) {
    bool opened = false;
    int error = read_ignore_file(path, ignore_list, opened);
    if (!opened) report_missing_ignore_file(path);
    else if (error != 0) raise_run_time_error_on(dos_error_of(error), path);
}

std::string reload_ignore_list() {
    std::string path = ignore_list_path();
    ignore_entries fresh;
    bool opened = false;
    if (int error = read_ignore_file(path, fresh, opened); error != 0)
        return "Reload: the ignore list " + printable(path) + " cannot be read (" +
               std::strerror(error) + "); the running list of " +
               count_of(entries_in(ignore_list), "line") + " is kept.";
    ignore_list = fresh;
    return "Reload: the ignore list " + printable(path) + " was read: " +
           count_of(entries_in(ignore_list), "line") + ".";
}

void handle_incoming_char(std::uint8_t c) {
    if (!is_line_end(c)) {
        incoming_line += static_cast<char>(c);  // dropped once the line is full
        return;
    }
    Text line = incoming_line;
    incoming_line.clear();
    handle_incoming_line(line);
}

// What is read off the line at the end only to be counted stops here, so
// that a remote that floods never holds the end up.
constexpr std::size_t counted_at_most = 1024 * 1024;

void take_what_the_line_still_holds(long long until_ms) {
    // A line that is down holds nothing; asking it would dial or take a
    // caller as the link ends.
    if (!line_passes_traffic()) return;
    // Up to this much, for up to a second and never past until_ms, is
    // passed on; the rest is counted, up to the second bound, and the end
    // goes on.
    constexpr std::size_t passed_on_at_most = 64 * 1024;
    constexpr long long passing_on_ms = 1000;
    link_ending = true;
    long long until = std::min<long long>(monotonic_milliseconds() + passing_on_ms, until_ms);
    std::size_t taken = 0, passed_on = 0;
    for (; taken < counted_at_most && data_ready(com_port); ++taken) {
        std::uint8_t c = receive_char(com_port);
        if (passed_on == taken && taken < passed_on_at_most &&
            (taken % 256 != 0 || monotonic_milliseconds() < until)) {
            handle_incoming_char(c);
            ++passed_on;
        }
    }
    if (taken > passed_on) {
        std::size_t dropped = taken - passed_on;
        show_and_send(Text(count_of(dropped, "byte")) + (taken == counted_at_most ? " or more" : "") +
                          " from the line dropped: the link was ending",
                      "Lost", false);
    }
    // A last line without its end is the remote's too.
    if (!incoming_line.empty() && passed_on == taken) handle_incoming_char('\r');
}

std::size_t count_what_came_after_the_end(bool& at_bound) {
    std::size_t taken = 0;
    if (line_passes_traffic())
        for (; taken < counted_at_most && data_ready(com_port); ++taken) receive_char(com_port);
    at_bound = taken == counted_at_most;
    return taken;
}

void handle_incoming_line(const Text& received) {
    Text trimmed = received;
    trimmed.trim_trailing_spaces();
    Text line = trimmed;
    if (configuration.block.ansi_stripping != 0) line = strip_escape_sequences(line);
    Text plain = strip_escape_sequences(line);
    if (plain.empty()) return;
    // What this link reads of its teleconference while it judges the line
    // goes out after the line is passed on, so that another link of the
    // same teleconference has this link's copy before it sees those lines.
    bool holding = line_never_echoes();
    if (holding) hold_line_output(true);
    if (is_echo(trimmed, line)) {
        show_only(line);
        notice_foreign_echo(plain);
    } else if (is_ignored_line(plain)) {
        show_only(line);
    } else {
        pass_on(line);
    }
    if (holding) hold_line_output(false);
}

Text strip_escape_sequences(const Text& text) {
    Text t = text;
    std::size_t at;
    while ((at = t.find(escape)) != Text::npos) {
        std::size_t end = at + 1;
        while (end < t.length() && is_sequence_byte(t[end])) ++end;
        // The first byte that is not part of the parameters ends the
        // sequence and goes with it; a sequence cut off by the end of the
        // text takes the rest.
        if (end < t.length()) ++end;
        t.erase(at, end - at);
    }
    t.trim_trailing_spaces();
    return t;
}

bool is_ignored_line(const Text& text) {
    bool ignored = false;
    for (const Text& entry : ignore_list)
        if (entry == text) ignored = true;
    return ignored;
}

void answer_remote_commands(const Text& line) {
    Text upper = upper_case(line);
    if (upper.contains("(TAV:WHO)")) answer_who();
    if (upper.contains("(TAV:VER)")) answer_ver();
}
