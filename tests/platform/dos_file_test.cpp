// Host file operations with DOS error codes.
#include "platform/dos_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/temporary_directory.h"

namespace {

namespace fs = std::filesystem;

// Checks that host file calls report DOS-style codes: first the errno mapping from a table, then
// open, create, read, write, position and end-of-file on real files. The fixture writes a
// three-byte file into a temporary directory before each of its tests, and descriptors come back
// through an int that dos_open or dos_create sets. file_mode is global state that steers dos_open,
// so TearDown sets it to 2 again and a test's choice does not carry over to the next.
TEST(DosFile, ErrnoToDosCode) {
    struct { int host; int dos; } cases[] = {
        {ENOENT, 2}, {ENOTDIR, 3}, {EMFILE, 4}, {ENFILE, 4}, {EACCES, 5}, {EPERM, 5},
        {EROFS, 5},  {ETXTBSY, 5}, {EISDIR, 5}, {EBADF, 6},  {EIO, 5},
    };
    for (auto c : cases) EXPECT_EQ(dos_error_of(c.host), c.dos) << c.host;
}

class DosFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::ofstream(path, std::ios::binary) << "abc";
    }
    void TearDown() override { file_mode = 2; }
    // Declared before dir and path: members are initialised in declaration order, and both are
    // built from temp.path.
    temporary_directory temp{"dosfile"};
    std::string dir = temp.path;
    std::string path = dir + "/NODEIDX2.TAV";
};

TEST_F(DosFileTest, ShortReadIs100AndLeavesThePositionAfterWhatWasRead) {
    int fd = -1;
    ASSERT_EQ(dos_open(path, fd), 0);
    // Two bytes more than the file holds. The read returns 100, yet the three bytes count as read
    // and the position is 3.
    char buffer[5];
    EXPECT_EQ(dos_read(fd, buffer, 5), 100);
    std::int64_t at = -1;
    EXPECT_EQ(dos_position(fd, at), 0);
    EXPECT_EQ(at, 3);
    bool at_end = false;
    EXPECT_EQ(dos_eof(fd, at_end), 0);
    EXPECT_TRUE(at_end);
    EXPECT_EQ(dos_close(fd), 0);
}

TEST_F(DosFileTest, FailedWriteIs101) {
    int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(dos_write(fd, "x", 1), 101);
    ::close(fd);
    // A full device takes nothing.
    int full = ::open("/dev/full", O_WRONLY);
    if (full >= 0) {
        EXPECT_EQ(dos_write(full, "x", 1), 101);
        ::close(full);
    }
}

TEST_F(DosFileTest, OpenRefusesDirectoriesAndEmptyNames) {
    int fd = -1;
    EXPECT_EQ(dos_open(dir, fd), 5);
    EXPECT_EQ(dos_open("", fd), 2);
    EXPECT_EQ(dos_open(dir + "/MISSING.TAV", fd), 2);
    EXPECT_EQ(dos_create(dir + "/no/such/dir/X.TAV", fd), 2);
}

TEST_F(DosFileTest, FileModeChoosesTheAccess) {
    int fd = -1;
    file_mode = 0;  // read only
    ASSERT_EQ(dos_open(path, fd), 0);
    // Opening for reading alone succeeds; the refusal appears at the write.
    EXPECT_EQ(dos_write(fd, "x", 1), 101);
    dos_close(fd);

    file_mode = shared_file_mode;  // read/write, deny none
    ASSERT_EQ(dos_open(path, fd), 0);
    EXPECT_EQ(dos_write(fd, "x", 1), 0);
    dos_close(fd);

    file_mode = 3;  // no such access code
    EXPECT_EQ(dos_open(path, fd), 12);
}

TEST_F(DosFileTest, CreateMakesAnEmptyFileOthersMayWrite) {
    std::string fresh = dir + "/MIDX004.TAV";
    // With umask 0 the mode asked for reaches the file unchanged; under 022 the check would see
    // 0644.
    mode_t old = ::umask(0);
    int fd = -1;
    ASSERT_EQ(dos_create(fresh, fd), 0);
    ::umask(old);
    dos_close(fd);
    struct stat st {};
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u);

    // An existing file is emptied.
    ASSERT_EQ(dos_create(path, fd), 0);
    dos_close(fd);
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
}

}  // namespace
