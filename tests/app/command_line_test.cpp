// The real program on a real work directory: banner, usage, every check of
// the command line with its texts and exit codes, the release mode and the
// fatal report at the end of a failed file operation.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "child_process.h"

#include "temporary_directory.h"

namespace {

namespace fs = std::filesystem;

const std::string program = WIREBAR_BINARY_DIR "/wirebar";

const std::vector<std::string> banner = {
    "",
    "Wirebar v1.00b - Links TAV to another teleconference over the modem!",
    "by Corwen",
    "",
};

const std::vector<std::string> usage = {
    "Command line parameter(s) missing!",
    "",
    "Usage: WIREBAR <comport> <BBS Name> <work path> [<node>]",
    "",
    "<comport>    Is the com port you are going to use.",
    "             COM1 = 1, COM2 = 2, etc.",
    "<BBS Name>   Is the name of the BBS you are linking too",
    "<work path>  Is the path to TAV's work directory.",
    "<node>       Is optional and if given will FORCE Wirebar to use the node even",
    "             if it is already taken.",
    "             (Good for re-claiming a node after a session crash)",
    "",
    "Eg: WIREBAR 4 Bayside d:\\tav\\workdir",
    "For further help refer to WIREBAR.DOC",
};

std::vector<std::string> banner_then(const std::vector<std::string>& rest) {
    std::vector<std::string> all = banner;
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
}

// What addr2line says about a code address of the program.
std::string source_line_of(unsigned long address) {
    char command[512];
    std::snprintf(command, sizeof command, "addr2line -e '%s' 0x%lx", program.c_str(), address);
    std::FILE* p = ::popen(command, "r");
    if (p == nullptr) return {};
    char buffer[512] = {};
    if (std::fgets(buffer, sizeof buffer, p) == nullptr) buffer[0] = '\0';
    ::pclose(p);
    return buffer;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A work directory of ten nodes as TAV leaves it: node records, the in-use
// table with every node taken, change flags.
class WorkDirectory : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directory(dir); }

    void make_tav_files(bool node_records = true, bool in_use = true, unsigned nodes = 10) {
        if (node_records) write(dir + "/NODEIDX.TAV", std::string(512 * nodes, '\0'));
        if (in_use) write(dir + "/NODEIDX2.TAV", std::string(nodes, '\1'));
        write(dir + "/CHGIDX.TAV", std::string(nodes, '\0'));
    }
    static void write(const std::string& path, const std::string& content) {
        std::ofstream(path, std::ios::binary) << content;
    }

    // Every file of the work directory with its content.
    std::map<std::string, std::string> snapshot() const {
        std::map<std::string, std::string> files;
        for (const auto& e : fs::directory_iterator(dir))
            files[e.path().filename().string()] = read_file(e.path().string());
        return files;
    }

    child_result run(std::vector<std::string> arguments,
                     const std::vector<std::string>& environment = {}) {
        arguments.insert(arguments.begin(), program);
        return run_program_captured(arguments, environment);
    }

    temporary_directory temp{"cmdline"};
    std::string root = temp.path;
    std::string dir = root + "/tav";
};

void expect_ends_with_code_zero(const child_result& r) {
    EXPECT_TRUE(r.exited) << "signal " << r.signal;
    EXPECT_EQ(r.exit_code, 0);
}

TEST_F(WorkDirectory, FewerThanThreeParametersPrintTheUsageText) {
    for (std::vector<std::string> arguments :
         {std::vector<std::string>{}, {"1"}, {"1", "Bayside"}}) {
        child_result r = run(arguments);
        expect_ends_with_code_zero(r);
        EXPECT_EQ(r.lines(), banner_then(usage));
    }
}

TEST_F(WorkDirectory, ComPortMustBeAWholeNumberBeforeAnyFileTest) {
    // No TAV files at all: a bad port is still reported first.
    for (const char* port : {"x", "", "1.5", "4x", "0x4", "+", "-", " 1", "99999999999999999999"}) {
        child_result r = run({port, "Bayside", dir});
        expect_ends_with_code_zero(r);
        EXPECT_EQ(r.lines(), banner_then({"Invalid COM port passed!"})) << "port '" << port << "'";
    }
    // These are whole numbers and go on to the file tests.
    for (const char* port : {"1", "+2", "-1", "256", "0"}) {
        child_result r = run({port, "Bayside", dir});
        ASSERT_GE(r.lines().size(), 5u);
        EXPECT_EQ(r.lines()[4].rfind("Error: The NODEIDX.TAV file", 0), 0u) << port;
    }
}

TEST_F(WorkDirectory, MissingIndexFilesAreReportedWithThePathInCapitals) {
    std::string typed = dir + "/Work";  // no final slash: one is appended
    fs::create_directory(typed);
    std::string shown = typed + "/";
    for (char& c : shown) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::vector<std::string> advice = {
        "Make sure TAV uses the same work path and has been previously run or is",
        "currently running.",
    };
    struct { bool node_records, in_use; const char* missing; } cases[] = {
        {false, false, "NODEIDX.TAV"},  // both missing: only the first is named
        {false, true, "NODEIDX.TAV"},
        {true, false, "NODEIDX2.TAV"},
    };
    for (auto c : cases) {
        fs::remove_all(typed);
        fs::create_directory(typed);
        std::string saved = dir;
        dir = typed;
        make_tav_files(c.node_records, c.in_use);
        dir = saved;
        child_result r = run({"1", "Bayside", typed});
        expect_ends_with_code_zero(r);
        std::vector<std::string> expected = {std::string("Error: The ") + c.missing +
                                             " file was not found in the " + shown +
                                             " directory!"};
        expected.insert(expected.end(), advice.begin(), advice.end());
        EXPECT_EQ(r.lines(), banner_then(expected)) << c.missing;
    }
}

TEST_F(WorkDirectory, AnIndexFileThatCannotBeOpenedCountsAsMissing) {
    make_tav_files();
    fs::remove(dir + "/NODEIDX.TAV");
    fs::create_directory(dir + "/NODEIDX.TAV");  // a directory of that name
    child_result r = run({"1", "Bayside", dir + "/"});
    ASSERT_GE(r.lines().size(), 5u);
    EXPECT_EQ(r.lines()[4].rfind("Error: The NODEIDX.TAV file was not found", 0), 0u);
}

TEST_F(WorkDirectory, ForcedNodeOutsideOneTo255IsRefusedAndNothingIsWritten) {
    make_tav_files();
    auto before = snapshot();
    for (const char* node : {"0", "256", "300", "-1", "x", "", "1e2", "99999999999999999999"}) {
        child_result r = run({"1", "Bayside", dir, node});
        expect_ends_with_code_zero(r);
        EXPECT_EQ(r.lines(), banner_then({"Invalid forced node passed!", "Node must be from 1 to 255"}))
            << "node '" << node << "'";
    }
    EXPECT_EQ(snapshot(), before);
}

TEST_F(WorkDirectory, ForcedNodesOneAnd255AreTakenByLogOn) {
    for (const char* node : {"1", "255"}) {
        make_tav_files(true, true, 255);
        // No line to open: the program ends at log-on with the port's message.
        child_result r = run({"1", "Bayside", dir, node}, {"WIREBAR_COM1=/nonexistent/line"});
        ASSERT_GE(r.lines().size(), 5u) << r.out;
        EXPECT_EQ(r.lines()[4], std::string("Logging onto TAV as node ") + node) << r.out;
    }
}

TEST_F(WorkDirectory, ParametersAfterTheFourthAreIgnored) {
    make_tav_files();
    child_result r = run({"x", "Bayside", dir, "1", "extra", "more"});
    EXPECT_EQ(r.lines(), banner_then({"Invalid COM port passed!"}));
}

TEST_F(WorkDirectory, ReleaseModeFreesTheNodesByteOnly) {
    make_tav_files();
    for (const char* mode : {"/NODEKILL", "/nodekill", "/NodeKill"}) {
        write(dir + "/NODEIDX2.TAV", std::string(10, '\1'));
        auto before = snapshot();
        child_result r = run({mode, "5", dir + "/"});
        expect_ends_with_code_zero(r);
        EXPECT_EQ(r.lines(), banner_then({"Killing node #5"}));
        auto after = snapshot();
        std::string expected_table(10, '\1');
        expected_table[4] = '\0';
        EXPECT_EQ(after["NODEIDX2.TAV"], expected_table) << mode;
        after["NODEIDX2.TAV"] = before["NODEIDX2.TAV"];
        EXPECT_EQ(after, before) << "no other file is touched";
    }
}

TEST_F(WorkDirectory, NodeKillWithSuffixIsNotTheReleaseMode) {
    make_tav_files();
    child_result r = run({"/NODEKILLX", "5", dir + "/"});
    EXPECT_EQ(r.lines(), banner_then({"Invalid COM port passed!"}));
}

TEST_F(WorkDirectory, ReleaseModeRefusesNodesOutsideTheTable) {
    make_tav_files();
    auto before = snapshot();
    struct { std::vector<std::string> arguments; std::vector<std::string> message; } cases[] = {
        {{"/NODEKILL"}, {"Invalid node passed!", "Node must be from 1 to 255"}},
        {{"/NODEKILL", "0", dir + "/"}, {"Invalid node passed!", "Node must be from 1 to 255"}},
        {{"/NODEKILL", "256", dir + "/"}, {"Invalid node passed!", "Node must be from 1 to 255"}},
        {{"/NODEKILL", "261", dir + "/"}, {"Invalid node passed!", "Node must be from 1 to 255"}},
        {{"/NODEKILL", "-1", dir + "/"}, {"Invalid node passed!", "Node must be from 1 to 255"}},
        {{"/NODEKILL", "five", dir + "/"}, {"Invalid node passed!", "Node must be from 1 to 255"}},
        {{"/NODEKILL", "5"}, {"Work path missing!", "Usage: WIREBAR /NODEKILL <node> <work path>"}},
        {{"/NODEKILL", "5", ""}, {"Work path missing!", "Usage: WIREBAR /NODEKILL <node> <work path>"}},
    };
    for (const auto& c : cases) {
        child_result r = run(c.arguments);
        expect_ends_with_code_zero(r);
        EXPECT_EQ(r.lines(), banner_then(c.message)) << c.arguments.size();
    }
    EXPECT_EQ(snapshot(), before);
}

// The release mode takes its path as typed: without the final slash it names
// a file that does not exist, and the failed open ends in the report.
TEST_F(WorkDirectory, ReleaseModeWithoutFinalSlashEndsInTheFatalReport) {
    make_tav_files();
    auto before = snapshot();
    child_result r = run({"/NODEKILL", "5", dir});
    expect_ends_with_code_zero(r);
    std::vector<std::string> lines = r.lines();
    ASSERT_EQ(lines.size(), 12u) << r.out;
    EXPECT_EQ(lines[4], "Killing node #5");
    EXPECT_EQ(lines[5], std::string(48, '-'));
    EXPECT_EQ(lines[6], "Wirebar Fatal Run-Time Error #2");
    EXPECT_EQ(lines[7], "Description: File not found.");
    unsigned segment = 0, offset = 0;
    char end = 0;
    EXPECT_EQ(std::sscanf(lines[8].c_str(), "Address = %u:%u%c", &segment, &offset, &end), 2)
        << lines[8];
    // The two numbers lead a developer to the source line that raised.
    std::string where = source_line_of(segment * 65536ul + offset);
    EXPECT_TRUE(where.find(".cpp:") != std::string::npos && where.find("??") == std::string::npos)
        << where;
    EXPECT_EQ(lines[9], "");
    EXPECT_EQ(lines[10], "Please report any unusual errors to Corwen");
    EXPECT_EQ(lines[11], std::string(48, '-'));
    EXPECT_EQ(snapshot(), before);
    EXPECT_FALSE(fs::exists(root + "/tavNODEIDX2.TAV"));
}

TEST_F(WorkDirectory, ALongWorkPathIsRefusedRatherThanCut) {
    make_tav_files();
    std::string long_path = dir + "/" + std::string(300 - dir.size(), 'd');
    child_result r = run({"1", "Bayside", long_path});
    expect_ends_with_code_zero(r);
    EXPECT_EQ(r.lines(),
              banner_then({"Work path too long!",
                           "The work path must be at most 255 characters, its final slash included."}));
}

TEST_F(WorkDirectory, FailingStandardOutputEndsWithCodeZero) {
    // Writing fails at once: no loop, no crash, exit code 0.
    if (fs::exists("/dev/full")) {
        child_result r = run_program_to({program}, "/dev/full");
        expect_ends_with_code_zero(r);
        r = run_program_to({program, "/NODEKILL", "5", dir}, "/dev/full");
        expect_ends_with_code_zero(r);
    }
    // A pipe nobody reads any more.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    std::string out = "/proc/self/fd/" + std::to_string(fds[1]);
    child_result r = run_program_to({program}, out);
    ::close(fds[1]);
    expect_ends_with_code_zero(r);
}

TEST(CommandLine, WholeNumbers) {
    struct { const char* text; bool whole; long value; } cases[] = {
        {"0", true, 0}, {"7", true, 7}, {"+7", true, 7}, {"-7", true, -7}, {"007", true, 7},
        {"", false, 0}, {"+", false, 0}, {"-", false, 0}, {"7 ", false, 0}, {" 7", false, 0},
        {"7a", false, 0}, {"1.0", false, 0}, {"--7", false, 0}, {"+-7", false, 0},
        {"9223372036854775807", true, 9223372036854775807L},
        {"-9223372036854775808", true, -9223372036854775807L - 1},
        {"9223372036854775808", false, 0},
    };
    for (auto c : cases) {
        long value = 12345;
        EXPECT_EQ(whole_number_of(c.text, value), c.whole) << "'" << c.text << "'";
        if (c.whole) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

}  // namespace
