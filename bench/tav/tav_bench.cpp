// Post, fetch and broadcast, each set against a floor that makes the same
// necessary file operations directly and nothing else: one read of the whole
// slot table, the writes the operation must make, and the opens and closes
// around them.  Neither floor takes the slot lock; it is Wirebar's own
// addition and its cost counts against the figure.
//
//   tav_bench [--quick]
//
// Each figure and its floor run alternately in one run, A B A B ..., for a
// number of rounds, and each row gives the medians, the median ratio and its
// spread (bench/rounds.h, which also gives the rows' form).  The tables are
// put back between runs outside the timed part, as the operation found them:
// a caller's table that fetches is emptied as its fetch would empty it, a
// table of a caller that never fetches keeps its taken slots.  --quick runs
// fewer rounds and leaves out the largest tables.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../file_floor.h"
#include "../rounds.h"
#include "platform/settings.h"
#include "tav/access.h"
#include "tav/inbox.h"
#include "tav/node_table.h"
#include "tav/post.h"
#include "tav/records.h"
#include "tav/slot_lock.h"

namespace {

using file_floor::fail;
using file_floor::open_rw;
using rounds::compare;
using rounds::figure;
using rounds::report;

std::string dir;  // ends with a slash
bool quick = false;
message_record bench_record;
message_record_bytes bench_bytes;

std::string file(const std::string& name) { return dir + name; }
std::string node_name(const char* prefix, unsigned n) {
    return file(prefix + node_number_text_of(static_cast<std::uint8_t>(n)).str() + ".TAV");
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

int round_count() { return quick ? 5 : 15; }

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

// --- floors --------------------------------------------------------------------

// The record at slot of an open message file, written or read whole.
void floor_record(int node_file, off_t slot, bool writing) {
    message_record_bytes record = bench_bytes;
    off_t at = slot * static_cast<off_t>(message_record_size);
    ssize_t done = writing ? ::pwrite(node_file, record.data(), record.size(), at)
                           : ::pread(node_file, record.data(), record.size(), at);
    if (done != static_cast<ssize_t>(record.size())) fail("record");
}

// The floor of a fetch: one read of the whole table, the marked slot looked
// up, cleared and its record read, the change flag cleared.
void floor_fetch(std::size_t slots) {
    unsigned char* table_buffer = file_floor::table_buffer;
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
    file_floor::flag(dir, own_node, 0);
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
                   {reset, [] { file_floor::post(dir, 2, bench_bytes, false); }}, round_count());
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
                   {reset, [=] { floor_fetch(slots); }}, round_count());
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
    return compare({reset, [] { broadcast_message(1, "Bench", "a line of about the usual length"); }},
                   {reset, [] { file_floor::broadcast(dir, own_node, bench_bytes, false); }},
                   round_count());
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
    dir = pattern + "/";
    work_path = Text(dir);
    own_node = 1;
    own_node_text = node_number_text_of(own_node);
    bench_record.msg_type = 1;
    bench_record.to_node = -1;
    bench_record.trailing_word = 0xFFFF;
    text_to_c_field(Text("Bench"), bench_record.name);
    text_to_c_field(Text("a line of about the usual length for a chat"), bench_record.text);
    bench_bytes = encode_message_record(bench_record);

    std::vector<std::size_t> sizes = {16, 256, 4096, 65536, file_floor::largest_table};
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
                           {reset, [] { post_by_the_byte(2, bench_record); }}, round_count());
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
