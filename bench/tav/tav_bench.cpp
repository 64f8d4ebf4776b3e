// Post, broadcast to 254 nodes and fetch, each timed against its floor: a
// minimal loop making the same opens, seeks, reads, writes, end tests and
// closes directly, with nothing else around them.  The goal is at most 1.2
// times the floor.
//
//   tav_bench [iterations]      (default 20000; broadcasts run a fiftieth)
//
// Only the operation is timed; the files are put back between runs outside
// the timed part, so every run starts from the same tables.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "app/settings.h"
#include "tav/inbox.h"
#include "tav/post.h"
#include "tav/records.h"
#include "tav/slot_lock.h"

namespace {

using clock_type = std::chrono::steady_clock;

std::string dir;

std::string file(const std::string& name) { return dir + "/" + name; }
std::string node_name(const char* prefix, unsigned n) {
    return file(prefix + node_number_text_of(static_cast<std::uint8_t>(n)).str() + ".TAV");
}

void put(const std::string& path, const std::string& content) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0 || ::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()))
        std::abort();
    ::close(fd);
}

void poke(const std::string& path, off_t at, const std::string& content) {
    int fd = ::open(path.c_str(), O_WRONLY);
    if (fd < 0 || ::pwrite(fd, content.data(), content.size(), at) != static_cast<ssize_t>(content.size()))
        std::abort();
    ::close(fd);
}

// Mean nanoseconds of op over n runs, reset run untimed before each.
double mean_ns(int n, const std::function<void()>& reset, const std::function<void()>& op) {
    clock_type::duration total{};
    for (int i = 0; i < n; ++i) {
        reset();
        auto start = clock_type::now();
        op();
        total += clock_type::now() - start;
    }
    return std::chrono::duration<double, std::nano>(total).count() / n;
}

void report(const char* what, double ns, double floor_ns, double locked_floor_ns) {
    std::printf("%-24s %10.0f ns  floor %10.0f ns  ratio %.2f  (floor with lock %10.0f ns, "
                "ratio %.2f)\n",
                what, ns, floor_ns, ns / floor_ns, locked_floor_ns, ns / locked_floor_ns);
}

// The end test as the host makes it: the position against the length.
bool at_end(int fd) {
    off_t at = ::lseek(fd, 0, SEEK_CUR);
    struct stat st {};
    ::fstat(fd, &st);
    return at >= st.st_size;
}

// The floor of one post into a slot table 0, 1: open the slot table, end
// test, read slot 0, end test, position, seek back, write 1; open the
// message file, position, seek, write the record, close both; set the
// change flag.
void floor_post(unsigned node, const unsigned char* record, bool locked) {
    int slots = ::open(node_name("MIDX", node).c_str(), O_RDWR);
    if (locked) lock_slot_table(slots);
    at_end(slots);
    unsigned char b;
    if (::read(slots, &b, 1) != 1) std::abort();
    at_end(slots);
    off_t slot = ::lseek(slots, 0, SEEK_CUR) - 1;
    ::lseek(slots, slot, SEEK_SET);
    b = 1;
    if (::write(slots, &b, 1) != 1) std::abort();
    int messages = ::open(node_name("NODE", node).c_str(), O_RDWR);
    slot = ::lseek(slots, 0, SEEK_CUR) - 1;
    ::lseek(messages, slot * static_cast<off_t>(message_record_size), SEEK_SET);
    if (::write(messages, record, message_record_size) != static_cast<ssize_t>(message_record_size))
        std::abort();
    ::close(messages);
    ::close(slots);
    int flags = ::open(file(change_flags_name).c_str(), O_RDWR);
    ::lseek(flags, node - 1, SEEK_SET);
    if (::write(flags, &b, 1) != 1) std::abort();
    ::close(flags);
}

// The floor of one broadcast: open the in-use table, read its 255 bytes one
// by one and post to every node but the own.
void floor_broadcast(const unsigned char* record, bool locked) {
    int in_use = ::open(file(in_use_table_name).c_str(), O_RDWR);
    for (unsigned node = 1; node <= 255; ++node) {
        unsigned char b;
        if (::read(in_use, &b, 1) != 1) std::abort();
        if (node != own_node && b == 1) floor_post(node, record, locked);
    }
    ::close(in_use);
}

// The floor of one fetch walk over the whole own slot table.
void floor_fetch(bool locked) {
    int slots = ::open(node_name("MIDX", own_node).c_str(), O_RDWR);
    int messages = ::open(node_name("NODE", own_node).c_str(), O_RDWR);
    unsigned char record[message_record_size];
    while (!at_end(slots)) {
        if (locked) lock_slot_table(slots);
        unsigned char b;
        if (::read(slots, &b, 1) != 1) std::abort();
        off_t at = ::lseek(slots, 0, SEEK_CUR);
        ::lseek(slots, at - 1, SEEK_SET);
        unsigned char zero = 0;
        if (::write(slots, &zero, 1) != 1) std::abort();
        if (::read(messages, record, sizeof record) != static_cast<ssize_t>(sizeof record))
            std::abort();
        if (locked) unlock_slot_table(slots);
    }
    ::close(slots);
    ::close(messages);
    int flags = ::open(file(change_flags_name).c_str(), O_RDWR);
    ::lseek(flags, own_node - 1, SEEK_SET);
    unsigned char zero = 0;
    if (::write(flags, &zero, 1) != 1) std::abort();
    ::close(flags);
}

void ignore_record(const message_record&) {}

}  // namespace

int main(int argc, char** argv) {
    int n = argc > 1 ? std::atoi(argv[1]) : 20000;
    if (n <= 0) n = 20000;
    std::string pattern = (std::filesystem::temp_directory_path() / "wirebar_bench_XXXXXX").string();
    if (!mkdtemp(pattern.data())) return 1;
    dir = pattern;
    work_path = Text(dir + "/");
    own_node = 1;

    // 255 nodes, all in use; every other node's slot table is 0, 1 so a post
    // finds slot 0 at once; the own node has 16 waiting messages.
    constexpr int own_slots = 16;
    put(file(node_records_name), std::string(255 * node_record_size, '\0'));
    put(file(in_use_table_name), std::string(255, '\1'));
    put(file(change_flags_name), std::string(255, '\0'));
    message_record r;
    r.msg_type = 1;
    r.to_node = -1;
    r.trailing_word = 0xFFFF;
    text_to_c_field(Text("Bench"), r.name);
    text_to_c_field(Text("a line of about the usual length for a chat"), r.text);
    message_record_bytes rb = encode_message_record(r);
    std::string record(rb.begin(), rb.end());
    for (unsigned node = 1; node <= 255; ++node) {
        put(node_name("MIDX", node), node == 1 ? std::string(own_slots, '\1') : std::string("\0\1", 2));
        put(node_name("NODE", node), node == 1 ? [&] {
            std::string all;
            for (int k = 0; k < own_slots; ++k) all += record;
            return all;
        }() : record + record);
    }
    auto reset_slot_0 = [] { poke(node_name("MIDX", 2), 0, std::string(1, '\0')); };
    auto reset_all = [] {
        for (unsigned node = 2; node <= 255; ++node) poke(node_name("MIDX", node), 0, std::string(1, '\0'));
    };
    auto reset_own = [] { poke(node_name("MIDX", 1), 0, std::string(own_slots, '\1')); };

    // The third figure is the floor with the slot lock Wirebar processes
    // take, to tell the lock's share from the rest.
    for (int round = 0; round < 2; ++round) {  // the first round warms the caches
        double post = mean_ns(n, reset_slot_0, [&] { post_message(2, r); });
        double post_floor = mean_ns(n, reset_slot_0, [&] { floor_post(2, rb.data(), false); });
        double post_lock = mean_ns(n, reset_slot_0, [&] { floor_post(2, rb.data(), true); });
        int nb = n / 50 > 0 ? n / 50 : 1;
        double cast = mean_ns(nb, reset_all, [&] { broadcast_message(1, "Bench", "a line"); });
        double cast_floor = mean_ns(nb, reset_all, [&] { floor_broadcast(rb.data(), false); });
        double cast_lock = mean_ns(nb, reset_all, [&] { floor_broadcast(rb.data(), true); });
        double fetch = mean_ns(n / 4, reset_own, [] { fetch_messages_of(1, ignore_record); });
        double fetch_floor = mean_ns(n / 4, reset_own, [] { floor_fetch(false); });
        double fetch_lock = mean_ns(n / 4, reset_own, [] { floor_fetch(true); });
        if (round == 0) continue;
        report("post_message", post, post_floor, post_lock);
        report("broadcast to 254 nodes", cast, cast_floor, cast_lock);
        report("fetch of 16 slots", fetch, fetch_floor, fetch_lock);
    }
    std::filesystem::remove_all(dir);
}
