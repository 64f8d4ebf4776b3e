// The work-directory records byte for byte, and the C-string fields.
#include "tav/records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/settings.h"

namespace {

// n must come first in the std::string constructor: it takes the count and then the character, and
// both convert silently if swapped.
std::string repeat(char c, std::size_t n) { return std::string(n, c); }

// Every byte of b outside [from, from + count) is zero.
void expect_zero_outside(const unsigned char* b, std::size_t size,
                         std::initializer_list<std::pair<std::size_t, std::size_t>> kept) {
    // Each pair in kept is a start and a length, so {4, 2} excuses bytes 4 and 5. Kept bytes are
    // skipped, not checked, so a caller that cares about their values asserts them itself.
    for (std::size_t i = 0; i < size; ++i) {
        bool inside = false;
        for (auto [from, count] : kept) inside = inside || (i >= from && i < from + count);
        if (!inside) {
            EXPECT_EQ(b[i], 0) << "byte " << i;
        }
    }
}

TEST(NodeNumberText, ThreeDigitsWithLeadingZeros) {
    // The cases sit on both sides of each change in digit count, 9 to 10 and 99 to 100, and end at
    // 255, the largest number a one-byte node can hold.
    struct { std::uint8_t node; const char* text; } cases[] = {
        {1, "001"}, {7, "007"}, {9, "009"}, {10, "010"}, {45, "045"},
        {99, "099"}, {100, "100"}, {123, "123"}, {255, "255"},
    };
    for (auto c : cases) EXPECT_EQ(node_number_text_of(c.node).str(), c.text);
}

TEST(WorkFiles, NamesAreWorkPathPlusUpperCaseName) {
    // The expected names contain just the slash that ends work_path, so the path must be set with
    // it. work_path is program-wide and keeps this value after the test.
    work_path = Text("/srv/tav/");
    EXPECT_EQ(work_file(node_records_name), "/srv/tav/NODEIDX.TAV");
    EXPECT_EQ(work_file(in_use_table_name), "/srv/tav/NODEIDX2.TAV");
    EXPECT_EQ(work_file(change_flags_name), "/srv/tav/CHGIDX.TAV");
    EXPECT_EQ(node_file("MIDX", 7), "/srv/tav/MIDX007.TAV");
    EXPECT_EQ(node_file("NODE", 7), "/srv/tav/NODE007.TAV");
    EXPECT_EQ(node_file("NODE", 100), "/srv/tav/NODE100.TAV");
    EXPECT_EQ(node_file("NODE", 255), "/srv/tav/NODE255.TAV");
}

TEST(CField, StoresUpToCapacityThenOneNul) {
    // A 31-byte field has room for 30 characters and the NUL, so lengths 31 and 40 both store 30
    // and put the NUL at index 30. Length 0 writes the NUL at index 0.
    struct { std::size_t length; std::size_t stored; } cases[] = {
        {0, 0}, {1, 1}, {29, 29}, {30, 30}, {31, 30}, {40, 30},
    };
    for (auto c : cases) {
        std::array<char, 31> field{};
        field.fill('\x7F');  // shows which bytes are written
        text_to_c_field(Text(repeat('x', c.length)), field);
        for (std::size_t i = 0; i < c.stored; ++i) EXPECT_EQ(field[i], 'x') << c.length;
        EXPECT_EQ(field[c.stored], '\0') << c.length;
        // The bytes after the NUL are left as they were.
        for (std::size_t i = c.stored + 1; i < field.size(); ++i) EXPECT_EQ(field[i], '\x7F');
    }
}

TEST(CField, ReadsUpToFirstNulOrFieldEnd) {
    std::array<char, 31> field{};
    // The NUL at index 3 has more characters behind it, so a reader that went by the size of the
    // field would return more than abc.
    std::memcpy(field.data(), "abc\0def", 7);
    EXPECT_EQ(c_field_to_text(field).str(), "abc");

    // No NUL at all: the text stops at the field's end.
    field.fill('z');
    EXPECT_EQ(c_field_to_text(field).str(), repeat('z', 31));

    // A 256-byte field without NUL gives the 255-character maximum.
    std::array<char, 256> text_field;
    text_field.fill('q');
    EXPECT_EQ(c_field_to_text(text_field).str(), repeat('q', 255));

    // Bytes above 127 (CP437) pass unchanged.
    std::array<char, 26> high{};
    // These values are negative where char is signed, so a reader that stopped at anything not
    // above zero would lose them. The zeroed byte at index 2 ends the text.
    high[0] = '\x84';
    high[1] = '\xFE';
    EXPECT_EQ(c_field_to_text(high).str(), "\x84\xFE");
}

// Builds the record the encoding tests share. reserved_word is not set here, and the zero checks
// on bytes 6 and 7 rely on its default.
message_record written_record(const std::string& name, const std::string& text) {
    message_record r;
    r.msg_type = msg_relayed_line;
    r.from_node = 4;  // node 5
    r.to_node = -1;
    r.trailing_word = 0xFFFF;
    text_to_c_field(Text(name), r.name);
    text_to_c_field(Text(text), r.text);
    return r;
}

TEST(MessageRecord, LayoutByteForByte) {
    message_record_bytes b = encode_message_record(written_record("Bob", "hi"));
    // Four 16-bit words, a 31-byte name, a 256-byte text and the trailing word make 8 + 31 + 256 +
    // 2 = 297. A wrong size ends the test before the indexing below.
    ASSERT_EQ(b.size(), 297u);
    // Words are stored low byte first, so 23 gives the bytes 23 and 0.
    EXPECT_EQ(b[0], 23);  EXPECT_EQ(b[1], 0);       // msg_type
    EXPECT_EQ(b[2], 4);   EXPECT_EQ(b[3], 0);       // from_node
    EXPECT_EQ(b[4], 0xFF); EXPECT_EQ(b[5], 0xFF);   // to_node -1: everyone
    EXPECT_EQ(b[8], 'B'); EXPECT_EQ(b[9], 'o'); EXPECT_EQ(b[10], 'b'); EXPECT_EQ(b[11], 0);
    EXPECT_EQ(b[39], 'h'); EXPECT_EQ(b[40], 'i'); EXPECT_EQ(b[41], 0);
    EXPECT_EQ(b[295], 0xFF); EXPECT_EQ(b[296], 0xFF);  // trailing_word
    expect_zero_outside(b.data(), b.size(), {{0, 1}, {2, 1}, {4, 2}, {8, 3}, {39, 2}, {295, 2}});
}

TEST(MessageRecord, FullFieldsAndCutNames) {
    // 30 characters fill bytes 8-37, byte 38 is NUL; a 31st is dropped.
    // 255 characters of text fill bytes 39-293 and byte 294 is NUL.
    for (std::size_t name_length : {30u, 31u}) {
        message_record_bytes b =
            encode_message_record(written_record(repeat('n', name_length), repeat('t', 255)));
        // ASSERT ends the test at the first wrong byte instead of reporting one failure for each
        // byte of the field.
        for (std::size_t i = 8; i <= 37; ++i) ASSERT_EQ(b[i], 'n') << i;
        EXPECT_EQ(b[38], 0);
        for (std::size_t i = 39; i <= 293; ++i) ASSERT_EQ(b[i], 't') << i;
        EXPECT_EQ(b[294], 0);
        EXPECT_EQ(b[295], 0xFF);
    }
}

TEST(MessageRecord, EmptyFieldsAreASingleNulThenZeros) {
    message_record_bytes b = encode_message_record(written_record("", ""));
    // Bytes 6 to 294 are all outside the kept ranges, so reserved_word and the whole of both
    // fields must be zero.
    expect_zero_outside(b.data(), b.size(), {{0, 1}, {2, 1}, {4, 2}, {295, 2}});
}

TEST(MessageRecord, DecodesWhatTavWrites) {
    message_record_bytes b{};
    b[0] = 7;                 // an action
    b[2] = 2;                 // from node 3
    b[4] = 0xFF; b[5] = 0xFF; // to everyone
    // The two bytes differ so that a swap shows: low byte 0x34 first reads as 0x1234.
    b[6] = 0x34; b[7] = 0x12;
    std::memcpy(&b[8], "Ann", 3);
    std::memcpy(&b[39], "waves", 5);
    b[295] = 0xFF; b[296] = 0xFF;
    message_record r = decode_message_record(b);
    EXPECT_EQ(r.msg_type, msg_action);
    EXPECT_EQ(r.from_node, 2);
    EXPECT_EQ(r.to_node, -1);
    EXPECT_EQ(r.reserved_word, 0x1234);
    EXPECT_EQ(c_field_to_text(r.name).str(), "Ann");
    EXPECT_EQ(c_field_to_text(r.text).str(), "waves");
    EXPECT_EQ(r.trailing_word, 0xFFFF);
    // Going back to bytes must restore all 297, so a non-zero field lost in either direction fails
    // here.
    EXPECT_EQ(encode_message_record(r), b);
}

TEST(NodeRecord, LayoutByteForByte) {
    node_record r;
    text_to_c_field(Text(repeat('h', 31)), r.handle);       // cut to 30
    text_to_c_field(Text("Wirebar"), r.program_tag);
    text_to_c_field(Text(repeat('s', 26)), r.status);       // cut to 25
    node_record_bytes b = encode_node_record(r);
    ASSERT_EQ(b.size(), 512u);
    for (std::size_t i = 0; i < 30; ++i) ASSERT_EQ(b[i], 'h');
    EXPECT_EQ(b[30], 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[31]), 7), "Wirebar");
    EXPECT_EQ(b[38], 0);
    // status takes 26 bytes: 25 characters in 74 to 98 and the NUL at 99, just before sex at byte
    // 100.
    for (std::size_t i = 74; i < 99; ++i) ASSERT_EQ(b[i], 's');
    EXPECT_EQ(b[99], 0);
    // Zero in every byte outside the characters of handle, program_tag, status.
    expect_zero_outside(b.data(), b.size(), {{0, 30}, {31, 7}, {74, 25}});
}

TEST(NodeRecord, DecodesHandleAndSex) {
    node_record_bytes b{};
    std::memcpy(&b[0], "Carol", 5);
    b[100] = 1;  // female
    // This is the last byte of the record and matches no field checked here. The round trip below
    // still expects it back, so decoding must keep it.
    b[511] = 0xAB;
    node_record r = decode_node_record(b);
    EXPECT_EQ(c_field_to_text(r.handle).str(), "Carol");
    EXPECT_EQ(r.sex, 1);
    EXPECT_EQ(encode_node_record(r), b);
}

}  // namespace
