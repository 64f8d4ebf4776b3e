/*
 * Turns one-based node numbers into file offsets and does one self-contained access per call,
 * keeping no descriptor or value between calls. The byte functions do not check the range, so
 * callers must pass node 1 or higher. Only the record read tests the file length first.
 */
#include "tav/node_table.h"

#include "tav/access.h"
#include "tav/records.h"

unsigned char read_node_byte(const char* table, std::uint8_t node) {
    // One positioned read: the idle loop reads the change flag this way at
    // every Checking Delay, and a seek first would be a second system call.
    int fd = open_fatal(work_file(table));
    unsigned char value = 0;
    read_at_retried(fd, node - 1, &value, 1);
    close_fatal(fd);
    return value;
}

std::optional<node_record> read_node_record(unsigned node) {
    int fd = open_fatal(work_file(node_records_name));
    // Widened before multiplying: node 65535 starts at 65534 * 512 = 33553408.
    std::int64_t at = static_cast<std::int64_t>(node - 1) * node_record_size;
    seek_fatal(fd, at);
    std::optional<node_record> record;
    // The whole record must fit: in a 1000-byte file node 2 would end at 1024, so there is none.
    if (at + static_cast<std::int64_t>(node_record_size) <= file_length_fatal(fd)) {
        node_record_bytes bytes{};
        read_retried(fd, bytes.data(), bytes.size());
        record = decode_node_record(bytes);
    }
    close_fatal(fd);
    return record;
}

void write_node_record(std::uint8_t node, const node_record& record) {
    int fd = open_fatal(work_file(node_records_name));
    seek_fatal(fd, static_cast<std::int64_t>(node - 1) * node_record_size);
    node_record_bytes bytes = encode_node_record(record);
    write_retried(fd, bytes.data(), bytes.size());
    close_fatal(fd);
}

void write_node_byte(const char* table, std::uint8_t node, unsigned char value) {
    int fd = open_fatal(work_file(table));
    write_at_retried(fd, node - 1, &value, 1);
    close_fatal(fd);
}

unsigned nodes_listed(const char* table, std::size_t entry_size) {
    int fd = open_fatal(work_file(table));
    std::int64_t length = file_length_fatal(fd);
    close_fatal(fd);
    // Division drops a partial last entry: 1300 bytes of 512-byte records list 2 nodes.
    return static_cast<unsigned>(length / static_cast<std::int64_t>(entry_size));
}
