#include "tav/node_claim.h"

#include <gtest/gtest.h>

#include "app/run_time_error.h"
#include "serial/memory_line.h"
#include "tav_fixture.h"

namespace {

class node_claim_test : public work_directory_test {};

// The node record exactly as the link writes it: zeros but for the texts.
std::string expected_node_record(const std::string& handle) {
    std::string r(node_record_size, '\0');
    r.replace(0, handle.size(), handle);
    r.replace(31, 7, "Wirebar");
    r.replace(74, std::string(node_status_word).size(), node_status_word);
    return r;
}

// Runs log_on, which must end the program with exit code 0; returns what it
// printed.
std::string log_on_ending_with_code_0() {
    testing::internal::CaptureStdout();
    try {
        log_on();
        ADD_FAILURE() << "log_on returned";
    } catch (const program_exit& e) {
        EXPECT_EQ(e.code, 0);
    }
    return testing::internal::GetCapturedStdout();
}

std::string node_record_in(const std::string& file, unsigned node) {
    return file.substr((node - 1) * node_record_size, node_record_size);
}

TEST_F(node_claim_test, choose_node_takes_the_first_zero_byte) {
    struct {
        std::string in_use;
        int node;
    } cases[] = {
        {bytes({1, 1, 0, 1}), 3},
        {bytes({2, 0}), 2},  // any non-zero byte is taken
        {bytes({0}), 1},
        {std::string(254, '\1') + bytes({0}), 255},
    };
    for (auto& c : cases) {
        write(in_use_table_name, c.in_use);
        EXPECT_EQ(choose_node(), c.node);
        EXPECT_EQ(read(in_use_table_name), c.in_use);
    }
}

TEST_F(node_claim_test, a_forced_node_is_returned_even_when_in_use) {
    make_teleconference(3);
    write(in_use_table_name, bytes({1, 1, 1}));
    forced_node = 2;
    EXPECT_EQ(choose_node(), 2);
}

TEST_F(node_claim_test, a_node_past_the_tables_is_neither_claimed_nor_released) {
    // TAV sizes its tables; a forced or released node beyond them must not
    // make Wirebar grow them.
    make_teleconference(3);
    std::string before = snapshot();
    forced_node = 4;
    std::string out = log_on_ending_with_code_0();
    forced_node = 0;
    testing::internal::CaptureStdout();
    release_node(9);
    out += testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Node 4 is not in this teleconference"), std::string::npos) << out;
    EXPECT_NE(out.find("Node 9 is not in NODEIDX2.TAV, which lists 3 nodes"), std::string::npos)
        << out;
    EXPECT_EQ(snapshot(), before);
}

TEST_F(node_claim_test, a_full_table_ends_the_program_with_code_0_writing_nothing) {
    // A table that ends before a free byte, and a free byte past node 255,
    // both mean no free node; the scan neither waits nor reads past 255.
    for (const std::string& in_use :
         {std::string(), bytes({1, 2, 1}), std::string(255, '\1') + bytes({0, 0})}) {
        make_teleconference(3);
        write(in_use_table_name, in_use);
        std::string before = snapshot();
        std::string out = log_on_ending_with_code_0();
        EXPECT_NE(out.find("No free TAV node"), std::string::npos) << out;
        EXPECT_EQ(out.find("Logging onto"), std::string::npos);
        EXPECT_EQ(snapshot(), before);
    }
}

TEST_F(node_claim_test, claim_empties_the_files_marks_the_node_and_writes_its_record) {
    make_teleconference(5);
    write(slots_of(4), bytes({1, 1}));
    write(messages_of(4), std::string(2 * message_record_size, 'x'));
    set_byte(change_flags_name, 4, 1);
    std::string records = read(node_records_name);
    records.replace(3 * node_record_size, node_record_size, std::string(node_record_size, '\xAA'));
    write(node_records_name, records);
    set_own_node(4);

    claim_node();

    EXPECT_EQ(read(slots_of(4)), "");
    EXPECT_EQ(read(messages_of(4)), "");
    EXPECT_EQ(read(in_use_table_name), bytes({0, 0, 0, 1, 0}));
    EXPECT_EQ(read(change_flags_name), bytes({0, 0, 0, 1, 0}));  // untouched
    records.replace(3 * node_record_size, node_record_size, expected_node_record("Wirebar v1.00b"));
    EXPECT_EQ(read(node_records_name), records);
}

TEST_F(node_claim_test, claim_creates_missing_own_files) {
    make_teleconference(2);
    std::filesystem::remove(path(slots_of(2)));
    std::filesystem::remove(path(messages_of(2)));
    set_own_node(2);
    claim_node();
    EXPECT_TRUE(exists(slots_of(2)));
    EXPECT_TRUE(exists(messages_of(2)));
}

TEST_F(node_claim_test, refresh_writes_the_link_name_and_announces_the_link) {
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
    EXPECT_EQ(read(messages_of(2)), "");

    link_name = "";
    refresh_node_record();
    EXPECT_EQ(node_record_in(read(node_records_name), 2), expected_node_record(""));
}

TEST_F(node_claim_test, a_31_character_link_name_keeps_30_in_the_handle) {
    make_teleconference(1);
    link_name = Text(std::string(31, 'L'));
    claim_node();
    refresh_node_record();
    EXPECT_EQ(node_record_in(read(node_records_name), 1), expected_node_record(std::string(30, 'L')));
}

TEST_F(node_claim_test, release_changes_only_the_in_use_byte) {
    make_teleconference(3);
    set_own_node(2);
    claim_node();
    refresh_node_record();
    std::string before = snapshot();
    release_node(2);
    EXPECT_EQ(read(in_use_table_name), bytes({0, 0, 0}));
    set_byte(in_use_table_name, 2, 1);
    EXPECT_EQ(snapshot(), before);
}

TEST_F(node_claim_test, log_on_claims_prints_the_node_and_announces_it) {
    make_teleconference(5);
    seat_caller(1, "Bob");
    seat_caller(2, "Ann", true);
    set_byte(in_use_table_name, 3, 2);  // taken, but not a caller who listens
    use_memory_line();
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
    EXPECT_EQ(read(messages_of(3)), "");
    EXPECT_EQ(read(messages_of(4)), "");
}

}  // namespace
