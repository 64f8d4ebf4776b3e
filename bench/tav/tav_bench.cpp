// Post, fetch and broadcast, each set against a floor that makes the same
// necessary file operations directly and nothing else: one read of the whole
// slot table, the writes the operation must make, and the opens and closes
// around them.  Neither floor takes the slot lock; it is Wirebar's own
// addition and its cost counts against the figure.
//
//   tav_bench [--quick]
//
// Each figure and its floor run alternately in one run, A B A B ..., for a
// number of rounds; every round times a batch of each side, and the report
// gives the median of each side, the median of the per-round ratios and
// their spread (lowest to highest).  The tables are put back between runs
// outside the timed part, as the operation found them: a caller's table
// that fetches is emptied as its fetch would empty it, a table of a caller
// that never fetches keeps its taken slots.  --quick runs fewer rounds and
// leaves out the largest tables.
//
// Output, one row per figure:
//
//   <what>  median <A> ns  floor <B> ns  ratio <r> (<lo>-<hi>, <n> rounds)  goal <goal>  <verdict>
//
// where the verdict is met, missed or - (a growth point without a goal of
// its own).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/settings.h"
#include "tav/access.h"
#include "tav/inbox.h"
#include "tav/node_table.h"
#include "tav/post.h"
#include "tav/records.h"
#include "tav/slot_lock.h"

namespace {

using clock_type = std::chrono::steady_clock;

std::string dir;
bool quick = false;
message_record bench_record;
message_record_bytes bench_bytes;

std::string file(const std::string& name) { return dir + "/" + name; }
std::string node_name(const char* prefix, unsigned n) {
    return file(prefix + node_number_text_of(static_cast<std::uint8_t>(n)).str() + ".TAV");
}

[[noreturn]] void fail(const char* what) {
    std::perror(what);
    std::exit(1);
}

int open_rw(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDWR);
    if (fd < 0) fail(path.c_str());
    return fd;
}

void put(const std::string& path, const std::string& content) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0 || ::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()))
        fail(path.c_str());
    ::close(fd);
}

void poke(const std::string& path, off_t at, unsigned char value) {
    int fd = open_rw(path);
    if (::pwrite(fd, &value, 1, at) != 1) fail(path.c_str());
    ::close(fd);
}

void cut(const std::string& path, off_t length) {
    if (::truncate(path.c_str(), length) != 0) fail(path.c_str());
}

// --- timing ----------------------------------------------------------------

struct side {
    std::function<void()> reset;
    std::function<void()> op;
};

double batch_mean_ns(const side& s, int n) {
    clock_type::duration total{};
    for (int i = 0; i < n; ++i) {
        s.reset();
        auto start = clock_type::now();
        s.op();
        total += clock_type::now() - start;
    }
    return std::chrono::duration<double, std::nano>(total).count() / n;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct figure {
    double a_ns, b_ns, ratio, lowest, highest;
    int rounds;
};

// Runs a and b alternately, a batch of each per round; a batch lasts about
// 5 ms (at least one run), so that a round is long against the clock and
// short against the machine's changes of pace.
figure compare(const side& a, const side& b, int rounds) {
    batch_mean_ns(a, 1);  // warms the caches and the files
    batch_mean_ns(b, 1);
    double one = std::max(batch_mean_ns(a, 1), batch_mean_ns(b, 1));
    int n = std::clamp(static_cast<int>(5e6 / std::max(one, 1.0)), 1, 2000);
    std::vector<double> as, bs, ratios;
    for (int r = 0; r < rounds; ++r) {
        double ta = batch_mean_ns(a, n);
        double tb = batch_mean_ns(b, n);
        as.push_back(ta);
        bs.push_back(tb);
        ratios.push_back(ta / tb);
    }
    return {median(as), median(bs), median(ratios), *std::min_element(ratios.begin(), ratios.end()),
            *std::max_element(ratios.begin(), ratios.end()), rounds};
}

// goal 0: a growth point without a goal of its own.
void report(const std::string& what, const figure& f, const char* floor_name, double goal) {
    char goal_text[32] = "-";
    if (goal > 0) std::snprintf(goal_text, sizeof goal_text, "<= %.2f", goal);
    const char* verdict = goal <= 0 ? "-" : f.ratio <= goal ? "met" : "missed";
    std::printf("%-52s median %11.0f ns  %s %11.0f ns  ratio %.2f (%.2f-%.2f, %d rounds)  goal %s  %s\n",
                what.c_str(), f.a_ns, floor_name, f.b_ns, f.ratio, f.lowest, f.highest, f.rounds,
                goal_text, verdict);
    std::fflush(stdout);
}

int rounds() { return quick ? 5 : 15; }

// --- the teleconference ------------------------------------------------------

constexpr unsigned all_nodes = 255;

// 255 nodes, the first `in_use` of them in use; the own node is 1.
void make_teleconference(unsigned in_use) {
    put(file(node_records_name), std::string(all_nodes * node_record_size, '\0'));
    put(file(in_use_table_name), std::string(in_use, '\1') + std::string(all_nodes - in_use, '\0'));
    put(file(change_flags_name), std::string(all_nodes, '\0'));
    for (unsigned node = 1; node <= all_nodes; ++node) {
        put(node_name("MIDX", node), "");
        put(node_name("NODE", node), "");
    }
}

// Node's slot table as `slots` bytes of value, its message file as long as
// the table (a sparse file: only the records the figures read are written).
void make_inbox(unsigned node, std::size_t slots, char value) {
    put(node_name("MIDX", node), std::string(slots, value));
    cut(node_name("NODE", node), static_cast<off_t>(slots * message_record_size));
}

// The floors read a whole table into one buffer, allocated once with the
// program and reused by every read, as Wirebar reuses its slot block.  A
// heap buffer of this size would be handed out as a fresh mapping, and the
// page faults of filling it would count against the floor.
constexpr std::size_t largest_table = 1048576;
unsigned char table_buffer[largest_table + 2];

// --- floors --------------------------------------------------------------------

// The floors' last step: the change flag of node set to value.
void floor_flag(unsigned node, unsigned char value) {
    int flags = open_rw(file(change_flags_name));
    if (::pwrite(flags, &value, 1, node - 1) != 1) fail("pwrite");
    ::close(flags);
}

// The record at slot of an open message file, written or read whole.
void floor_record(int node_file, off_t slot, bool writing) {
    message_record_bytes record = bench_bytes;
    off_t at = slot * static_cast<off_t>(message_record_size);
    ssize_t done = writing ? ::pwrite(node_file, record.data(), record.size(), at)
                           : ::pread(node_file, record.data(), record.size(), at);
    if (done != static_cast<ssize_t>(record.size())) fail("record");
}

// The floor of a post into a table of `slots` bytes: one read of the whole
// table, the first free slot looked up in it (the end test first), the slot
// byte and the record written, the change flag set.
void floor_post(unsigned node, std::size_t slots) {
    int midx = open_rw(node_name("MIDX", node));
    ssize_t got = ::pread(midx, table_buffer, slots + 1, 0);
    if (got < 0) fail("pread");
    std::size_t n = static_cast<std::size_t>(got);
    const void* free_byte = n > 1 ? std::memchr(table_buffer, 0, n - 1) : nullptr;
    off_t slot = free_byte ? static_cast<const unsigned char*>(free_byte) - table_buffer
                           : static_cast<off_t>(n);
    unsigned char one = 1;
    if (::pwrite(midx, &one, 1, slot) != 1) fail("pwrite");
    int node_file = open_rw(node_name("NODE", node));
    floor_record(node_file, slot, true);
    ::close(node_file);
    ::close(midx);
    floor_flag(node, 1);
}

// The floor of a broadcast: the in-use table read at once, a post floor to
// every other node in use.
void floor_broadcast(std::size_t slots) {
    int in_use = open_rw(file(in_use_table_name));
    unsigned char table[all_nodes];
    ssize_t got = ::pread(in_use, table, sizeof table, 0);
    for (ssize_t i = 0; i < got; ++i)
        if (i + 1 != own_node && table[i] == 1) floor_post(static_cast<unsigned>(i + 1), slots);
    ::close(in_use);
}

// The floor of a fetch: one read of the whole table, the marked slot looked
// up, cleared and its record read, the change flag cleared.
void floor_fetch(std::size_t slots) {
    int midx = open_rw(node_name("MIDX", own_node));
    int node_file = open_rw(node_name("NODE", own_node));
    ssize_t got = ::pread(midx, table_buffer, slots + 1, 0);
    if (got < 0) fail("pread");
    const void* marked = std::memchr(table_buffer, 1, static_cast<std::size_t>(got));
    if (marked != nullptr) {
        off_t slot = static_cast<const unsigned char*>(marked) - table_buffer;
        unsigned char zero = 0;
        if (::pwrite(midx, &zero, 1, slot) != 1) fail("pwrite");
        floor_record(node_file, slot, false);
    }
    ::close(midx);
    ::close(node_file);
    floor_flag(own_node, 0);
}

// The post as it was before the slot table was read in blocks: a read, a
// position query and an end test per slot.  The post at 16 slots must be no
// worse than this.
void post_by_the_byte(std::uint8_t node, const message_record& record) {
    int slots = open_fatal(node_file("MIDX", node));
    lock_slot_table(slots);
    const unsigned char free_slot = 0;
    if (eof_fatal(slots)) {
        write_fatal(slots, &free_slot, 1);
    } else {
        for (;;) {
            unsigned char slot = 0;
            read_retried(slots, &slot, 1);
            if (eof_fatal(slots)) {
                write_fatal(slots, &free_slot, 1);
                break;
            }
            if (slot == 0) break;
        }
    }
    std::int64_t slot = position_fatal(slots) - 1;
    seek_fatal(slots, slot);
    const unsigned char taken = 1;
    write_retried(slots, &taken, 1);
    int messages = open_fatal(node_file("NODE", node));
    seek_fatal(messages, slot * static_cast<std::int64_t>(message_record_size));
    message_record_bytes bytes = encode_message_record(record);
    write_retried(messages, bytes.data(), bytes.size());
    close_fatal(messages);
    close_fatal(slots);
    write_node_byte(change_flags_name, node, 1);
}

void ignore_record(const message_record&) {}

// --- the figures ------------------------------------------------------------------

std::string slots_text(std::size_t slots) { return std::to_string(slots); }

// A post into node 2's table of `slots` taken slots, which it appends to; the
// table is cut back afterwards, as a caller that never fetches keeps it.
figure post_figure(std::size_t slots) {
    make_teleconference(2);
    make_inbox(2, slots, '\1');
    std::string midx = node_name("MIDX", 2), node = node_name("NODE", 2);
    auto reset = [=] {
        cut(midx, static_cast<off_t>(slots));
        cut(node, static_cast<off_t>(slots * message_record_size));
    };
    return compare({reset, [] { post_message(2, bench_record); }},
                   {reset, [=] { floor_post(2, slots); }}, rounds());
}

// A fetch of one unread message, in the last slot of the own table of
// `slots` slots.
figure fetch_figure(std::size_t slots) {
    make_teleconference(2);
    make_inbox(own_node, slots, '\0');
    std::string midx = node_name("MIDX", own_node);
    int fd = open_rw(node_name("NODE", own_node));
    floor_record(fd, static_cast<off_t>(slots - 1), true);
    ::close(fd);
    auto reset = [=] {
        poke(midx, static_cast<off_t>(slots - 1), 1);
        poke(file(change_flags_name), own_node - 1, 1);
    };
    return compare({reset, [] { fetch_messages_of(own_node, ignore_record); }},
                   {reset, [=] { floor_fetch(slots); }}, rounds());
}

// A broadcast to `nodes` - 1 other nodes.  With kept_slots 0 each of them
// fetches: its table is two free slots, the post takes the first and the
// reset clears it as the fetch would.  Otherwise each table holds that many
// taken slots, as the tables of callers that never fetch do, the post
// appends and the reset cuts the table back.
figure broadcast_figure(unsigned nodes, std::size_t kept_slots) {
    make_teleconference(nodes);
    for (unsigned n = 2; n <= nodes; ++n) {
        if (kept_slots == 0) make_inbox(n, 2, '\0');
        else make_inbox(n, kept_slots, '\1');
    }
    auto reset = [=] {
        for (unsigned n = 2; n <= nodes; ++n) {
            if (kept_slots == 0) {
                poke(node_name("MIDX", n), 0, 0);
            } else {
                cut(node_name("MIDX", n), static_cast<off_t>(kept_slots));
                cut(node_name("NODE", n), static_cast<off_t>(kept_slots * message_record_size));
            }
        }
    };
    std::size_t floor_slots = kept_slots == 0 ? 2 : kept_slots;
    return compare({reset, [] { broadcast_message(1, "Bench", "a line of about the usual length"); }},
                   {reset, [=] { floor_broadcast(floor_slots); }}, rounds());
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            quick = true;
        } else {
            std::fprintf(stderr, "usage: tav_bench [--quick]\n");
            return 2;
        }
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "wirebar_bench_XXXXXX").string();
    if (!mkdtemp(pattern.data())) return 1;
    dir = pattern;
    work_path = Text(dir + "/");
    own_node = 1;
    own_node_text = node_number_text_of(own_node);
    bench_record.msg_type = 1;
    bench_record.to_node = -1;
    bench_record.trailing_word = 0xFFFF;
    text_to_c_field(Text("Bench"), bench_record.name);
    text_to_c_field(Text("a line of about the usual length for a chat"), bench_record.text);
    bench_bytes = encode_message_record(bench_record);

    std::vector<std::size_t> sizes = {16, 256, 4096, 65536, largest_table};
    if (quick) sizes.pop_back();

    // The goals: a post into 65,536 taken slots and a fetch of one unread
    // message among 65,536 at most twice their floors; the post at 16 slots
    // no worse than the post that read a byte at a time.
    {
        make_teleconference(2);
        make_inbox(2, 16, '\1');
        std::string midx = node_name("MIDX", 2), node = node_name("NODE", 2);
        auto reset = [=] {
            cut(midx, 16);
            cut(node, static_cast<off_t>(16 * message_record_size));
        };
        figure f = compare({reset, [] { post_message(2, bench_record); }},
                           {reset, [] { post_by_the_byte(2, bench_record); }}, rounds());
        report("post into 16 taken slots, against the byte-wise post", f, "byte-wise", 1.0);
    }
    for (std::size_t slots : sizes)
        report("post into " + slots_text(slots) + " taken slots", post_figure(slots), "floor",
               slots == 65536 ? 2.0 : 0);
    for (std::size_t slots : sizes)
        report("fetch of 1 unread among " + slots_text(slots) + " slots", fetch_figure(slots),
               "floor", slots == 65536 ? 2.0 : 0);
    report("broadcast to 254 nodes, tables emptied by fetches", broadcast_figure(255, 0), "floor",
           0);
    for (unsigned nodes : {8u, 32u, 128u, 255u})
        report("broadcast to " + std::to_string(nodes - 1) + " nodes of 256 taken slots",
               broadcast_figure(nodes, 256), "floor", 0);
    for (std::size_t slots : sizes) {
        if (slots == 256) continue;  // the nodes curve has it
        report("broadcast to 7 nodes of " + slots_text(slots) + " taken slots",
               broadcast_figure(8, slots), "floor", 0);
    }
    std::filesystem::remove_all(dir);
}
