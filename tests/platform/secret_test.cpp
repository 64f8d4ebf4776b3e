// Secrets from files: only the first line, only from a private file, and
// nothing of it in a reason.
#include "platform/secret.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Each case writes a small file with chosen bytes and permissions, reads it back through
// read_secret_file, and checks both the returned reason and the secret. An empty reason means
// success; after a refusal the secret must hold no bytes. The process id in the directory name
// keeps test programs running at the same time apart.
class SecretFile : public ::testing::Test {
protected:
    fs::path dir = fs::temp_directory_path() / ("wirebar-secret-" + std::to_string(getpid()));
    void SetUp() override { fs::create_directories(dir); }
    void TearDown() override { fs::remove_all(dir); }
    std::string write(const std::string& bytes, mode_t mode = 0600) {
        std::string path = (dir / "secret").string();
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        // The mode is set explicitly because the umask limits what creation gives, and a rewritten
        // file keeps the mode of the case before.
        chmod(path.c_str(), mode);
        return path;
    }
};

TEST_F(SecretFile, TheFirstLineWithoutItsEnd) {
    // An empty first line is a valid, empty secret, and trailing blanks belong to the secret; only
    // the line end goes.
    struct {
        std::string file;
        std::string secret;
    } cases[] = {
        {"hunter2\n", "hunter2"},
        {"hunter2\r\nsecond line\n", "hunter2"},
        {"no line end", "no line end"},
        {"\n", ""},
        {"with blanks  \n", "with blanks  "},
    };
    for (const auto& c : cases) {
        secret s;
        ASSERT_EQ(read_secret_file(write(c.file), s), "");
        EXPECT_EQ(std::string(s.bytes, s.length), c.secret);
        // The terminator lies just past the length: for hunter2 that is bytes[7], with length 7.
        EXPECT_EQ(s.bytes[s.length], '\0');
        wipe_secret(s);
        EXPECT_EQ(s.bytes, nullptr);
        EXPECT_EQ(s.length, 0u);
    }
}

TEST_F(SecretFile, RefusedWithoutShowingIt) {
    struct {
        std::string file;
        mode_t mode;
        const char* reason;
    } cases[] = {
        {"hunter2\n", 0640, "can be read by its group;"},
        {"hunter2\n", 0604, "can be read by others;"},
        {"hunter2\n", 0620, "can be written by its group;"},
        {"hunter2\n", 0666, "can be read and written by its group and read and written by others;"},
        {std::string(5000, 'h'), 0600, "too long"},
    };
    for (const auto& c : cases) {
        secret s;
        std::string problem = read_secret_file(write(c.file, c.mode), s);
        EXPECT_NE(problem.find(c.reason), std::string::npos) << problem;
        // The reason may describe the file but must not quote its content; the next check does the
        // same for the overlong one.
        EXPECT_EQ(problem.find("hunter2"), std::string::npos);
        EXPECT_EQ(problem.find("hhhh"), std::string::npos);
        EXPECT_EQ(s.bytes, nullptr);
    }
    secret s;
    EXPECT_NE(read_secret_file((dir / "absent").string(), s).find("cannot read"), std::string::npos);
    EXPECT_NE(read_secret_file(dir.string(), s).find("not a regular file"), std::string::npos);
    // A FIFO would make the read wait for a writer; a link could lead anywhere.
    std::string fifo = (dir / "fifo").string();
    // Mode 0600 would pass the permission check, so the refusal can only come from the file type.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_NE(read_secret_file(fifo, s).find("not a regular file"), std::string::npos);
    std::string link = (dir / "link").string();
    // The target is acceptable by itself, which leaves the link as the only ground for refusal.
    fs::create_symlink(write("hunter2\n", 0600), link);
    EXPECT_NE(read_secret_file(link, s).find("is a symbolic link"), std::string::npos);
}

}  // namespace
