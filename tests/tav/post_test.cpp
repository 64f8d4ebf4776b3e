/*
 * Checks which slot a posted record takes and which nodes a broadcast reaches, by comparing the
 * files byte for byte. A post marks a slot in the receiver's slot table, writes the record at the
 * same index in its message file and sets its change flag to 1. A broadcast fills
 * current_message_record and posts that record to the other nodes whose in-use byte is 1. The
 * tests build fresh files with make_teleconference, so what they find afterwards comes from their
 * own setup and the posts.
 */
#include "tav/post.h"

#include <gtest/gtest.h>

#include "platform/run_time_error.h"
#include "tav_fixture.h"

namespace {

class PostTest : public tav_fixture {};

// At each slot the search asks first whether it was the table's last and only then whether it is
// free. A free last slot is therefore never reused: {1, 0} grows to {1, 0, 1}, while {0, 1} reuses
// slot 0.
TEST_F(PostTest, TheSlotSearchTakesTheFirstFreeSlotTheEndTestFirst) {
    struct {
        std::string before;
        std::size_t slot;
        std::string after;
    } rows[] = {
        {"", 0, bytes({1})},
        {bytes({1, 0, 1}), 1, bytes({1, 1, 1})},
        {bytes({0, 1}), 0, bytes({1, 1})},
        {bytes({1, 1}), 2, bytes({1, 1, 1})},
        {bytes({1, 0}), 2, bytes({1, 0, 1})},  // the last 0 is passed over
        {bytes({0}), 1, bytes({0, 1})},
        {bytes({2, 0, 1}), 1, bytes({2, 1, 1})},  // 2 is not free
    };
    message_record r = make_message(1, 2, 2, "Bob", "hi");
    for (auto& row : rows) {
        make_teleconference(3);
        write(slots_of(3), row.before);
        // Old records in every slot, to show which one is overwritten.
        std::string old_records;
        // Slot 0 is filled with 'a', slot 1 with 'b' and so on, so a record written to the wrong
        // slot is seen.
        for (std::size_t k = 0; k < row.after.size(); ++k)
            old_records += std::string(message_record_size, static_cast<char>('a' + k));
        write(messages_of(3), old_records.substr(0, row.before.size() * message_record_size));

        post_message(3, r);

        EXPECT_EQ(read(slots_of(3)), row.after) << "slot table " << testing::PrintToString(row.before);
        std::string expected = old_records.substr(0, row.before.size() * message_record_size);
        // Only an appended slot lies past the old records: {1, 1} has two, slot 2 needs three, so
        // the expected file grows by one before the new record is laid over it.
        if (expected.size() < (row.slot + 1) * message_record_size)
            expected.resize((row.slot + 1) * message_record_size, '\0');
        expected.replace(row.slot * message_record_size, message_record_size, record_bytes(r));
        EXPECT_EQ(read(messages_of(3)), expected) << "slot " << row.slot;
        EXPECT_EQ(read(change_flags_name), bytes({0, 0, 1}));
    }
}

TEST_F(PostTest, TwoPostsWithoutAFetchUseSlots0And1AndSetTheFlag) {
    make_teleconference(2);
    // The flag starts at 2 to show that a post overwrites whatever is there; has_new_messages
    // accepts nothing but 1.
    set_byte(change_flags_name, 2, 2);
    message_record first = make_message(1, 0, -1, "Bob", "one");
    message_record second = make_message(7, 0, -1, "Bob", "waves.");
    post_message(2, first);
    post_message(2, second);
    EXPECT_EQ(read(slots_of(2)), bytes({1, 1}));
    EXPECT_EQ(read(messages_of(2)), record_bytes(first) + record_bytes(second));
    EXPECT_EQ(read(change_flags_name), bytes({0, 1}));
}

TEST_F(PostTest, AMissingSlotTableIsRunTimeError2) {
    make_teleconference(2);
    // A post does not create the slot table; that is left to the claim of the node.
    std::filesystem::remove(path(slots_of(2)));
    try {
        post_message(2, make_message(1, 0, -1, "Bob", "hi"));
        ADD_FAILURE() << "post_message returned";
    } catch (const run_time_error& e) {
        EXPECT_EQ(e.code, 2);
    }
}

TEST_F(PostTest, BroadcastReachesEveryOtherNodeWhoseByteIs1) {
    make_teleconference(5);
    set_own_node(2);
    write(in_use_table_name, bytes({1, 1, 2, 0, 1}));  // own byte 1, node 3 is 2
    broadcast_message(23, "Bayside BBS", "hello");

    message_record expected = make_message(23, 1, -1, "Bayside BBS", "hello");
    for (unsigned node : {1u, 5u}) {
        EXPECT_EQ(read(slots_of(node)), bytes({1}));
        EXPECT_EQ(read(messages_of(node)), record_bytes(expected));
    }
    for (unsigned node : {2u, 3u, 4u}) {
        EXPECT_EQ(read(slots_of(node)), "");
        EXPECT_EQ(read(messages_of(node)), "");
    }
    EXPECT_EQ(read(change_flags_name), bytes({1, 0, 0, 0, 1}));
    // The broadcast leaves its record in the shared current_message_record, with own node 2 as
    // sender 1.
    EXPECT_EQ(record_bytes(current_message_record), record_bytes(expected));
}

TEST_F(PostTest, BroadcastStopsAtTheEndOfAShortInUseTable) {
    // Files for five nodes, but the in-use table lists three: nodes 4 and 5
    // are not looked at, and the broadcast returns instead of waiting.
    make_teleconference(5);
    write(in_use_table_name, bytes({1, 0, 1}));
    broadcast_message(1, "Bob", "hi");
    // Node 3 has the last byte of the table and is still reached, unlike a free last slot in the
    // slot search.
    EXPECT_EQ(read(slots_of(3)), bytes({1}));
    EXPECT_EQ(read(slots_of(4)), "");
    EXPECT_EQ(read(slots_of(5)), "");
}

TEST_F(PostTest, BroadcastWithOnlyTheOwnNodeInUseWritesNothing) {
    make_teleconference(3);
    set_byte(in_use_table_name, 1, 1);
    // The snapshot is taken after the in-use byte is set, so that change does not count.
    auto before = snapshot();
    broadcast_message(2, "Wirebar v1.00b", "");
    EXPECT_EQ(snapshot(), before);
}

TEST_F(PostTest, BroadcastCutsTheNameTo30AndKeepsA255CharacterText) {
    make_teleconference(2);
    set_byte(in_use_table_name, 2, 1);
    std::string text(255, 't');
    broadcast_message(23, Text(std::string(35, 'n')), Text(text));
    std::string record = read(messages_of(2));
    // This has to stop the test, since substr throws when its start lies past the end of a short
    // record.
    ASSERT_EQ(record.size(), message_record_size);
    // The name field is bytes 8 to 38: 30 characters and a zero. The text follows from 39 to 294,
    // 255 characters and a zero, so it is stored uncut.
    EXPECT_EQ(record.substr(8, 31), std::string(30, 'n') + '\0');
    EXPECT_EQ(record.substr(39, 256), text + '\0');
    EXPECT_EQ(record.substr(295, 2), bytes({0xFF, 0xFF}));
    // Numbers are 16 bits with the low byte first: type 23 is 23, 0, and the receiver -1 is 0xFF,
    // 0xFF at bytes 4 and 5.
    EXPECT_EQ(record.substr(0, 8), bytes({23, 0, 0, 0, 0xFF, 0xFF, 0, 0}));
}

}  // namespace
