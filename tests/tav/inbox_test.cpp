#include "tav/inbox.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "tav/post.h"
#include "tav_fixture.h"

namespace {

std::vector<std::string> delivered;
// Rendering reads the record being delivered from current_message_record,
// so every delivery checks that it is there.
void note_delivery(const message_record& r) {
    EXPECT_EQ(c_field_to_text(current_message_record.text), c_field_to_text(r.text));
    delivered.push_back(c_field_to_text(r.text).str());
}

class InboxTest : public tav_fixture {
protected:
    void SetUp() override {
        tav_fixture::SetUp();
        delivered.clear();
        make_teleconference(3);
        set_own_node(2);
    }

    // Message file of the own node with one record per text.
    void write_records(std::initializer_list<const char*> texts) {
        std::string all;
        for (const char* t : texts) all += record_bytes(make_message(1, 0, 1, "Bob", t));
        write(messages_of(2), all);
    }
};

TEST_F(InboxTest, HasNewMessagesOnlyForAFlagOfExactly1) {
    for (int flag : {0, 1, 2}) {
        set_byte(change_flags_name, 2, flag);
        EXPECT_EQ(has_new_messages(), flag == 1) << flag;
        EXPECT_EQ(byte_of(change_flags_name, 2), flag);
    }
}

TEST_F(InboxTest, TheWalkDeliversSlotsMarked1AndClearsWhatItPassed) {
    struct {
        std::string slots;
        std::vector<std::string> delivered;
    } cases[] = {
        {bytes({0, 1, 0}), {"r1"}},
        {bytes({2, 1, 2}), {"r1"}},  // 2 is cleared, read, not delivered
        {bytes({1, 1, 1}), {"r0", "r1", "r2"}},
        {bytes({0, 0, 0}), {}},
    };
    for (auto& c : cases) {
        write(slots_of(2), c.slots);
        write_records({"r0", "r1", "r2"});
        std::string records = read(messages_of(2));
        set_byte(change_flags_name, 2, 1);
        delivered.clear();
        fetch_messages_of(2, note_delivery);
        EXPECT_EQ(read(messages_of(2)), records);
        EXPECT_EQ(delivered, c.delivered) << testing::PrintToString(c.slots);
        EXPECT_EQ(read(slots_of(2)), bytes({0, 0, 0}));
        EXPECT_EQ(read(change_flags_name), bytes({0, 0, 0}));
    }
}

TEST_F(InboxTest, ALongTableIsDeliveredWholeAndInOrder) {
    // Far more slots than one hold of the slot lock reads, every third free.
    std::string slots;
    std::string records;
    std::vector<std::string> expected;
    for (int k = 0; k < 200; ++k) {
        std::string text = "r" + std::to_string(k);
        slots += k % 3 == 2 ? '\0' : '\1';
        records += record_bytes(make_message(1, 0, 1, "Bob", text.c_str()));
        if (k % 3 != 2) expected.push_back(text);
    }
    write(slots_of(2), slots);
    write(messages_of(2), records);
    set_byte(change_flags_name, 2, 1);
    fetch_messages_of(2, note_delivery);
    EXPECT_EQ(delivered, expected);
    EXPECT_EQ(read(slots_of(2)), std::string(200, '\0'));
    EXPECT_EQ(byte_of(change_flags_name, 2), 0);
}

TEST_F(InboxTest, ASlotReadAsFreeIsNotWritten) {
    // Writing 0 over a free slot could wipe out a slot a poster took between
    // the read and the write.  The table's modification time shows whether
    // the walk wrote to it at all.
    write(slots_of(2), bytes({0, 0, 0}));
    write_records({"r0", "r1", "r2"});
    struct timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path(slots_of(2)).c_str(), old_times, 0), 0);
    fetch_messages_of(2, note_delivery);
    struct stat st {};
    ASSERT_EQ(stat(path(slots_of(2)).c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
    EXPECT_TRUE(delivered.empty());
}

TEST_F(InboxTest, AnEmptySlotTableClearsALeftoverFlag) {
    set_byte(change_flags_name, 2, 1);
    fetch_messages_of(2, note_delivery);
    EXPECT_TRUE(delivered.empty());
    EXPECT_EQ(read(slots_of(2)), "");
    EXPECT_EQ(byte_of(change_flags_name, 2), 0);
}

TEST_F(InboxTest, RecordsComeInSlotOrderNotPostingOrder) {
    write(slots_of(2), bytes({1, 0, 1}));
    write_records({"old", "", "reused later"});
    // Slot 1 is free, so the next post goes there.
    post_message(2, make_message(1, 0, 1, "Bob", "posted last"));
    fetch_messages_of(2, note_delivery);
    EXPECT_EQ(delivered, (std::vector<std::string>{"old", "posted last", "reused later"}));
}

TEST_F(InboxTest, ASlotAppendedDuringTheWalkIsFetchedInTheSameWalk) {
    write(slots_of(2), bytes({1}));
    write_records({"first"});
    static bool posted;
    posted = false;
    fetch_messages_of(2, [](const message_record& r) {
        note_delivery(r);
        if (!posted) {
            posted = true;
            post_message(2, make_message(1, 0, 1, "Bob", "during the walk"));
        }
    });
    // The post read slot 0, already cleared, at the table's end: the end test
    // comes first, so it appended slot 1 ahead of the walk.
    EXPECT_EQ(delivered, (std::vector<std::string>{"first", "during the walk"}));
    EXPECT_EQ(read(slots_of(2)), bytes({0, 0}));
}

std::chrono::steady_clock::time_point last_delivery;
void note_delivery_time(const message_record& r) {
    note_delivery(r);
    last_delivery = std::chrono::steady_clock::now();
}

TEST_F(InboxTest, RecordsNeverWrittenCostAWalkOneBoundedWait) {
    // Marked slots whose posters died before they wrote their records, or a
    // message file cut short: one wait for the whole walk, after the records
    // already read have been handed on; a free slot's missing record is not
    // waited for at all.
    struct {
        std::string slots;
        std::vector<const char*> records;
        std::vector<std::string> delivered;
    } cases[] = {
        {bytes({1, 1, 0}), {"kept"}, {"kept"}},
        {std::string(40, '\1'), {}, {}},
        {bytes({1, 1, 1}) + std::string(40, '\1'), {"r0", "r1", "r2"}, {"r0", "r1", "r2"}},
    };
    for (auto& c : cases) {
        write(slots_of(2), c.slots);
        std::string all;
        for (const char* t : c.records) all += record_bytes(make_message(1, 0, 1, "Bob", t));
        write(messages_of(2), all);
        set_byte(change_flags_name, 2, 1);
        delivered.clear();
        auto start = std::chrono::steady_clock::now();
        last_delivery = start;
        std::size_t lost = fetch_messages_of(2, note_delivery_time);
        auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(delivered, c.delivered) << c.slots.size();
        EXPECT_EQ(lost, static_cast<std::size_t>(std::count(c.slots.begin(), c.slots.end(), '\1')) -
                            c.delivered.size())
            << "every marked slot without its record is counted lost";
        EXPECT_EQ(read(slots_of(2)), std::string(c.slots.size(), '\0'));
        EXPECT_EQ(byte_of(change_flags_name, 2), 0);
        EXPECT_GE(waited, std::chrono::milliseconds(unwritten_record_wait_ms));
        EXPECT_LT(waited, std::chrono::milliseconds(2 * unwritten_record_wait_ms)) << c.slots.size();
        EXPECT_LT(last_delivery - start, std::chrono::milliseconds(unwritten_record_wait_ms / 2))
            << "the records read were handed on before the wait";
        // The message file is never written by the walk.
        EXPECT_EQ(read(messages_of(2)), all);
    }
}

TEST_F(InboxTest, ARecordWrittenWhileTheWalkWaitsIsDelivered) {
    write(slots_of(2), bytes({1}));
    write(messages_of(2), record_bytes(make_message(1, 0, 1, "Bob", "late")).substr(0, 100));
    pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        usleep(200 * 1000);
        write(messages_of(2), record_bytes(make_message(1, 0, 1, "Bob", "late")));
        _exit(0);
    }
    fetch_messages_of(2, note_delivery);
    int status = 0;
    waitpid(writer, &status, 0);
    EXPECT_EQ(delivered, std::vector<std::string>{"late"});
}

}  // namespace

namespace {

// Posts one message to the own node the first time it is called: a poster
// that takes the slot the walk has just cleared and sets the change flag
// before the walk ends.
bool posted_behind_the_walk = false;
void post_behind_the_walk(const message_record& r) {
    note_delivery(r);
    if (posted_behind_the_walk) return;
    posted_behind_the_walk = true;
    post_message(2, make_message(1, 0, 1, "Bob", "late"));
}

TEST_F(InboxTest, AMessagePostedBehindTheWalkIsFetchedInTheSameWalk) {
    posted_behind_the_walk = false;
    write(slots_of(2), bytes({1, 1}));
    write_records({"r0", "r1"});
    set_byte(change_flags_name, 2, 1);
    fetch_messages_of(2, post_behind_the_walk);
    // "late" took slot 0, which the walk had cleared: it comes after the
    // slots that were marked before it, in the same walk.
    EXPECT_EQ(delivered, (std::vector<std::string>{"r0", "r1", "late"}));
    EXPECT_EQ(read(slots_of(2)), bytes({0, 0}));
    EXPECT_FALSE(has_new_messages());
}

// A caller who talks faster than the line takes the lines: while the walk
// hands records on, new ones fill the slots it cleared behind it and, once
// those are full, are appended ahead of it.  They are still fetched in the
// order they were posted, all in one walk.
std::vector<std::string> burst_posted;
void post_two_while_delivering(const message_record& r) {
    note_delivery(r);
    for (int k = 0; k < 2 && burst_posted.size() < 300; ++k) {
        burst_posted.push_back("p" + std::to_string(burst_posted.size()));
        post_message(2, make_message(1, 0, 1, "Bob", burst_posted.back()));
    }
}

TEST_F(InboxTest, ABurstPostedDuringTheWalkIsFetchedInTheOrderPosted) {
    std::string slots(100, '\1');
    std::string records;
    std::vector<std::string> expected;
    for (int k = 0; k < 100; ++k) {
        expected.push_back("m" + std::to_string(k));
        records += record_bytes(make_message(1, 0, 1, "Bob", expected.back()));
    }
    write(slots_of(2), slots);
    write(messages_of(2), records);
    set_byte(change_flags_name, 2, 1);
    burst_posted.clear();
    fetch_messages_of(2, post_two_while_delivering);
    expected.insert(expected.end(), burst_posted.begin(), burst_posted.end());
    ASSERT_EQ(burst_posted.size(), 300u);
    EXPECT_EQ(delivered, expected);
    EXPECT_EQ(read(slots_of(2)).find('\1'), std::string::npos);
    EXPECT_FALSE(has_new_messages());
}

// A walk taken a few records at a time, as the link takes it: records left
// for the next fetch keep their order, also when a poster passed over the
// table's last byte (which the walk had just freed) and took it only after
// appending a slot behind it.
TEST_F(InboxTest, AWalkInSharesKeepsThePostingOrder) {
    auto post = [](const char* text) { post_message(2, make_message(1, 0, 1, "Bob", text)); };
    inbox_walk walk;
    for (const char* t : {"a", "b", "c"}) post(t);
    EXPECT_TRUE(fetch_some_messages_of(walk, 2, note_delivery, 2));
    EXPECT_TRUE(has_new_messages());  // the rest is flagged for the next fetch
    EXPECT_FALSE(fetch_some_messages_of(walk, 2, note_delivery, 2));
    // Slots 0 to 2 are free now, 2 the last byte: d and e take 0 and 1, f is
    // appended at 3, and only then g takes 2.
    for (const char* t : {"d", "e", "f", "g"}) post(t);
    EXPECT_EQ(read(slots_of(2)), bytes({1, 1, 1, 1}));
    while (fetch_some_messages_of(walk, 2, note_delivery, 1)) {
    }
    EXPECT_EQ(delivered, (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g"}));
    EXPECT_FALSE(has_new_messages());
}

}  // namespace
