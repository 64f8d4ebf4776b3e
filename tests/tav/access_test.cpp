// The two access kinds on real files in a temporary directory.
#include "tav/access.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/host.h"
#include "platform/run_time_error.h"
#include "support/files.h"
#include "support/temporary_directory.h"

namespace {

namespace fs = std::filesystem;

// Each test runs on its own fixture object, so its files live in a directory that no other test
// shares.
class AccessTest : public ::testing::Test {
protected:

    // The temporary stream closes at the end of its statement, so the bytes are in the file before
    // the path is returned. A file of the same name is replaced, and the default content gives an
    // empty one.
    std::string file(const std::string& name, const std::string& content = {}) {
        std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    // temp must stay declared before dir: members are initialised in that order, and dir copies
    // the path from temp.
    temporary_directory temp{"access"};
    std::string dir = temp.path;
};

// The code a fatal-on-error call raised, or 0 when it returned.
template <typename F>
int raised_code(F&& f) {
    // Only run_time_error is turned into a code. Another exception type passes through and fails
    // the test instead of looking like a return.
    try {
        f();
    } catch (const run_time_error& e) {
        return e.code;
    }
    return 0;
}

TEST_F(AccessTest, FatalOperationsRaiseTheDosCode) {
    EXPECT_EQ(raised_code([&] { open_fatal(dir + "/NODEIDX.TAV"); }), 2);
    EXPECT_EQ(raised_code([&] { open_fatal(dir + "/NOPE/NODEIDX.TAV"); }), 2);
    // file() makes CHGIDX.TAV a regular file, so a path running through it gives 3, whereas the
    // missing directory above gives 2 like a missing file.
    EXPECT_EQ(raised_code([&] { open_fatal(file("CHGIDX.TAV") + "/x"); }), 3);
    EXPECT_EQ(raised_code([&] { open_fatal(dir); }), 5);  // a directory
    EXPECT_EQ(raised_code([&] { create_fatal(dir + "/NOPE/MIDX001.TAV"); }), 2);
    EXPECT_EQ(raised_code([&] { close_fatal(-1); }), 6);
    EXPECT_EQ(raised_code([&] { seek_fatal(-1, 0); }), 6);
}

// The file:line addr2line gives for a raised error's address.
std::string source_line_of(const run_time_error& e) {
    // Taking 1 from a return address lands inside the call instruction; the address itself may
    // already belong to the next statement. Removing the load bias turns it into an address that
    // addr2line can find in the executable.
    std::uintptr_t in_file = e.address - 1 - executable_load_bias();
    // The process id is spelled out because /proc/self/exe, opened by addr2line, would be
    // addr2line itself.
    std::string command = "addr2line -e /proc/" + std::to_string(::getpid()) + "/exe 0x";
    char hex[32];
    std::snprintf(hex, sizeof hex, "%lx", static_cast<unsigned long>(in_file));
    command += hex;
    std::FILE* p = ::popen(command.c_str(), "r");
    char buffer[512] = {};
    if (p == nullptr || std::fgets(buffer, sizeof buffer, p) == nullptr) buffer[0] = '\0';
    if (p != nullptr) ::pclose(p);
    std::string line = buffer;
    // The cut drops the newline and anything addr2line adds after a space: "/a/b/x.cpp:12
    // (discriminator 1)" becomes "/a/b/x.cpp:12", then "x.cpp:12". Without a slash, rfind gives
    // npos, and npos + 1 is 0, which keeps the whole text.
    line = line.substr(0, line.find_first_of(" \n"));
    return line.substr(line.rfind('/') + 1);
}

// The report names the line that asked for the operation, not the access
// layer's inside.
TEST_F(AccessTest, ARaisedErrorNamesTheCallOfTheOperation) {
    int line = 0;
    try {
        // This must stay directly above the call, and be set before it, because the call leaves by
        // an exception.
        line = __LINE__ + 1;
        open_fatal(dir + "/NODEIDX.TAV");
        FAIL() << "did not raise";
    } catch (const run_time_error& e) {
        EXPECT_EQ(source_line_of(e), "access_test.cpp:" + std::to_string(line));
    }
}

TEST_F(AccessTest, CreateEmptiesAnExistingFile) {
    std::string path = file("NODE001.TAV", "old content");
    int fd = create_fatal(path);
    close_fatal(fd);
    EXPECT_EQ(fs::file_size(path), 0u);
}

TEST_F(AccessTest, PositionAndEndOfFile) {
    // The length is given because the content holds a zero byte, at which a plain literal would
    // end.
    int fd = open_fatal(file("NODEIDX2.TAV", std::string("\1\0\1", 3)));
    EXPECT_FALSE(eof_fatal(fd));
    seek_fatal(fd, 2);
    EXPECT_EQ(position_fatal(fd), 2);
    unsigned char byte = 0;
    read_retried(fd, &byte, 1);
    EXPECT_EQ(byte, 1);
    EXPECT_TRUE(eof_fatal(fd));
    close_fatal(fd);
}

// A read past the end waits until another process has written the data, and
// a record that was only partly there is read again whole from its start.
TEST_F(AccessTest, RetriedReadWaitsForTheWholeRecord) {
    std::string path = file("NODE002.TAV", "abc");  // 3 of 6 bytes so far
    std::thread writer([&] {
        sleep_milliseconds(50);
        int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "def", 3), 3);
        ::close(fd);
    });
    int fd = open_fatal(path);
    char record[6];
    // If the retry went on from offset 3 it would need 9 bytes in the file; from offset 0 the 6
    // are enough.
    read_retried(fd, record, sizeof record);
    writer.join();
    EXPECT_EQ(std::string(record, 6), "abcdef");
    EXPECT_EQ(position_fatal(fd), 6);
    close_fatal(fd);
}

TEST_F(AccessTest, BoundedRetriedReadGivesUpAtTheRecordStart) {
    int fd = open_fatal(file("MIDX003.TAV", "xy"));
    char record[4];
    EXPECT_FALSE(read_retried_for(fd, record, sizeof record, 20));
    // Two of the four bytes were there, yet the position is 0 and not 2, so the same record can be
    // tried again.
    EXPECT_EQ(position_fatal(fd), 0);
    close_fatal(fd);
}

TEST_F(AccessTest, RetriedOpenWaitsUntilTheFileExists) {
    std::string path = dir + "/NODEIDX2.TAV";
    std::thread creator([&] {
        sleep_milliseconds(30);
        file("NODEIDX2.TAV", "\1");
    });
    int fd = open_retried(path);
    creator.join();
    EXPECT_GE(fd, 0);
    close_fatal(fd);
}

TEST_F(AccessTest, WritesLandAtThePosition) {
    std::string path = file("CHGIDX.TAV", std::string(4, '\0'));
    int fd = open_fatal(path);
    seek_fatal(fd, 2);
    unsigned char one = 1;
    write_retried(fd, &one, 1);
    seek_fatal(fd, 3);
    write_fatal(fd, &one, 1);
    close_fatal(fd);
    // Only bytes 2 and 3 changed: opening kept the old content, and neither write went to the end
    // of the file.
    EXPECT_EQ(read_file(path), std::string("\0\0\1\1", 4));
}

}  // namespace
