/*
 * Converts the two record structs to and from their file bytes, and builds the field texts and
 * file names that go with them. Fields are copied one by one at fixed offsets, so neither struct
 * padding nor the host's byte order reaches the files. Encoder and decoder mirror each other: an
 * offset changed in one must change in the other.
 */
#include "tav/records.h"

#include <cstring>

#include "platform/settings.h"

message_record current_message_record;

namespace {

void put16(unsigned char* at, std::uint16_t v) {
    at[0] = static_cast<unsigned char>(v & 0xFF);
    at[1] = static_cast<unsigned char>(v >> 8);
}

std::uint16_t get16(const unsigned char* at) {
    return static_cast<std::uint16_t>(at[0] | (at[1] << 8));
}

template <std::size_t N, typename T>
void put_bytes(unsigned char* at, const std::array<T, N>& field) {
    // N counts bytes, so T must be one byte wide. The whole field is copied, including what
    // follows the NUL.
    std::memcpy(at, field.data(), N);
}

template <std::size_t N, typename T>
void get_bytes(const unsigned char* at, std::array<T, N>& field) {
    std::memcpy(field.data(), at, N);
}

}  // namespace

node_record_bytes encode_node_record(const node_record& r) {
    node_record_bytes b{};
    put_bytes(&b[0], r.handle);
    put_bytes(&b[31], r.program_tag);
    put16(&b[72], r.reserved_word);
    put_bytes(&b[74], r.status);
    put16(&b[100], r.sex);
    put_bytes(&b[102], r.rest);
    return b;
}

node_record decode_node_record(const node_record_bytes& b) {
    node_record r;
    get_bytes(&b[0], r.handle);
    get_bytes(&b[31], r.program_tag);
    r.reserved_word = get16(&b[72]);
    get_bytes(&b[74], r.status);
    r.sex = get16(&b[100]);
    get_bytes(&b[102], r.rest);
    return r;
}

// The fields leave no gap: 8 + 31 = 39, 39 + 256 = 295, 295 + 2 = 297. Signed numbers pass through
// unsigned ones, so a to_node of -1 is stored as FF FF and decodes to -1 again.
message_record_bytes encode_message_record(const message_record& r) {
    message_record_bytes b{};
    put16(&b[0], static_cast<std::uint16_t>(r.msg_type));
    put16(&b[2], static_cast<std::uint16_t>(r.from_node));
    put16(&b[4], static_cast<std::uint16_t>(r.to_node));
    put16(&b[6], r.reserved_word);
    put_bytes(&b[8], r.name);
    put_bytes(&b[39], r.text);
    put16(&b[295], r.trailing_word);
    return b;
}

message_record decode_message_record(const message_record_bytes& b) {
    message_record r;
    r.msg_type = static_cast<std::int16_t>(get16(&b[0]));
    r.from_node = static_cast<std::int16_t>(get16(&b[2]));
    r.to_node = static_cast<std::int16_t>(get16(&b[4]));
    r.reserved_word = get16(&b[6]);
    get_bytes(&b[8], r.name);
    get_bytes(&b[39], r.text);
    r.trailing_word = get16(&b[295]);
    return r;
}

Text node_number_text_of(std::uint8_t node) {
    Text t = decimal_text(node);
    // Both tests look at the number, not the text: 7 passes both and becomes "007", 42 only the
    // second and becomes "042".
    if (node < 10) t.insert(0, "0");
    if (node < 100) t.insert(0, "0");
    return t;
}

void text_to_c_field(const Text& text, std::size_t capacity, char* field) {
    // capacity leaves out the NUL, so a text cut to capacity still has field[capacity] for it.
    std::size_t n = text.length() < capacity ? text.length() : capacity;
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

Text c_field_to_text(const char* field, std::size_t field_size) {
    std::size_t n = 0;
    while (n < field_size && field[n] != '\0') ++n;
    return Text(std::string_view(field, n));
}

std::string work_file(std::string_view name) {
    std::string path(work_path.view());
    path += name;
    return path;
}

std::string node_file(std::string_view prefix, std::uint8_t node) {
    std::string name(prefix);
    name += node_number_text_of(node).view();
    name += ".TAV";
    return work_file(name);
}
