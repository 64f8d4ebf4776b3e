// The teleconference's work-directory files and their records.
//
// Wirebar and TAV exchange nothing but these files.  Every name is the work
// path (ending in '/') followed by the upper-case file name:
//
//   NODEIDX.TAV    node records, 512 bytes each; node n is record n - 1
//   NODEIDX2.TAV   in-use table, 1 byte per node; node n is byte n - 1
//                  (1 taken, 0 free; the free scan counts any non-zero byte
//                  as taken, broadcast and WHO count only 1 as in use)
//   CHGIDX.TAV     change flags, 1 byte per node (1 = messages waiting)
//   MIDXnnn.TAV    slot table of node nnn, 1 byte per slot (1 = unread)
//   NODEnnn.TAV    message file of node nnn, 297-byte records; slot k is
//                  record k at byte 297 * k
//
// Node record, 512 bytes, little-endian:
//   0    31  handle         C string, up to 30 characters
//   31   41  program_tag    C string, up to 40 characters ("Wirebar")
//   72   2   reserved_word  written as 0, never read
//   74   26  status         C string, up to 25 characters
//   100  2   sex            1 = female, anything else male; written as 0
//   102  410 -              zeros, never read
//
// Message record, 297 bytes, little-endian:
//   0    2   msg_type       message type (below)
//   2    2   from_node      sender's node number - 1 (signed)
//   4    2   to_node        addressee's node number - 1; -1 = everyone
//   6    2   reserved_word  written as 0, never read
//   8    31  name           C string, up to 30 characters
//   39   256 text           C string, up to 255 characters
//   295  2   trailing_word  written as -1 (FFFFh), never read
//
// A C-string field for up to N characters has N + 1 bytes: the characters,
// one NUL, then whatever the zero-filled record held (zeros).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/text.h"

inline constexpr std::size_t node_record_size = 512;
inline constexpr std::size_t message_record_size = 297;

// Message types; a type not listed is not shown.
enum message_type : std::int16_t {
    msg_says = 1,     // a line said by name
    msg_entered = 2,  // name entered the Pub
    msg_left = 3,     // name left the Pub
    msg_profile_entered = 4,
    msg_profile_returned = 5,
    msg_direct_text = 6,        // direct text when text begins with '*'
    msg_action = 7,             // name + " " + text
    msg_possessive_action = 8,  // name + "'s " + text
    // Types 9 to 12 are one kind, a templated action: the text alone, with
    // its substitution codes.  Wirebar sends 9.
    msg_templated_action = 9,
    msg_templated_action_last = 12,
    msg_handle_changed = 14,
    msg_sex_changed = 16,
    msg_actions_updated = 18,
    msg_thrown_out = 19,
    msg_link_started = 22,  // name turned into a link to text
    msg_relayed_line = 23,  // text relayed by node from_node + 1
    msg_link_ended = 24,    // the link to text closed
};

struct node_record {
    std::array<char, 31> handle{};
    std::array<char, 41> program_tag{};
    std::uint16_t reserved_word = 0;
    std::array<char, 26> status{};
    std::uint16_t sex = 0;
    std::array<unsigned char, 410> rest{};
};

struct message_record {
    std::int16_t msg_type = 0;
    std::int16_t from_node = 0;
    std::int16_t to_node = 0;
    std::uint16_t reserved_word = 0;
    std::array<char, 31> name{};
    std::array<char, 256> text{};
    std::uint16_t trailing_word = 0;
};

using node_record_bytes = std::array<unsigned char, node_record_size>;
using message_record_bytes = std::array<unsigned char, message_record_size>;

node_record_bytes encode_node_record(const node_record& r);
node_record decode_node_record(const node_record_bytes& b);
message_record_bytes encode_message_record(const message_record& r);
message_record decode_message_record(const message_record_bytes& b);

// The record that broadcasts build and fetching reads into; the renderer
// reads it while it expands substitution codes.
extern message_record current_message_record;

// Three decimal digits with leading zeros: 7 gives "007".
Text node_number_text_of(std::uint8_t node);

// Stores the first min(length, capacity) characters of text into field and a
// NUL after them; the bytes after the NUL are left as they are.  field must
// have capacity + 1 bytes.
void text_to_c_field(const Text& text, std::size_t capacity, char* field);
template <std::size_t N>
void text_to_c_field(const Text& text, std::array<char, N>& field) {
    text_to_c_field(text, N - 1, field.data());
}

// The bytes of field up to its first NUL; a field without a NUL ends at the
// field's end.  At most 255 characters.
Text c_field_to_text(const char* field, std::size_t field_size);
template <std::size_t N>
Text c_field_to_text(const std::array<char, N>& field) {
    return c_field_to_text(field.data(), N);
}

// File names in the work directory: work path + name.
std::string work_file(std::string_view name);
// "MIDX" or "NODE" + three-digit node number + ".TAV" in the work directory.
std::string node_file(std::string_view prefix, std::uint8_t node);
inline const char* const node_records_name = "NODEIDX.TAV";
inline const char* const in_use_table_name = "NODEIDX2.TAV";
inline const char* const change_flags_name = "CHGIDX.TAV";
