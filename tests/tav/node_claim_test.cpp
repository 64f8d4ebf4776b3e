/*
 * Checks the life of a node claim against files on disk: a free node is chosen from the in-use
 * table, its own files are emptied, its byte is marked and its record written, later the record is
 * refreshed with the link's name, and at the end the byte is cleared. Tests build a small
 * teleconference, run one of these steps and mostly compare whole files, so that a stray write to
 * a neighbour's bytes shows up too. Nodes count from 1, while table bytes, record positions and
 * from_node count from 0.
 */
#include "tav/node_claim.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "app/entry.h"
#include "platform/exit_codes.h"
#include "platform/run_time_error.h"
#include "line/memory_line.h"
#include "tav_fixture.h"

namespace {

class NodeClaimTest : public tav_fixture {};

// The node record exactly as the link writes it: zeros but for the texts.
std::string expected_node_record(const std::string& handle) {
    // The handle has bytes 0 to 30 and the fixed name starts at 31, so a handle of 30 characters
    // still leaves one zero behind it. Each replace swaps equal lengths, which keeps the record at
    // node_record_size.
    std::string r(node_record_size, '\0');
    r.replace(0, handle.size(), handle);
    r.replace(31, 7, "Wirebar");
    r.replace(74, std::string(node_status_word).size(), node_status_word);
    return r;
}

// Runs log_on, which must end the program with the exit code; returns what
// it printed.
std::string log_on_ending_with(int code) {
    // Under test the end of the program arrives as a thrown program_exit, so control comes back
    // here. The capture is closed on both paths, because gtest allows only one stdout capture at a
    // time.
    testing::internal::CaptureStdout();
    try {
        log_on();
        ADD_FAILURE() << "log_on returned";
    } catch (const program_exit& e) {
        EXPECT_EQ(e.code, code);
    }
    return testing::internal::GetCapturedStdout();
}

// Node 1 is at offset 0 and node 3 at 2 * node_record_size. Node 0 would wrap the unsigned
// subtraction to a huge offset, and substr would throw.
std::string node_record_in(const std::string& file, unsigned node) {
    return file.substr((node - 1) * node_record_size, node_record_size);
}

// In {1, 1, 0, 1} the first zero is at index 2, which is node 3; in the last case it is at index
// 254, the highest node there is. Reading the table back shows that choosing marks nothing: that
// is left to claim_node.
TEST_F(NodeClaimTest, ChooseNodeTakesTheFirstZeroByte) {
    struct {
        std::string in_use;
        int node;
    } cases[] = {
        {bytes({1, 1, 0, 1}), 3},
        {bytes({2, 0}), 2},  // any non-zero byte is taken
        {bytes({0}), 1},
        {std::string(254, '\1') + bytes({0}), 255},
    };
    make_teleconference(255);
    for (auto& c : cases) {
        write(in_use_table_name, c.in_use);
        EXPECT_EQ(choose_node().node, c.node);
        EXPECT_EQ(read(in_use_table_name), c.in_use);
    }
}

TEST_F(NodeClaimTest, AForcedNodeIsReturnedEvenWhenInUse) {
    make_teleconference(3);
    write(in_use_table_name, bytes({1, 1, 1}));
    forced_node = 2;
    EXPECT_EQ(choose_node().node, 2);
}

// With three nodes, 4 and 9 are both out of range but end differently: the forced node ends log_on
// with the command line code, while release_node returns its complaint as text and carries on.
TEST_F(NodeClaimTest, ANodePastTheTablesIsNeitherClaimedNorReleased) {
    // TAV sizes its tables; a forced or released node beyond them must not
    // make Wirebar grow them.
    make_teleconference(3);
    auto before = snapshot();
    forced_node = 4;
    std::string out = log_on_ending_with(exit_code::command_line);
    forced_node = 0;
    out += release_node(9);
    EXPECT_NE(out.find("Node 4 is not in this teleconference"), std::string::npos) << out;
    EXPECT_NE(out.find("Node 9 is not in NODEIDX2.TAV, which lists 3 nodes"), std::string::npos)
        << out;
    EXPECT_EQ(snapshot(), before);
}

TEST_F(NodeClaimTest, AFullTableEndsTheProgramWithCode4WritingNothing) {
    // A table that ends before a free byte, and a free byte past node 255,
    // both mean no free node; the scan neither waits nor reads past 255.
    for (const std::string& in_use :
         {std::string(), bytes({1, 2, 1}), std::string(255, '\1') + bytes({0, 0})}) {
        make_teleconference(3);
        write(in_use_table_name, in_use);
        auto before = snapshot();
        std::string out = log_on_ending_with(exit_code::no_free_node);
        EXPECT_NE(out.find("No free TAV node"), std::string::npos) << out;
        EXPECT_EQ(out.find("Logging onto"), std::string::npos);
        EXPECT_EQ(snapshot(), before);
    }
}

// Node 4 starts with marked slots, records and a raised change flag, as an earlier session could
// leave them. The claim leaves the flag at 1; a later walk over the emptied slot table clears it.
TEST_F(NodeClaimTest, ClaimEmptiesTheFilesMarksTheNodeAndWritesItsRecord) {
    make_teleconference(5);
    write(slots_of(4), bytes({1, 1}));
    write(messages_of(4), std::string(2 * message_record_size, 'x'));
    set_byte(change_flags_name, 4, 1);
    std::string records = read(node_records_name);
    // Filling the old record with 0xAA exposes any byte the claim fails to overwrite, including
    // those that must become zero.
    records.replace(3 * node_record_size, node_record_size, std::string(node_record_size, '\xAA'));
    write(node_records_name, records);
    set_own_node(4);

    claim_node();

    EXPECT_EQ(read(slots_of(4)), "");
    EXPECT_EQ(read(messages_of(4)), "");
    EXPECT_EQ(read(in_use_table_name), bytes({0, 0, 0, 1, 0}));
    EXPECT_EQ(read(change_flags_name), bytes({0, 0, 0, 1, 0}));  // untouched
    // The same copy gets the expected record in place, so the comparison covers the other four
    // nodes' records too.
    records.replace(3 * node_record_size, node_record_size, expected_node_record("Wirebar v1.00b"));
    EXPECT_EQ(read(node_records_name), records);
}

// After a fatal error the own node is freed by one attempt: only while this
// run has it marked, once, and a table that is gone is told, not waited for.
TEST_F(NodeClaimTest, AFatalEndFreesTheOwnNodeOnceWithoutWaiting) {
    make_teleconference(3);
    set_own_node(2);
    claim_node();  // what an earlier test claimed is forgotten
    fatal_release_outcome r = release_own_node_once();
    EXPECT_EQ(r.result, fatal_release::released);
    EXPECT_EQ(r.node, 2);
    EXPECT_EQ(read(in_use_table_name), bytes({0, 0, 0}));
    EXPECT_EQ(release_own_node_once().result, fatal_release::nothing_claimed);

    claim_node();
    release_node(2);  // an orderly release leaves nothing to free
    EXPECT_EQ(release_own_node_once().result, fatal_release::nothing_claimed);

    claim_node();
    // The claim is still held here, so the attempt is made and fails; the outcome carries the
    // error number and the table's path for the caller to report.
    std::filesystem::remove(path(in_use_table_name));
    r = release_own_node_once();
    EXPECT_EQ(r.result, fatal_release::failed);
    EXPECT_EQ(r.error, ENOENT);
    EXPECT_EQ(std::string(r.table), path(in_use_table_name));
}

TEST_F(NodeClaimTest, ClaimCreatesMissingOwnFiles) {
    make_teleconference(2);
    std::filesystem::remove(path(slots_of(2)));
    std::filesystem::remove(path(messages_of(2)));
    set_own_node(2);
    claim_node();
    EXPECT_TRUE(exists(slots_of(2)));
    EXPECT_TRUE(exists(messages_of(2)));
}

TEST_F(NodeClaimTest, RefreshWritesTheLinkNameAndAnnouncesTheLink) {
    make_teleconference(3);
    seat_caller(1, "Bob");
    seat_caller(3, "Ann", true);
    set_own_node(2);
    claim_node();

    refresh_node_record();

    std::string records = read(node_records_name);
    EXPECT_EQ(node_record_in(records, 2), expected_node_record("Bayside BBS"));
    for (unsigned node : {1u, 3u}) {
        message_record r = record_from(read(messages_of(node)), 0);
        EXPECT_EQ(r.msg_type, 22);
        EXPECT_EQ(r.from_node, 1);
        EXPECT_EQ(c_field_to_text(r.name), "Wirebar v1.00b");
        EXPECT_EQ(c_field_to_text(r.text), "Bayside BBS");
        EXPECT_EQ(byte_of(change_flags_name, node), 1);
    }
    // The own node is marked in use after the claim, yet gets no copy of its own announcement.
    EXPECT_EQ(read(messages_of(2)), "");

    // An empty name must wipe the old handle to zeros, not leave the tail of "Bayside BBS" behind.
    link_name = "";
    refresh_node_record();
    EXPECT_EQ(node_record_in(read(node_records_name), 2), expected_node_record(""));
}

// Thirty characters fill bytes 0 to 29 and byte 30 stays zero. A 31st would take that zero, and
// the handle would run on into the "Wirebar" at byte 31.
TEST_F(NodeClaimTest, A31CharacterLinkNameKeeps30InTheHandle) {
    make_teleconference(1);
    link_name = Text(std::string(31, 'L'));
    claim_node();
    refresh_node_record();
    EXPECT_EQ(node_record_in(read(node_records_name), 1), expected_node_record(std::string(30, 'L')));
}

TEST_F(NodeClaimTest, ReleaseChangesOnlyTheInUseByte) {
    make_teleconference(3);
    set_own_node(2);
    claim_node();
    refresh_node_record();
    auto before = snapshot();
    release_node(2);
    EXPECT_EQ(read(in_use_table_name), bytes({0, 0, 0}));
    // Putting the byte back by hand makes the snapshots comparable: if they match, that byte was
    // the release's only change.
    set_byte(in_use_table_name, 2, 1);
    EXPECT_EQ(snapshot(), before);
}

TEST_F(NodeClaimTest, LogOnClaimsPrintsTheNodeAndAnnouncesIt) {
    make_teleconference(5);
    seat_caller(1, "Bob");
    seat_caller(2, "Ann", true);
    set_byte(in_use_table_name, 3, 2);  // taken, but not a caller who listens
    use_memory_line(remote);
    com_port = 1;

    testing::internal::CaptureStdout();
    log_on();
    std::string out = testing::internal::GetCapturedStdout();

    EXPECT_NE(out.find("Logging onto TAV as node 4\n"), std::string::npos) << out;
    EXPECT_EQ(own_node, 4);
    EXPECT_EQ(own_node_text, "004");
    EXPECT_EQ(read(in_use_table_name), bytes({1, 1, 2, 1, 0}));
    for (unsigned node : {1u, 2u}) {
        message_record r = record_from(read(messages_of(node)), 0);
        EXPECT_EQ(r.msg_type, 2);
        EXPECT_EQ(r.from_node, 3);
        EXPECT_EQ(r.to_node, -1);
        EXPECT_EQ(c_field_to_text(r.name), "Wirebar v1.00b");
        EXPECT_EQ(c_field_to_text(r.text), "");
    }
    // A byte of 2 keeps node 3 from being chosen but does not make it a receiver; node 4 is left
    // out as the sender.
    EXPECT_EQ(read(messages_of(3)), "");
    EXPECT_EQ(read(messages_of(4)), "");
}

}  // namespace
