// The floor of a post and of a broadcast: the file operations the file
// formats and their sharing rules put under them, made directly and nothing
// else.  One read of the whole slot table, the first free slot looked up in
// it (the end test first), the slot byte and the record written, the change
// flag set; a broadcast reads the in-use table at once and posts to every
// other node in use.  With locked, the lock that keeps two Wirebar posters
// off one slot is taken around each post, as Wirebar takes it.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tav/records.h"
#include "tav/slot_lock.h"

namespace file_floor {

// Every table is read into this one buffer, allocated once with the program
// and reused by every read, as Wirebar reuses its slot block.  A heap buffer
// of this size would be handed out as a fresh mapping, and the page faults of
// filling it would count against the floor.
constexpr std::size_t largest_table = 1048576;
inline unsigned char table_buffer[largest_table + 2];

[[noreturn]] inline void fail(const char* what) {
    std::perror(what);
    std::exit(1);
}

inline int open_rw(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDWR);
    if (fd < 0) fail(path.c_str());
    return fd;
}

// dir ends with a slash.
inline std::string node_path(const std::string& dir, const char* prefix, unsigned node) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%03u.TAV", prefix, node);
    return dir + name;
}

// The change flag of node set to value.
inline void flag(const std::string& dir, unsigned node, unsigned char value) {
    int flags = open_rw(dir + change_flags_name);
    if (::pwrite(flags, &value, 1, node - 1) != 1) fail("pwrite");
    ::close(flags);
}

inline void post(const std::string& dir, unsigned node, const message_record_bytes& record,
                 bool locked) {
    int midx = open_rw(node_path(dir, "MIDX", node));
    if (locked) lock_slot_table(midx);
    ssize_t got = ::pread(midx, table_buffer, sizeof table_buffer, 0);
    if (got < 0) fail("pread");
    std::size_t n = static_cast<std::size_t>(got);
    const void* free_byte = n > 1 ? std::memchr(table_buffer, 0, n - 1) : nullptr;
    off_t slot = free_byte ? static_cast<const unsigned char*>(free_byte) - table_buffer
                           : static_cast<off_t>(n);
    unsigned char one = 1;
    if (::pwrite(midx, &one, 1, slot) != 1) fail("pwrite");
    int messages = open_rw(node_path(dir, "NODE", node));
    if (::pwrite(messages, record.data(), record.size(), slot * static_cast<off_t>(record.size())) !=
        static_cast<ssize_t>(record.size()))
        fail("pwrite");
    ::close(messages);
    ::close(midx);
    flag(dir, node, 1);
}

inline void broadcast(const std::string& dir, unsigned own, const message_record_bytes& record,
                      bool locked) {
    int in_use = open_rw(dir + in_use_table_name);
    unsigned char table[255];
    ssize_t got = ::pread(in_use, table, sizeof table, 0);
    for (ssize_t i = 0; i < got; ++i)
        if (static_cast<unsigned>(i + 1) != own && table[i] == 1)
            post(dir, static_cast<unsigned>(i + 1), record, locked);
    ::close(in_use);
}

}  // namespace file_floor
