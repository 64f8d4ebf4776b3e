// The slot table read in blocks makes the choices the per-slot rules make:
// each case is run through the real post and fetch and set against the
// rules applied one byte at a time, as a poster or a fetch without blocks
// would apply them.  Tables reach past one 64 KiB block, so the block edges
// are crossed where the cases put their free and marked slots.
#include "tav/slot_table.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "platform/settings.h"
#include "tav/inbox.h"
#include "tav/post.h"
#include "tav/slot_lock.h"
#include "tav_fixture.h"

namespace {

constexpr std::size_t block = slot_block_size;

// The slot the per-slot search takes: read a byte, test for the end (and
// append there if it is reached), else stop at a free byte.
std::size_t slot_by_the_byte(const std::string& table) {
    for (std::size_t k = 0; k < table.size(); ++k) {
        if (k + 1 == table.size()) return table.size();
        if (table[k] == 0) return k;
    }
    return table.size();
}

// A table of n taken slots (1) with free ones (0) at the given slots.
std::string taken_but(std::size_t n, std::initializer_list<std::size_t> free_slots) {
    std::string table(n, '\1');
    for (std::size_t k : free_slots) table[k] = '\0';
    return table;
}

std::vector<std::string> fetched;
void note_fetch(const message_record& r) { fetched.push_back(c_field_to_text(r.text).str()); }

class SlotTableTest : public tav_fixture {
protected:
    void SetUp() override {
        tav_fixture::SetUp();
        make_teleconference(3);
        set_own_node(2);
        fetched.clear();
    }

    void TearDown() override {
        unread_limit = default_unread_limit;
        tav_fixture::TearDown();
    }

    // Writes the record "r<k>" at slot k of node's message file, which grows
    // to hold it (with zeros before it where nothing was written).
    void put_record(unsigned node, std::size_t k) {
        int fd = ::open(path(messages_of(node)).c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        std::string r = record_bytes(make_message(1, 0, 1, "Bob", "r" + std::to_string(k)));
        ASSERT_EQ(::pwrite(fd, r.data(), r.size(), static_cast<off_t>(k * message_record_size)),
                  static_cast<ssize_t>(r.size()));
        ::close(fd);
    }
};

TEST_F(SlotTableTest, APostTakesTheSlotThePerSlotSearchTakes) {
    const std::vector<std::string> tables = {
        "",                                    // empty: slot 0 appended
        bytes({0}),                            // the only free byte is the last
        bytes({0, 1}),                         // free slot first
        bytes({1, 1, 0}),                      // free slot at the end: appended
        bytes({2, 1, 1}),                      // none free
        taken_but(block, {}),                  // one whole block, none free
        taken_but(block, {block - 1}),         // free last byte of the table
        taken_but(block + 1, {block - 1}),     // free last byte of a block, one more after
        taken_but(block + 3, {block}),         // free first byte of the second block
        taken_but(3 * block + 5, {2 * block + 7, 3 * block + 1}),
        taken_but(2 * block, {2 * block - 1}),  // free last byte at a block's end
    };
    message_record r = make_message(1, 0, 1, "Bob", "posted");
    for (const std::string& table : tables) {
        write(slots_of(3), table);
        write(messages_of(3), "");
        std::size_t slot = slot_by_the_byte(table);
        post_message(3, r);
        std::string expected = table;
        if (slot == table.size()) expected += '\0';
        expected[slot] = '\1';
        std::string after = read(slots_of(3));
        EXPECT_TRUE(after == expected) << "table of " << table.size() << ": expected slot " << slot;
        std::string records = read(messages_of(3));
        ASSERT_EQ(records.size(), (slot + 1) * message_record_size) << table.size();
        EXPECT_EQ(records.substr(slot * message_record_size), record_bytes(r));
    }
}

// A node that holds unread_limit unread messages (slots marked 1; other
// taken slots do not count) gets no more bounded posts, and its files stay
// as they were.
TEST_F(SlotTableTest, ANodeHoldingTheUnreadLimitGetsNoPost) {
    struct {
        std::string table;
        std::uint32_t limit;
        bool posted;
    } cases[] = {
        {"", 1, true},
        {bytes({1}), 1, false},
        {bytes({1, 0, 2, 2}), 2, true},              // a 2 is taken, not unread
        {bytes({1, 0, 1, 2}), 2, false},
        {taken_but(block + 10, {3}), block + 10, true},   // one short, across a block
        {taken_but(block + 10, {}), block + 10, false},
    };
    message_record r = make_message(1, 0, 1, "Bob", "posted");
    for (const auto& c : cases) {
        write(slots_of(3), c.table);
        write(messages_of(3), "");
        unread_limit = c.limit;
        EXPECT_EQ(post_message(3, r, true), c.posted) << c.table.size() << " slots, limit " << c.limit;
        EXPECT_EQ(read(slots_of(3)) != c.table, c.posted) << c.table.size();
        EXPECT_EQ(read(messages_of(3)).empty(), !c.posted) << c.table.size();
    }
    // The link's own notices are not bounded.
    write(slots_of(3), bytes({1, 1}));
    unread_limit = 2;
    EXPECT_TRUE(post_message(3, r));
}

TEST_F(SlotTableTest, AFetchHandsOnTheSlotsMarked1InSlotOrderAndClearsEveryTakenOne) {
    struct {
        std::size_t size;
        std::vector<std::size_t> ones, twos;
    } cases[] = {
        {0, {}, {}},
        {3, {1}, {0, 2}},
        {block + 2, {0, block - 1, block, block + 1}, {7}},
        {3 * block, {5, 2 * block + 100}, {block, 3 * block - 1}},
        {200, {0, 1, 2, 63, 64, 65, 127, 128, 199}, {66}},
    };
    for (const auto& c : cases) {
        std::string table(c.size, '\0');
        std::vector<std::string> expected;
        write(messages_of(2), "");
        for (std::size_t k : c.twos) {
            table[k] = '\2';
            put_record(2, k);
        }
        for (std::size_t k : c.ones) {
            table[k] = '\1';
            put_record(2, k);
        }
        for (std::size_t k = 0; k < c.size; ++k)
            if (table[k] == '\1') expected.push_back("r" + std::to_string(k));
        write(slots_of(2), table);
        std::string records = read(messages_of(2));
        set_byte(change_flags_name, 2, 1);
        fetched.clear();
        fetch_messages_of(2, note_fetch);
        EXPECT_EQ(fetched, expected) << c.size;
        EXPECT_TRUE(read(slots_of(2)) == std::string(c.size, '\0')) << c.size;
        EXPECT_EQ(read(messages_of(2)), records) << "the walk never writes the message file";
        EXPECT_EQ(byte_of(change_flags_name, 2), 0);
    }
}

// The table emptied under the walk (another program claimed the node): the
// walk ends where the table now ends and writes nothing past it.
std::string table_to_cut;
void empty_the_table_at_the_first_record(const message_record& r) {
    if (fetched.empty()) {
        ASSERT_EQ(::truncate(table_to_cut.c_str(), 0), 0);
    }
    note_fetch(r);
}

TEST_F(SlotTableTest, ATableCutShortUnderTheWalkEndsItThere) {
    write(slots_of(2), std::string(200, '\1'));
    write(messages_of(2), "");
    for (std::size_t k = 0; k < 200; ++k) put_record(2, k);
    set_byte(change_flags_name, 2, 1);
    table_to_cut = path(slots_of(2));
    fetch_messages_of(2, empty_the_table_at_the_first_record);
    // What one hold had read before the cut is handed on; nothing after.
    ASSERT_FALSE(fetched.empty());
    EXPECT_LT(fetched.size(), 200u);
    for (std::size_t k = 0; k < fetched.size(); ++k) EXPECT_EQ(fetched[k], "r" + std::to_string(k));
    EXPECT_EQ(read(slots_of(2)), "");
    EXPECT_EQ(byte_of(change_flags_name, 2), 0);
}

// While another Wirebar process holds the slot lock, neither a post nor a
// fetch touches the table; once it is given back, both go through.
TEST_F(SlotTableTest, PostAndFetchWaitForTheSlotLock) {
    for (bool posting : {true, false}) {
        write(slots_of(2), bytes({1, 0, 1}));
        write(messages_of(2), "");
        put_record(2, 0);
        put_record(2, 2);
        const std::string before = read(slots_of(2));
        int holder = ::open(path(slots_of(2)).c_str(), O_RDWR);
        ASSERT_GE(holder, 0);
        lock_slot_table(holder);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (posting) {
                post_message(2, make_message(1, 0, 1, "Bob", "r1"));
            } else {
                fetch_messages_of(2, note_fetch);
            }
            _exit(posting || fetched == std::vector<std::string>{"r0", "r2"} ? 0 : 1);
        }
        // The child has long opened the table and asked for the lock by the
        // time this wait ends; a table changed now would show it did not wait.
        usleep(300 * 1000);
        EXPECT_EQ(read(slots_of(2)), before) << (posting ? "post" : "fetch");
        unlock_slot_table(holder);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(read(slots_of(2)), posting ? bytes({1, 1, 1}) : bytes({0, 0, 0}));
        ::close(holder);
    }
}

}  // namespace
