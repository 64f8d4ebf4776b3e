// The teleconference stand-in, run as the program the demos and the
// end-to-end tests use.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <sstream>

#include "tav_fixture.h"

namespace {

// What one run gave back: status is the exit code, or -1 when the program could not be started or
// did not exit normally, and out holds standard output and standard error together.
struct run_result {
    int status;
    std::string out;
};

class TavsimTest : public tav_fixture {
protected:
    // The command goes through the shell, so a caller quotes an argument that holds spaces: 'hi
    // there' reaches the program as one word.
    run_result tavsim(const std::string& arguments) {
        std::string command =
            std::string(WIREBAR_BINARY_DIR) + "/tools/tavsim/tavsim " + arguments + " 2>&1";
        run_result r{-1, ""};
        FILE* p = popen(command.c_str(), "r");
        if (!p) return r;
        char buffer[4096];
        std::size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) r.out.append(buffer, n);
        int status = pclose(p);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return r;
    }
    // Runs a command that must succeed and returns its output.
    std::string ok(const std::string& arguments) {
        run_result r = tavsim(arguments);
        // A failed expectation does not stop the test; the arguments and the output go into the
        // failure message, so the step can be told from the others.
        EXPECT_EQ(r.status, 0) << arguments << "\n" << r.out;
        return r.out;
    }
};

TEST_F(TavsimTest, InitMakesTheFilesOfNNodes) {
    ok("init " + dir() + " --nodes 3");
    EXPECT_EQ(read(node_records_name), std::string(3 * node_record_size, '\0'));
    EXPECT_EQ(read(in_use_table_name), bytes({0, 0, 0}));
    EXPECT_EQ(read(change_flags_name), bytes({0, 0, 0}));
    EXPECT_TRUE(exists("MIDX003.TAV") && exists("NODE003.TAV"));
    EXPECT_FALSE(exists("MIDX004.TAV"));
    // Without --nodes the default of 16 applies, and the second init replaces the three-node
    // table, which is then 16 bytes long.
    ok("init " + dir());
    EXPECT_EQ(read(in_use_table_name).size(), 16u);
}

TEST_F(TavsimTest, CallersTalkAndWatchPrintsWhatArrives) {
    ok("init " + dir() + " --nodes 4");
    ok("join " + dir() + " 1 Bob");
    ok("join " + dir() + " 3 Ann --female");
    EXPECT_EQ(byte_of(in_use_table_name, 3), 1);
    // The third record starts at 2 * node_record_size; the 1 that --female stores is expected at
    // byte 100 of it, low byte first.
    EXPECT_EQ(read(node_records_name).substr(2 * node_record_size + 100, 2), bytes({1, 0}));
    ok("say " + dir() + " 1 'hi there'");
    ok("act " + dir() + " 3 waves.");
    ok("handle " + dir() + " 3 Annie");
    ok("direct " + dir() + " 3 1 psst");
    ok("leave " + dir() + " 3");
    EXPECT_EQ(byte_of(in_use_table_name, 3), 0);
    // Node 1 sees nothing of its own entry or talk. The type 14 record still carries the old name,
    // with the new handle as its text; the records posted after it are named Annie.
    EXPECT_EQ(ok("watch " + dir() + " 1 --once"),
              "type=2\tfrom=3\tname=Ann\ttext=\n"
              "type=7\tfrom=3\tname=Ann\ttext=waves.\n"
              "type=14\tfrom=3\tname=Ann\ttext=Annie\n"
              "type=6\tfrom=3\tname=Annie\ttext=*psst\n"
              "type=3\tfrom=3\tname=Annie\ttext=\n");
    // Fetching uses the messages up, so a second look finds none.
    EXPECT_EQ(ok("watch " + dir() + " 1 --once"), "");
}

TEST_F(TavsimTest, AScriptedChatReachesAListeningNode) {
    ok("init " + dir() + " --nodes 8");
    ok("join " + dir() + " 1 Listener");
    // At 200 lines a second the gap is 5000 microseconds, which gives 200 steps in one second; the
    // bound of 50 below is far under that.
    std::string summary = ok("chat " + dir() + " --callers 3 --rate 200 --duration 1");
    unsigned long lines = 0;
    ASSERT_EQ(std::sscanf(summary.c_str(), "chat: 3 callers said %lu lines", &lines), 1) << summary;
    EXPECT_GT(lines, 50u);
    std::istringstream arrived(ok("watch " + dir() + " 1 --once"));
    unsigned long joins = 0, talk = 0, leaves = 0;
    for (std::string line; std::getline(arrived, line);) {
        // The tab belongs to the prefix: without it "type=1" would also match type 14. A record of
        // another type fails the test.
        if (line.rfind("type=2\t", 0) == 0) ++joins;
        else if (line.rfind("type=1\t", 0) == 0 || line.rfind("type=7\t", 0) == 0) ++talk;
        else if (line.rfind("type=3\t", 0) == 0) ++leaves;
        else ADD_FAILURE() << line;
    }
    EXPECT_EQ(joins, 3u);
    // The summary's count must equal the says and actions that arrived, so one lost or doubled
    // message shows up here.
    EXPECT_EQ(talk, lines);
    EXPECT_EQ(leaves, 3u);
}

TEST_F(TavsimTest, BadArgumentsSayWhatIsWrong) {
    ok("init " + dir() + " --nodes 2");
    // Status 2 stands for a wrong command line and 1 for a work directory that cannot be used.
    // Node 3 is refused because init made only two nodes.
    struct {
        std::string arguments;
        int status;
        const char* says;
    } cases[] = {
        {"", 2, "It is not TAV"},
        {"say " + dir() + " 3 hi", 2, "NODE must be a number from 1 to 2"},
        {"say " + dir() + " 1", 2, "wrong number of arguments"},
        {"dance " + dir(), 2, "unknown command"},
        {"say " + dir() + "/missing 1 hi", 1, "was it made by \"tavsim init\"?"},
    };
    for (auto& c : cases) {
        run_result r = tavsim(c.arguments);
        EXPECT_EQ(r.status, c.status) << c.arguments;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.arguments << "\n" << r.out;
    }
    EXPECT_NE(ok("--help").find("stand-in for Wirebar's tests and demos. It is not TAV."),
              std::string::npos);
}

}  // namespace
