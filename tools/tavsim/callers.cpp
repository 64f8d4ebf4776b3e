/*
 * Carries out the callers' operations on the files of the work directory. Joining resets the
 * node's files, writes its record and marks it in use, after which talk, actions and notices go
 * out through broadcast_from, which sets the shared own_node before it posts. Names for later
 * messages are read back from the node record, so a node has to be joined before it talks.
 * Receiving runs the other way: print_arrivals has the waiting records fetched and each one handed
 * to print_record, which prints and counts it.
 */
#include "callers.h"

#include <cstdio>
#include <string>

#include "platform/settings.h"
#include "tav/access.h"
#include "tav/inbox.h"
#include "tav/node_table.h"
#include "tav/post.h"
#include "tav/records.h"
#include "tav/render.h"

namespace {

// A count of 0 leaves an empty file, which is how the slot tables and message files are made and
// emptied.
void write_zeros(const std::string& path, std::size_t count) {
    int fd = create_fatal(path);
    std::string zeros(count, '\0');
    if (count > 0) write_fatal(fd, zeros.data(), zeros.size());
    close_fatal(fd);
}

// Builds a fresh record each time instead of changing the stored one, so a caller that wants to
// keep a field must read it first, as change_handle does with the sex.
void write_caller_record(std::uint8_t node, const Text& handle, bool female) {
    node_record record;
    text_to_c_field(handle, record.handle);
    text_to_c_field(Text("tavsim"), record.program_tag);
    text_to_c_field(Text("Chatting"), record.status);
    record.sex = female ? 1 : 0;
    write_node_record(node, record);
}

// Posts as the caller on node: the broadcast code stamps the own node.
void broadcast_from(std::uint8_t node, std::int16_t type, const Text& name, const Text& text) {
    own_node = node;
    broadcast_message(static_cast<std::uint8_t>(type), name, text);
}

// Control bytes are shown as \xNN so that a record cannot drive the terminal.
std::string printable(const Text& t) {
    std::string out;
    for (std::size_t i = 0; i < t.length(); ++i) {
        unsigned char c = t[i];
        // A tab in a text comes out as \x09, which keeps the tab-separated columns of the output
        // intact. Bytes from 128 up pass unchanged.
        if (c < 32 || c == 127) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Kept at file scope because print_record is passed as a plain function and has no other place to
// count; print_arrivals sets it back to 0 first.
unsigned arrivals;

void print_record(const message_record& r) {
    // Records number nodes from 0, the command line from 1: a stored 2 prints as from=3.
    std::printf("type=%d\tfrom=%d\tname=%s\ttext=%s\n", r.msg_type, r.from_node + 1,
                printable(c_field_to_text(r.name)).c_str(),
                printable(c_field_to_text(r.text)).c_str());
    ++arrivals;
}

}  // namespace

void create_work_directory(unsigned nodes) {
    write_zeros(work_file(node_records_name), nodes * node_record_size);
    write_zeros(work_file(in_use_table_name), nodes);
    write_zeros(work_file(change_flags_name), nodes);
    for (unsigned n = 1; n <= nodes; ++n) {
        write_zeros(node_file("MIDX", static_cast<std::uint8_t>(n)), 0);
        write_zeros(node_file("NODE", static_cast<std::uint8_t>(n)), 0);
    }
}

unsigned nodes_listed() {
    unsigned listed = nodes_listed(in_use_table_name, 1);
    // Capped so that a node number always fits in the std::uint8_t the operations take.
    return listed < 255 ? listed : 255;
}

std::uint8_t first_free_node() {
    unsigned listed = nodes_listed();
    int fd = open_fatal(work_file(in_use_table_name));
    std::uint8_t found = 0;
    // The table holds one byte per node in node order, so reading on from the start keeps n in
    // step with the file. With bytes 1, 1, 0 the third read gives node 3.
    for (unsigned n = 1; n <= listed && found == 0; ++n) {
        unsigned char byte;
        read_retried(fd, &byte, 1);
        if (byte == 0) found = static_cast<std::uint8_t>(n);
    }
    close_fatal(fd);
    return found;
}

void join(std::uint8_t node, const Text& handle, bool female) {
    // The files are emptied and the change flag cleared before the node is marked in use; done
    // afterwards, this could wipe messages already posted to the new caller. The entry notice
    // comes last, when the record and the in-use byte are in place.
    write_zeros(node_file("NODE", node), 0);
    write_zeros(node_file("MIDX", node), 0);
    write_node_byte(change_flags_name, node, 0);
    write_caller_record(node, handle, female);
    write_node_byte(in_use_table_name, node, 1);
    broadcast_from(node, msg_entered, handle, Text());
}

void say(std::uint8_t node, const Text& text) {
    broadcast_from(node, msg_says, handle_of_node(node), text);
}

void act(std::uint8_t node, const Text& text) {
    broadcast_from(node, msg_action, handle_of_node(node), text);
}

void change_handle(std::uint8_t node, const Text& handle) {
    // Read before the record is rewritten, since the new record would otherwise lose it. The
    // notice also goes first, while the record still yields the old handle for its name.
    bool female = node_is_female(node);
    broadcast_from(node, msg_handle_changed, handle_of_node(node), handle);
    write_caller_record(node, handle, female);
}

void direct_text(std::uint8_t node, std::uint8_t to, const Text& text) {
    message_record record;
    record.msg_type = msg_direct_text;
    // Both node numbers are stored counted from 0, so a text from node 3 to node 1 holds 2 and 0,
    // while post_message takes the number counted from 1.
    record.from_node = static_cast<std::int16_t>(node - 1);
    record.to_node = static_cast<std::int16_t>(to - 1);
    record.trailing_word = 0xFFFF;
    text_to_c_field(handle_of_node(node), record.name);
    text_to_c_field("*" + text, record.text);
    post_message(to, record);
}

void leave(std::uint8_t node) {
    // Posted while the node still counts as in use; only then is it given up for the next caller.
    broadcast_from(node, msg_left, handle_of_node(node), Text());
    write_node_byte(in_use_table_name, node, 0);
}

unsigned print_arrivals(std::uint8_t node) {
    arrivals = 0;
    if (has_new_messages_of(node)) fetch_messages_of(node, print_record);
    // Output to a pipe is buffered in blocks, so without the flush a program reading from a
    // running watch would see lines late.
    std::fflush(stdout);
    return arrivals;
}
