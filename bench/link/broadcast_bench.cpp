// How fast lines from the line reach a teleconference of 30 callers.
//
// BM_line_from_the_line hands a complete line to the link, byte by byte as
// the loop does: it is broadcast to the 30 other nodes in use (three files
// opened, written and closed per node, plus the in-use table) and shown in
// the message window.  BM_file_operation_floor makes the same system calls
// with nothing around them (the end-of-file test after every slot byte
// included, as the slot search makes it): the floor the file formats and
// their sharing rules put under any broadcast; the _with_lock floor adds the
// lock that keeps two Wirebar posters off one slot.  The ratio of the two is the link's own
// overhead.  The callers' slot tables are emptied every so often, as their
// nodes would fetch, so a slot is always found near the start.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "console/console.h"
#include "console/link_screen.h"
#include "console/terminal.h"
#include "link/incoming.h"
#include "platform/config_block.h"
#include "platform/settings.h"
#include "serial/memory_line.h"
#include "serial/port.h"
#include "tav/records.h"
#include "tav/slot_lock.h"

namespace {

constexpr int callers = 30;
constexpr int nodes = callers + 1;  // node 1 is the link's own

std::string node_file(const std::string& dir, const char* kind, int node) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%03d.TAV", kind, node);
    return dir + name;
}

void write_file(const std::string& path, const std::string& bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        std::abort();
    ::close(fd);
}

struct teleconference {
    std::string dir;
    teleconference() {
        char name[] = "/tmp/wirebar_bench_XXXXXX";
        dir = std::string(mkdtemp(name)) + "/";
        write_file(dir + "NODEIDX.TAV", std::string(node_record_size * nodes, '\0'));
        write_file(dir + "NODEIDX2.TAV", std::string(nodes, '\1'));
        write_file(dir + "CHGIDX.TAV", std::string(nodes, '\0'));
        empty_inboxes();
    }
    ~teleconference() { std::filesystem::remove_all(dir); }
    void empty_inboxes() const {
        for (int n = 1; n <= nodes; ++n) {
            write_file(node_file(dir, "MIDX", n), "");
            write_file(node_file(dir, "NODE", n), "");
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
    use_memory_line();
    init_port(com_port);
    // The message window is drawn on the model only: with no keyboard
    // terminal the screen mode shows nothing, so the figures are not those
    // of a terminal's drawing.
    if (std::freopen("/dev/null", "r", stdin) == nullptr) std::abort();
    begin_screen_mode();
    use_message_window();
}

constexpr int inbox_refill = 200;  // lines between two emptyings of the inboxes

void BM_line_from_the_line(benchmark::State& state) {
    teleconference t;
    set_up_link(t);
    const std::string line = "Dusty: evening all, what is on tap tonight?\r";
    int since_empty = 0;
    for (auto _ : state) {
        for (unsigned char c : line) handle_incoming_char(c);
        if (++since_empty == inbox_refill) {
            state.PauseTiming();
            t.empty_inboxes();
            since_empty = 0;
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["lines/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate);
}
BENCHMARK(BM_line_from_the_line)->Unit(benchmark::kMicrosecond);

// The end-of-file test the slot search makes after every byte: where the
// position is, and how long the file is now.
bool at_end(int fd) {
    off_t at = ::lseek(fd, 0, SEEK_CUR);
    struct stat st {};
    ::fstat(fd, &st);
    return at >= st.st_size;
}

// One post as the file formats require it: the slot table searched byte by
// byte with its end test, the slot marked, the record written at the slot,
// the change flag set.  With locked, the lock that keeps two Wirebar
// posters off one slot is taken around it, as the link takes it.
void post_floor(const std::string& dir, int node, const unsigned char* record, bool locked) {
    int slots = ::open(node_file(dir, "MIDX", node).c_str(), O_RDWR);
    if (locked) lock_slot_table(slots);
    unsigned char b = 0;
    long slot = 0;
    if (!at_end(slots)) {
        while (::read(slots, &b, 1) == 1 && !at_end(slots) && b != 0) ++slot;
        if (b != 0) ++slot;
    }
    ::lseek(slots, slot, SEEK_SET);
    b = 1;
    if (::write(slots, &b, 1) != 1) std::abort();
    int messages = ::open(node_file(dir, "NODE", node).c_str(), O_RDWR);
    ::lseek(messages, slot * static_cast<long>(message_record_size), SEEK_SET);
    if (::write(messages, record, message_record_size) != static_cast<ssize_t>(message_record_size))
        std::abort();
    ::close(messages);
    ::close(slots);
    int flags = ::open((dir + "CHGIDX.TAV").c_str(), O_RDWR);
    ::lseek(flags, node - 1, SEEK_SET);
    if (::write(flags, &b, 1) != 1) std::abort();
    ::close(flags);
}

void run_floor(benchmark::State& state, bool locked) {
    teleconference t;
    unsigned char record[message_record_size] = {23};
    int since_empty = 0;
    for (auto _ : state) {
        int in_use = ::open((t.dir + "NODEIDX2.TAV").c_str(), O_RDWR);
        unsigned char b = 0;
        for (int n = 1; n <= nodes && ::read(in_use, &b, 1) == 1; ++n)
            if (n != 1 && b == 1) post_floor(t.dir, n, record, locked);
        ::close(in_use);
        if (++since_empty == inbox_refill) {
            state.PauseTiming();
            t.empty_inboxes();
            since_empty = 0;
            state.ResumeTiming();
        }
    }
    state.counters["lines/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate);
}

void BM_file_operation_floor(benchmark::State& state) { run_floor(state, false); }
BENCHMARK(BM_file_operation_floor)->Unit(benchmark::kMicrosecond);

void BM_file_operation_floor_with_lock(benchmark::State& state) { run_floor(state, true); }
BENCHMARK(BM_file_operation_floor_with_lock)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
