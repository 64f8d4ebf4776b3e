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
#include "platform/exit_codes.h"
#include "support/child_process.h"
#include "support/work_directory.h"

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

// A work directory of ten nodes as TAV leaves it, every node taken, and the
// real program run on it.
class WorkDirectory : public ::testing::Test {
protected:
    // The teleconference's files, the node records or the in-use table left
    // out when asked.
    void make_tav_files(bool node_records = true, bool in_use = true, unsigned nodes = 10) {
        make_tav_files_in(work, node_records, in_use, nodes);
    }
    static void make_tav_files_in(const work_directory& w, bool node_records, bool in_use,
                                  unsigned nodes = 10) {
        w.make_teleconference(nodes, '\1');
        if (!node_records) fs::remove(w.path("NODEIDX.TAV"));
        if (!in_use) fs::remove(w.path("NODEIDX2.TAV"));
    }

    child_result run(std::vector<std::string> arguments,
                     const std::vector<std::string>& environment = {}) {
        arguments.insert(arguments.begin(), program);
        return run_program_captured(arguments, environment);
    }

    work_directory work{"cmdline"};
    const std::string& dir = work.dir();
};

void expect_exit(const child_result& r, int code) {
    EXPECT_TRUE(r.exited) << "signal " << r.signal;
    EXPECT_EQ(r.exit_code, code);
}

TEST_F(WorkDirectory, FewerThanThreeParametersPrintTheUsageText) {
    for (std::vector<std::string> arguments :
         {std::vector<std::string>{}, {"1"}, {"1", "Bayside"}}) {
        child_result r = run(arguments);
        expect_exit(r, exit_code::command_line);
        EXPECT_EQ(r.lines(), banner_then(usage));
    }
}

TEST_F(WorkDirectory, ComPortMustBeAWholeNumberBeforeAnyFileTest) {
    // No TAV files at all: a bad port is still reported first.
    for (const char* port : {"x", "", "1.5", "4x", "0x4", "+", "-", " 1", "99999999999999999999"}) {
        child_result r = run({port, "Bayside", dir});
        expect_exit(r, exit_code::command_line);
        EXPECT_EQ(r.lines(), banner_then({"Invalid COM port passed!"})) << "port '" << port << "'";
    }
    // These are whole numbers and go on to the file tests.
    for (const char* port : {"1", "+2", "-1", "256", "0"}) {
        child_result r = run({port, "Bayside", dir});
        ASSERT_GE(r.lines().size(), 5u);
        EXPECT_EQ(r.lines()[4].rfind("Error: The NODEIDX.TAV file", 0), 0u) << port;
    }
}

// The path is shown as given: in capitals it would name another directory.
TEST_F(WorkDirectory, MissingIndexFilesAreReportedWithThePathAsGiven) {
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
        work_directory typed_work{"cmdline"};
        std::string typed = typed_work.dir();  // no final slash: one is appended
        std::string shown = typed + "/";
        make_tav_files_in(typed_work, c.node_records, c.in_use);
        child_result r = run({"1", "Bayside", typed});
        expect_exit(r, exit_code::work_directory);
        std::vector<std::string> expected = {std::string("Error: The ") + c.missing +
                                             " file was not found in the " + shown +
                                             " directory!"};
        expected.insert(expected.end(), advice.begin(), advice.end());
        EXPECT_EQ(r.lines(), banner_then(expected)) << c.missing;
    }
}

TEST_F(WorkDirectory, AnIndexFileNamedInAnotherCaseIsPointedOut) {
    make_tav_files();
    fs::rename(dir + "/NODEIDX2.TAV", dir + "/nodeidx2.tav");
    child_result r = run({"1", "Bayside", dir});
    expect_exit(r, exit_code::work_directory);
    ASSERT_EQ(r.lines().size(), 8u) << r.out;
    EXPECT_EQ(r.lines()[7], "The directory holds nodeidx2.tav: names differ in case here, and "
                            "TAV's files are named NODEIDX2.TAV.");
}

// A symbolic link, a directory or a FIFO under an index file's name is never
// opened; the sysop is told what stands there, not that the file is missing.
TEST_F(WorkDirectory, AnIndexFileThatIsNotARegularFileIsNamedSo) {
    const std::vector<std::string> advice = {
        "Put TAV's own file there: a symbolic link, a directory or a FIFO in its",
        "place is never opened, as every node can write the work directory.",
    };
    struct { const char* name; const char* kind; } cases[] = {
        {"NODEIDX.TAV", "link"},      // to a regular file outside
        {"NODEIDX2.TAV", "link"},
        {"NODEIDX2.TAV", "dangling"},  // to nothing
        {"NODEIDX.TAV", "directory"},
        {"NODEIDX2.TAV", "fifo"},
    };
    temporary_directory elsewhere{"outside"};
    const std::string outside = elsewhere.path + "/NODEIDX.TAV";
    for (const auto& c : cases) {
        for (const auto& e : fs::directory_iterator(dir)) fs::remove(e.path());
        make_tav_files();
        write_file(outside, work.read(c.name));
        std::string path = dir + "/" + c.name;
        fs::remove(path);
        std::string kind = c.kind;
        if (kind == "link") fs::create_symlink(outside, path);
        if (kind == "dangling") fs::create_symlink(elsewhere.path + "/never_created", path);
        if (kind == "directory") fs::create_directory(path);
        if (kind == "fifo") {
            ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0);
        }
        child_result r = run({"1", "Bayside", dir + "/"});
        expect_exit(r, exit_code::work_directory);
        std::vector<std::string> expected = {std::string("Error: The ") + c.name +
                                             " file in the " + dir +
                                             "/ directory is not a regular file!"};
        expected.insert(expected.end(), advice.begin(), advice.end());
        EXPECT_EQ(r.lines(), banner_then(expected)) << c.name << " " << kind;
    }
}

TEST_F(WorkDirectory, ForcedNodeOutsideOneTo255IsRefusedAndNothingIsWritten) {
    make_tav_files();
    auto before = work.snapshot();
    for (const char* node : {"0", "256", "300", "-1", "x", "", "1e2", "99999999999999999999"}) {
        child_result r = run({"1", "Bayside", dir, node});
        expect_exit(r, exit_code::command_line);
        EXPECT_EQ(r.lines(), banner_then({"Invalid forced node passed!", "Node must be from 1 to 255"}))
            << "node '" << node << "'";
    }
    EXPECT_EQ(work.snapshot(), before);
}

TEST_F(WorkDirectory, ForcedNodesOneAnd255AreTakenByLogOn) {
    for (const char* node : {"1", "255"}) {
        make_tav_files(true, true, 255);
        // No line to open: the program ends at log-on with the port's message.
        child_result r = run({"1", "Bayside", dir, node}, {"WIREBAR_COM1=/nonexistent/line"});
        std::vector<std::string> lines = without_log_stamps(r.lines());
        ASSERT_GE(lines.size(), 5u) << r.out;
        EXPECT_EQ(lines[4], std::string("Logging onto TAV as node ") + node) << r.out;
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
        work.write("NODEIDX2.TAV", std::string(10, '\1'));
        auto before = work.snapshot();
        child_result r = run({mode, "5", dir + "/"});
        expect_exit(r, exit_code::orderly);
        EXPECT_EQ(r.lines(), banner_then({"Killing node #5"}));
        auto after = work.snapshot();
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
    auto before = work.snapshot();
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
        expect_exit(r, exit_code::command_line);
        EXPECT_EQ(r.lines(), banner_then(c.message)) << c.arguments.size();
    }
    EXPECT_EQ(work.snapshot(), before);
}

// The release mode takes its path as typed: without the final slash it names
// a file that does not exist, and the failed open ends in the report.
TEST_F(WorkDirectory, ReleaseModeWithoutFinalSlashEndsInTheFatalReport) {
    make_tav_files();
    auto before = work.snapshot();
    child_result r = run({"/NODEKILL", "5", dir});
    expect_exit(r, exit_code::fatal_error);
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
    EXPECT_EQ(work.snapshot(), before);
    EXPECT_FALSE(fs::exists(dir + "NODEIDX2.TAV"));
}

// Anyone who can write the shared work directory can put a symbolic link or a
// FIFO there under the name of a file the link opens.  The link must neither
// write nor empty what the link points to, nor hang on the FIFO: every such
// file is refused with "File access denied." before anything goes through it,
// or, for another node's files, that node gets no post.
TEST_F(WorkDirectory, LinksAndFifosInTheWorkDirectoryAreRefused) {
    struct {
        const char* name;
        const char* kind;  // "link" to the outside file, "dangling" link, "fifo"
        const char* says;
    } cases[] = {
        {"NODE001.TAV", "link", "Wirebar Fatal Run-Time Error #5"},     // emptied at claim
        {"MIDX001.TAV", "link", "Wirebar Fatal Run-Time Error #5"},     // emptied at claim
        {"MIDX001.TAV", "dangling", "Wirebar Fatal Run-Time Error #5"}, // created at claim
        // A caller's node that is not whole is passed over by the entry
        // notice, and the start goes on to the line.
        {"MIDX003.TAV", "link", "Fossil driver is not loaded."},        // slot taken by a post
        {"NODE003.TAV", "link", "Fossil driver is not loaded."},        // record of a post
        {"MIDX003.TAV", "fifo", "Fossil driver is not loaded."},        // a read that never ends
        {"CHGIDX.TAV", "link", "Wirebar Fatal Run-Time Error #5"},      // change flag of a post
        {"NODEIDX.TAV", "link", "directory is not a regular file!"},
        {"NODEIDX2.TAV", "link", "directory is not a regular file!"},
    };
    temporary_directory elsewhere{"outside"};
    const std::string outside = elsewhere.path + "/precious";
    const std::string missing = elsewhere.path + "/never_created";
    const std::string content = std::string(40, '\x01') + "keep me";
    for (const auto& c : cases) {
        for (const auto& e : fs::directory_iterator(dir)) fs::remove(e.path());
        make_tav_files();
        // The link takes node 1 and posts its entry notice to nodes 2 to 10.
        work.set_byte("NODEIDX2.TAV", 1, 0);
        write_file(outside, content);
        fs::remove(missing);
        std::string path = dir + "/" + c.name;
        fs::remove(path);
        std::string kind = c.kind;
        if (kind == "link") fs::create_symlink(outside, path);
        if (kind == "dangling") fs::create_symlink(missing, path);
        if (kind == "fifo") {
            ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0);
        }
        child_result r = run({"1", "Bayside", dir}, {"WIREBAR_COM1=/nonexistent/line"});
        EXPECT_TRUE(r.exited) << c.name << " " << kind << ": the program hung or crashed";
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.name << " " << kind << "\n" << r.out;
        EXPECT_EQ(read_file(outside), content) << c.name << " " << kind;
        EXPECT_FALSE(fs::exists(missing)) << c.name << " " << kind;
        EXPECT_TRUE(fs::is_symlink(path) || kind == "fifo") << c.name;
    }
}

// A node the change flags or the node records have no entry for cannot be
// used: its first poll would wait for ever for a change flag nobody writes,
// and its claim would grow NODEIDX.TAV.  The free-node search passes over it
// and a forced node is refused, before anything is written.
TEST_F(WorkDirectory, ANodeWithoutAChangeFlagOrRecordIsNotClaimed) {
    struct {
        unsigned records, flags;
        std::string in_use;
        const char* forced;
        const char* says;
    } cases[] = {
        {4, 1, std::string("\1\0\0\0", 4), nullptr,
         "No free TAV node: every node that NODEIDX.TAV and CHGIDX.TAV have entries for is "
         "taken (1 nodes)."},
        {1, 4, std::string("\1\0\0\0", 4), nullptr,
         "No free TAV node: every node that NODEIDX.TAV and CHGIDX.TAV have entries for is "
         "taken (1 nodes)."},
        {4, 2, std::string("\1\1\0\0", 4), "3",
         "Node 3 is not in this teleconference: NODEIDX2.TAV lists 4 nodes, NODEIDX.TAV 4 and "
         "CHGIDX.TAV 2."},
        {2, 4, std::string("\1\1\0\0", 4), "4",
         "Node 4 is not in this teleconference: NODEIDX2.TAV lists 4 nodes, NODEIDX.TAV 2 and "
         "CHGIDX.TAV 4."},
    };
    for (const auto& c : cases) {
        work.write("NODEIDX.TAV", std::string(512 * c.records, '\0'));
        work.write("NODEIDX2.TAV", c.in_use);
        work.write("CHGIDX.TAV", std::string(c.flags, '\0'));
        auto before = work.snapshot();
        std::vector<std::string> arguments = {"1", "Bayside", dir};
        if (c.forced) arguments.push_back(c.forced);
        child_result r = run(arguments, {"WIREBAR_COM1=/nonexistent/line"});
        expect_exit(r, c.forced ? exit_code::command_line : exit_code::no_free_node);
        EXPECT_EQ(without_log_stamps(r.lines()), banner_then({c.says})) << r.out;
        EXPECT_EQ(work.snapshot(), before);
    }
}

TEST_F(WorkDirectory, ALongWorkPathIsRefusedRatherThanCut) {
    make_tav_files();
    std::string long_path = dir + "/" + std::string(300 - dir.size(), 'd');
    child_result r = run({"1", "Bayside", long_path});
    expect_exit(r, exit_code::command_line);
    EXPECT_EQ(r.lines(),
              banner_then({"Work path too long!",
                           "The work path must be at most 255 characters, its final slash included."}));
}

TEST_F(WorkDirectory, FailingStandardOutputEndsInTheFatalError) {
    // Writing fails at once: no loop, no crash, the fatal error's exit code.
    if (fs::exists("/dev/full")) {
        child_result r = run_program_to({program}, "/dev/full");
        expect_exit(r, exit_code::fatal_error);
        r = run_program_to({program, "/NODEKILL", "5", dir}, "/dev/full");
        expect_exit(r, exit_code::fatal_error);
    }
}

// A reader that goes away (`wirebar --help | head -1`) is no fault of the
// program: each line mode ends as it would have, quietly, with nothing on
// standard error; the release mode still frees its node.
TEST_F(WorkDirectory, AReaderThatGoesAwayEndsNothingEarly) {
    make_tav_files();
    struct {
        std::vector<std::string> arguments;
        int code;
    } cases[] = {
        {{"--help"}, exit_code::orderly},
        {{"--version"}, exit_code::orderly},
        {{}, exit_code::command_line},  // the usage text: the parameters are still missing
        {{"/NODEKILL", "5", dir + "/"}, exit_code::orderly},  // after the banner
    };
    for (const auto& c : cases) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        ::close(fds[0]);
        std::string err = dir + "/stderr.txt";
        std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>\"$ERR\"",
                                          program};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        ::setenv("ERR", err.c_str(), 1);
        child_result r = run_program_to(argv, "/proc/self/fd/" + std::to_string(fds[1]));
        ::unsetenv("ERR");
        ::close(fds[1]);
        std::string name = c.arguments.empty() ? "usage" : c.arguments[0];
        EXPECT_TRUE(r.exited) << name << ": signal " << r.signal;
        EXPECT_EQ(r.exit_code, c.code) << name;
        EXPECT_EQ(work.read("stderr.txt"), "") << name;
        fs::remove(err);
    }
    EXPECT_EQ(work.read("NODEIDX2.TAV")[4], '\0') << "node 5 released";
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
