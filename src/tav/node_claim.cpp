#include "tav/node_claim.h"

#include "app/run_time_error.h"
#include "app/settings.h"
#include "console/console.h"
#include "serial/port.h"
#include "tav/access.h"
#include "tav/node_table.h"
#include "tav/post.h"
#include "tav/records.h"

namespace {

// The in-use table has one byte per node and there are at most 255 nodes.
constexpr unsigned highest_node = 255;

// Ends the program, before anything is written, when the in-use table has no
// free node for the link.
[[noreturn]] void no_free_node(unsigned nodes_listed) {
    write_line("No free TAV node: every node in NODEIDX2.TAV is taken (" +
               decimal_text(nodes_listed).str() + " listed).");
    end_program(0);
}

// A node whose entries lie past the end of TAV's tables is not a node of
// this teleconference; writing them would grow files that only TAV sizes.
bool node_is_listed(std::uint8_t node) {
    return node <= nodes_listed(in_use_table_name, 1) &&
           node <= nodes_listed(node_records_name, node_record_size);
}

[[noreturn]] void node_not_listed(std::uint8_t node) {
    write_line("Node " + decimal_text(node).str() + " is not in this teleconference: " +
               "NODEIDX2.TAV lists " + decimal_text(nodes_listed(in_use_table_name, 1)).str() +
               " nodes and NODEIDX.TAV " +
               decimal_text(nodes_listed(node_records_name, node_record_size)).str() + ".");
    end_program(0);
}

// Writes the own node record: zeros everywhere but the three texts.
void write_own_node_record(const Text& handle) {
    node_record record;
    text_to_c_field(handle, record.handle);
    text_to_c_field(Text(program_short_name), record.program_tag);
    text_to_c_field(Text(node_status_word), record.status);
    write_node_record(own_node, record);
}

// Creates (or empties) a file and closes it.
void create_empty(const std::string& path) { close_fatal(create_fatal(path)); }

}  // namespace

std::uint8_t choose_node() {
    if (forced_node != 0) {
        if (!node_is_listed(forced_node)) node_not_listed(forced_node);
        return forced_node;
    }
    int fd = open_fatal(work_file(in_use_table_name));
    // The scan stops at the node-255 byte or at the table's end: a table that
    // ends early has no free node and is not waited on to grow.
    std::int64_t listed = file_length_fatal(fd);
    unsigned last = listed < highest_node ? static_cast<unsigned>(listed) : highest_node;
    for (unsigned node = 1; node <= last; ++node) {
        unsigned char in_use = 0;
        read_retried(fd, &in_use, 1);
        if (in_use == 0) {
            close_fatal(fd);
            return static_cast<std::uint8_t>(node);
        }
    }
    close_fatal(fd);
    no_free_node(last);
}

void log_on() {
    own_node = choose_node();
    write_line("Logging onto TAV as node " + decimal_text(own_node).str());
    own_node_text = node_number_text_of(own_node);
    claim_node();
    broadcast_message(msg_entered, Text(program_name_and_version), Text());
    init_port(com_port);
    delay(900);
}

void claim_node() {
    create_empty(node_file("NODE", own_node));
    create_empty(node_file("MIDX", own_node));
    write_node_byte(in_use_table_name, own_node, 1);
    write_own_node_record(Text(program_name_and_version));
}

void refresh_node_record() {
    write_own_node_record(link_name);
    broadcast_message(msg_link_started, Text(program_name_and_version), link_name);
}

void release_node(std::uint8_t node) {
    unsigned listed = nodes_listed(in_use_table_name, 1);
    if (node > listed) {
        write_line("Node " + decimal_text(node).str() + " is not in NODEIDX2.TAV, which lists " +
                   decimal_text(listed).str() + " nodes: nothing was changed.");
        return;
    }
    write_node_byte(in_use_table_name, node, 0);
}
