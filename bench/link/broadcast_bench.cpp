// How fast lines from the line reach a teleconference of 30 callers.
//
// The figure hands a complete line to the link, byte by byte as the loop
// does: it is broadcast to the 30 other nodes in use and shown in the
// message window.  The floor makes the file operations of that broadcast
// directly and nothing else (bench/file_floor.h): the floor the file formats
// and their sharing rules put under any broadcast.  A second floor adds the
// lock that keeps two Wirebar posters off one slot, which Wirebar takes and
// the plain floor does not.
//
// Every caller fetches: before each line, on both sides and outside the
// timed part, each caller's table is emptied as its fetch would empty it
// (the slot the last line took cleared), so every line finds its tables as
// the one before did.  A caller's table is two free slots: a post takes the
// first, as the per-slot rules never take a table's last byte.
//
// The figure and each floor run alternately in rounds (bench/rounds.h), and
// the rows give the medians, the median ratio and its spread.
//
//   link_broadcast_bench [--quick]
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "../file_floor.h"
#include "../rounds.h"
#include "console/console.h"
#include "console/link_screen.h"
#include "console/terminal.h"
#include "link/incoming.h"
#include "platform/config_block.h"
#include "platform/settings.h"
#include "line/memory_line.h"
#include "line/port.h"
#include "tav/records.h"

namespace {

constexpr unsigned callers = 30;
constexpr unsigned nodes = callers + 1;  // node 1 is the link's own
constexpr unsigned caller_slots = 2;

void write_file(const std::string& path, const std::string& bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        file_floor::fail(path.c_str());
    ::close(fd);
}

struct teleconference {
    std::string dir;
    teleconference() {
        char name[] = "/tmp/wirebar_bench_XXXXXX";
        if (mkdtemp(name) == nullptr) file_floor::fail("mkdtemp");
        dir = std::string(name) + "/";
        write_file(dir + node_records_name, std::string(node_record_size * nodes, '\0'));
        write_file(dir + in_use_table_name, std::string(nodes, '\1'));
        write_file(dir + change_flags_name, std::string(nodes, '\0'));
        for (unsigned n = 1; n <= nodes; ++n) {
            write_file(file_floor::node_path(dir, "MIDX", n), std::string(caller_slots, '\0'));
            write_file(file_floor::node_path(dir, "NODE", n),
                       std::string(caller_slots * message_record_size, '\0'));
        }
    }
    ~teleconference() { std::filesystem::remove_all(dir); }
    // Each caller's fetch of the line: the slot it took cleared.
    void fetch_everywhere() const {
        const unsigned char cleared = 0;
        for (unsigned n = 2; n <= nodes; ++n) {
            int fd = file_floor::open_rw(file_floor::node_path(dir, "MIDX", n));
            if (::pwrite(fd, &cleared, 1, 0) != 1) file_floor::fail("pwrite");
            ::close(fd);
        }
    }
};

void set_up_link(const teleconference& t) {
    work_path = Text(t.dir);
    own_node = 1;
    own_node_text = node_number_text_of(1);
    link_name = "Bayside";
    com_port = 1;
    configuration.block.sending_delay = 0;
    // The line the link talks on, in memory, for as long as the program runs.
    static memory_line remote;
    use_memory_line(remote);
    init_port(com_port);
    // The message window is drawn on the model only: with no keyboard
    // terminal the screen mode draws nothing, so the figures are not those
    // of a terminal's drawing.  What it prints in its place goes nowhere.
    if (std::freopen("/dev/null", "r", stdin) == nullptr) std::abort();
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
    begin_screen_mode();
    use_message_window();
}

}  // namespace

int main(int argc, char** argv) {
    bool quick = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            quick = true;
        } else {
            std::fprintf(stderr, "usage: link_broadcast_bench [--quick]\n");
            return 2;
        }
    }
    int rounds = quick ? 5 : 15;
    // The rows go to what was standard output before the link took it.
    std::FILE* rows = fdopen(dup(STDOUT_FILENO), "w");
    if (rows == nullptr) file_floor::fail("dup");
    teleconference t;
    set_up_link(t);
    const std::string line = "Dusty: evening all, what is on tap tonight?\r";
    // The record the link posts for that line, for the floors to write.
    message_record record{};
    record.msg_type = 1;
    record.to_node = -1;
    record.trailing_word = 0xFFFF;
    text_to_c_field(Text("Dusty"), record.name);
    text_to_c_field(Text(line.substr(0, line.size() - 1)), record.text);
    const message_record_bytes bytes = encode_message_record(record);

    auto fetch = [&] { t.fetch_everywhere(); };
    rounds::side figure{fetch, [&] {
                            for (unsigned char c : line) handle_incoming_char(c);
                        }};
    rounds::side floor{fetch, [&] { file_floor::broadcast(t.dir, 1, bytes, false); }};
    rounds::side locked{fetch, [&] { file_floor::broadcast(t.dir, 1, bytes, true); }};
    rounds::report("line from the line, broadcast to 30 callers and shown",
                   rounds::compare(figure, floor, rounds), "floor", 1.2, rows);
    rounds::report("line from the line, against the floor with the slot lock",
                   rounds::compare(figure, locked, rounds), "floor-with-lock", 0, rows);
}
