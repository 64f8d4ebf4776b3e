#include "tav/node_claim.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <optional>

#include "platform/exit_codes.h"
#include "platform/settings.h"
#include "platform/text.h"
#include "tav/access.h"
#include "tav/node_table.h"
#include "tav/post.h"
#include "tav/records.h"
#include "tav/slot_lock.h"
#include "tav/slot_table.h"

namespace {

// The in-use table has one byte per node and there are at most 255 nodes.
constexpr unsigned highest_node = 255;

// How many nodes the node records and the change flags both have entries
// for.  A node past the end of either is not one the link can use: its
// record would grow a file that only TAV sizes, and its change flag would
// be waited for at every poll, for ever.
unsigned nodes_with_entries() {
    unsigned records = nodes_listed(node_records_name, node_record_size);
    unsigned flags = nodes_listed(change_flags_name, 1);
    return records < flags ? records : flags;
}

// The in-use table has no free node for the link.  free_past_entries tells
// that the in-use table has a free node the other tables have no entries for.
node_choice no_free_node(unsigned nodes_scanned, bool free_past_entries) {
    node_choice none;
    none.end_code = exit_code::no_free_node;
    if (free_past_entries)
        none.refusal = "No free TAV node: every node that NODEIDX.TAV and CHGIDX.TAV have "
                       "entries for is taken (" + decimal_text(nodes_with_entries()).str() +
                       " nodes).";
    else
        none.refusal = "No free TAV node: every node in NODEIDX2.TAV is taken (" +
                       decimal_text(nodes_scanned).str() + " listed).";
    return none;
}

// A node whose entries lie past the end of TAV's tables is not a node of
// this teleconference.
bool node_is_listed(std::uint8_t node) {
    return node <= nodes_listed(in_use_table_name, 1) && node <= nodes_with_entries();
}

node_choice node_not_listed(std::uint8_t node) {
    node_choice none;
    none.end_code = exit_code::command_line;
    none.refusal =
        "Node " + decimal_text(node).str() + " is not in this teleconference: " +
        "NODEIDX2.TAV lists " + decimal_text(nodes_listed(in_use_table_name, 1)).str() +
        " nodes, NODEIDX.TAV " +
        decimal_text(nodes_listed(node_records_name, node_record_size)).str() +
        " and CHGIDX.TAV " + decimal_text(nodes_listed(change_flags_name, 1)).str() + ".";
    return none;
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

// The own node while this run has it marked taken, and the in-use table's
// path, kept at the claim for a release after a fatal error.
volatile std::sig_atomic_t claimed_node = 0;
char claimed_table[PATH_MAX + 1];

void note_claim() {
    std::string table = work_file(in_use_table_name);
    std::size_t n = std::min(table.size(), sizeof claimed_table - 1);
    std::memcpy(claimed_table, table.data(), n);
    claimed_table[n] = '\0';
    claimed_node = own_node;
}

node_choice chosen(unsigned node) {
    node_choice choice;
    choice.node = static_cast<std::uint8_t>(node);
    return choice;
}

// A running link holds a lock on one byte of the in-use table for its node,
// far past the table's end, so that TAV, which takes no lock, sees nothing
// of it and the table's bytes never change.  The lock goes with the link's
// process however it ends: a node left by a crash has no holder.
constexpr off_t node_lock_base = 0x7FFF0000;
// The descriptor that holds this run's lock; -1 for none.
int node_lock_fd = -1;

int open_in_use_table(int flags) {
    return ::open(work_file(in_use_table_name).c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
}

bool held_by_running_link(std::uint8_t node) {
    int fd = open_in_use_table(O_RDONLY);
    if (fd < 0) return false;
    bool held = byte_locked_elsewhere(fd, node_lock_base + node);
    ::close(fd);
    return held;
}

// "Node 3 is held by a running link (Bayside BBS)": the link is named by
// its node record's handle, which it set to its link name.
std::string held_text(std::uint8_t node) {
    std::string text = "Node " + decimal_text(node).str() + " is held by a running link";
    std::optional<node_record> record = read_node_record(node);
    std::string name = record ? printable(c_field_to_text(record->handle).str()) : "";
    return name.empty() ? text : text + " (" + name + ")";
}

}  // namespace

node_choice choose_node() {
    if (forced_node != 0) {
        if (!node_is_listed(forced_node)) return node_not_listed(forced_node);
        if (held_by_running_link(forced_node)) {
            node_choice none;
            none.end_code = exit_code::command_line;
            none.refusal = forced_node_refusal(forced_node);
            return none;
        }
        return chosen(forced_node);
    }
    unsigned usable = nodes_with_entries();
    int fd = open_fatal(work_file(in_use_table_name));
    // The scan stops at the node-255 byte or at the table's end: a table that
    // ends early has no free node and is not waited on to grow.  A free node
    // the other tables have no entries for is passed over.
    std::int64_t listed = file_length_fatal(fd);
    unsigned last = listed < highest_node ? static_cast<unsigned>(listed) : highest_node;
    bool free_past_entries = false;
    for (unsigned node = 1; node <= last; ++node) {
        unsigned char in_use = 0;
        read_retried(fd, &in_use, 1);
        if (in_use != 0 || held_by_running_link(static_cast<std::uint8_t>(node))) continue;
        if (node > usable) {
            free_past_entries = true;
            continue;
        }
        close_fatal(fd);
        return chosen(node);
    }
    close_fatal(fd);
    return no_free_node(last, free_past_entries);
}

std::string forced_node_refusal(std::uint8_t node) {
    return held_text(node) + ": give each link a node of its own (WIREBAR_NODE in its env file).";
}

std::string node_kill_refusal(std::uint8_t node) {
    if (!held_by_running_link(node)) return {};
    return held_text(node) + ": end that link instead; /NODEKILL frees a node left by a crash.";
}

bool hold_node(std::uint8_t node) {
    int fd = open_in_use_table(O_RDWR);
    if (fd < 0) return true;  // the claim's own open will say why
    if (try_lock_byte(fd, node_lock_base + node)) {
        if (node_lock_fd >= 0) ::close(node_lock_fd);
        node_lock_fd = fd;
        return true;
    }
    int error = errno;
    ::close(fd);
    // A file system that takes no locks keeps the links apart no more than
    // before; it does not stop the link.
    return error != EAGAIN && error != EACCES;
}

void claim_and_announce_node() {
    own_node_text = node_number_text_of(own_node);
    claim_node();
    broadcast_message(msg_entered, Text(program_name_and_version), Text());
}

// The callers heard the entry notice, so they hear the leave, and the node
// is free for the next start.
std::string give_back_node() {
    broadcast_message(msg_left, Text(program_name_and_version), Text());
    return release_node(own_node);
}

void claim_node() {
    create_empty(node_file("NODE", own_node));
    create_empty(node_file("MIDX", own_node));
    write_node_byte(in_use_table_name, own_node, 1);
    note_claim();
    write_own_node_record(Text(program_name_and_version));
}

void refresh_node_record() {
    write_own_node_record(link_name);
    broadcast_message(msg_link_started, Text(program_name_and_version), link_name);
}

std::string release_node(std::uint8_t node) {
    unsigned listed = nodes_listed(in_use_table_name, 1);
    if (node > listed)
        return "Node " + decimal_text(node).str() + " is not in NODEIDX2.TAV, which lists " +
               decimal_text(listed).str() + " nodes: nothing was changed.";
    write_node_byte(in_use_table_name, node, 0);
    if (node == claimed_node) claimed_node = 0;
    if (node == own_node && node_lock_fd >= 0) {
        ::close(node_lock_fd);
        node_lock_fd = -1;
    }
    return {};
}

std::size_t unread_at_own_node() {
    int fd = ::open(node_file("MIDX", own_node).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return 0;
    std::size_t unread = unread_slots(fd, SIZE_MAX);
    ::close(fd);
    return unread;
}

fatal_release_outcome release_own_node_once() {
    fatal_release_outcome outcome;
    outcome.node = static_cast<std::uint8_t>(claimed_node);
    outcome.table = claimed_table;
    if (outcome.node == 0) return outcome;
    outcome.result = fatal_release::failed;
    // Not through a link, and never waiting: a FIFO put in the table's place
    // would hold an open for writing until someone read it.
    int fd = ::open(claimed_table, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        outcome.error = errno;
        return outcome;
    }
    const unsigned char free_byte = 0;
    ssize_t written = ::pwrite(fd, &free_byte, 1, static_cast<off_t>(outcome.node) - 1);
    if (written != 1) outcome.error = written < 0 ? errno : EIO;
    if (::close(fd) != 0 && outcome.error == 0) outcome.error = errno;
    if (outcome.error == 0) {
        outcome.result = fatal_release::released;
        claimed_node = 0;
    }
    return outcome;
}
