// Saving the configuration block into a copy of a built executable.
//
// The copy is this test program: it holds the block in its section like
// wirebar does.  The tests run the copy with one of the child tests below,
// which changes the block and saves it, or prints the block it started with.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/write_configuration.h"
#include "platform/config_block.h"
#include "platform/run_time_error.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/temporary_directory.h"

namespace {

namespace fs = std::filesystem;

std::string hex_of(const void* bytes, std::size_t size) {
    std::string out;
    char two[3];
    for (std::size_t i = 0; i < size; ++i) {
        std::snprintf(two, sizeof two, "%02x", static_cast<const unsigned char*>(bytes)[i]);
        out += two;
    }
    return out;
}

// The block a changed save writes: every field differs from the shipped one,
// the reserved byte and the name bytes past the length included.
configuration_block changed_block() {
    configuration_block b = configuration.block;
    std::memset(b.bbs_name, 'Z', sizeof b.bbs_name);
    std::memcpy(b.bbs_name, "Bayside BBS", 11);
    b.bbs_name_length = 11;
    b.reserved = 0x5A;
    b.give_time_slices = 0;
    b.ansi_stripping = 1;
    b.strip_tav_codes = 0;
    b.show_bbs_name = 0;
    b.sending_delay = 15;
    b.checking_delay = 5;
    b.direct_text = 0;
    b.bbs_commands = 7;  // a value other than 0 or 1 is kept as it is
    return b;
}

// Child: changes the block as WIREBAR_SAVE says and saves it; prints "saved"
// or "raised <code>".
TEST(ConfigurationChild, DISABLED_Save) {
    const char* how = std::getenv("WIREBAR_SAVE");
    ASSERT_NE(how, nullptr);
    if (std::strcmp(how, "changed") == 0) configuration.block = changed_block();
    // The file no longer holds the block this run was loaded with.
    if (std::strcmp(how, "mismatch") == 0) configuration_as_loaded.reserved ^= 0xFF;
    try {
        write_configuration();
        std::printf("saved\n");
        // A second save in the same run finds the file as the first left it.
        if (std::strcmp(how, "twice") == 0) {
            configuration.block.sending_delay = 3;
            write_configuration();
            std::printf("saved\n");
        }
    } catch (const run_time_error& e) {
        std::printf("raised %u\n", e.code);
    }
    std::fflush(stdout);
}

// Child: prints the record as it was loaded.
TEST(ConfigurationChild, DISABLED_Show) {
    std::printf("record %s\n", hex_of(&configuration, sizeof configuration).c_str());
    std::fflush(stdout);
}

class WriteConfiguration : public ::testing::Test {
protected:
    void SetUp() override {
        fs::copy_file("/proc/self/exe", copy);
        fs::permissions(copy, fs::perms(0755));
        original = read_file(copy);
        offset = block_offset(copy);
        ASSERT_GT(offset, 4u);
    }
    void TearDown() override { fs::permissions(dir, fs::perms(0755)); }

    // The block's file offset: it follows the 4 bytes that open the section.
    static std::size_t block_offset(const std::string& path) {
        int fd = ::open(path.c_str(), O_RDONLY);
        elf_section_place place;
        EXPECT_EQ(find_elf_section(fd, configuration_section_name, place), 0);
        ::close(fd);
        EXPECT_GE(place.size, sizeof(configuration_image));
        return static_cast<std::size_t>(place.file_offset) + 4;
    }

    child_result run_copy(const std::string& child, const std::string& how = "none") {
        return run_program_captured({copy, "--gtest_also_run_disabled_tests",
                                     "--gtest_filter=ConfigurationChild.DISABLED_" + child},
                                    {"WIREBAR_SAVE=" + how});
    }

    // The lines of the child's output that start with prefix.
    static std::vector<std::string> lines_with(const child_result& r, const std::string& prefix) {
        std::vector<std::string> found;
        for (const std::string& line : r.lines())
            if (line.rfind(prefix, 0) == 0) found.push_back(line);
        return found;
    }

    temporary_directory temp{"config"};
    std::string dir = temp.path;
    std::string copy = dir + "/wirebar";
    std::string original;
    std::size_t offset = 0;
};

TEST_F(WriteConfiguration, OnlyTheFortyBytesChangeAndTheNextStartReadsThem) {
    child_result r = run_copy("Save", "changed");
    ASSERT_EQ(lines_with(r, "saved").size(), 1u) << r.out;
    EXPECT_EQ(lines_with(r, "Writing configuration to "),
              std::vector<std::string>{"Writing configuration to " + fs::canonical(copy).string()});

    std::string saved = read_file(copy);
    ASSERT_EQ(saved.size(), original.size());
    for (std::size_t i = 0; i < saved.size(); ++i) {
        if (i >= offset && i < offset + 40) continue;
        ASSERT_EQ(saved[i], original[i]) << "byte " << i << " changed";
    }
    configuration_block expected = changed_block();
    EXPECT_EQ(hex_of(saved.data() + offset, 40), hex_of(&expected, 40));
    // The two zero bytes and the markers in front of the block stay.
    EXPECT_EQ(saved.substr(offset - 4, 4), std::string("\0\0[]", 4));
    EXPECT_EQ(fs::status(copy).permissions(), fs::perms(0755));
    // Nothing is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

    child_result next = run_copy("Show");
    configuration_image image{};
    image.opening_marker = '[';
    image.closing_marker = ']';
    image.block = expected;
    EXPECT_EQ(lines_with(next, "record "),
              std::vector<std::string>{"record " + hex_of(&image, sizeof image)});
}

TEST_F(WriteConfiguration, SavingUnchangedKeepsTheFileIdentical) {
    child_result r = run_copy("Save", "none");
    ASSERT_EQ(lines_with(r, "saved").size(), 1u) << r.out;
    EXPECT_TRUE(read_file(copy) == original);
}

TEST_F(WriteConfiguration, TwoSavesInOneRun) {
    child_result r = run_copy("Save", "twice");
    ASSERT_EQ(lines_with(r, "saved").size(), 2u) << r.out;
    EXPECT_EQ(static_cast<unsigned char>(read_file(copy)[offset + 36]), 3);
}

TEST_F(WriteConfiguration, FailuresLeaveTheExecutableAsItWas) {
    struct { const char* name; const char* how; mode_t file_mode; mode_t dir_mode; const char* result; } cases[] = {
        {"read-only executable", "changed", 0555, 0755, "raised 5"},
        {"read-only executable and directory", "changed", 0555, 0555, "raised 5"},
        {"block not where it was loaded from", "mismatch", 0755, 0755, "raised 100"},
    };
    for (auto c : cases) {
        fs::permissions(copy, fs::perms(c.file_mode));
        fs::permissions(dir, fs::perms(c.dir_mode));
        child_result r = run_copy("Save", c.how);
        fs::permissions(dir, fs::perms(0755));
        EXPECT_EQ(lines_with(r, "raised"), std::vector<std::string>{c.result}) << c.name << "\n" << r.out;
        EXPECT_TRUE(read_file(copy) == original) << c.name;
        EXPECT_EQ(fs::status(copy).permissions(), fs::perms(c.file_mode)) << c.name;
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << c.name;
        fs::permissions(copy, fs::perms(0755));
    }
}

TEST_F(WriteConfiguration, ReadOnlyDirectoryEndsInError5) {
    if (::geteuid() == 0) GTEST_SKIP() << "the superuser writes into read-only directories";
    fs::permissions(dir, fs::perms(0555));
    child_result r = run_copy("Save", "changed");
    fs::permissions(dir, fs::perms(0755));
    EXPECT_EQ(lines_with(r, "raised"), std::vector<std::string>{"raised 5"}) << r.out;
    EXPECT_TRUE(read_file(copy) == original);
}

TEST(ConfigurationBlock, WirebarShipsTheDefaultBlockInItsSection) {
    std::string path = WIREBAR_BINARY_DIR "/wirebar";
    int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0) << path;
    elf_section_place place;
    ASSERT_EQ(find_elf_section(fd, configuration_section_name, place), 0);
    unsigned char bytes[44];
    ASSERT_EQ(::pread(fd, bytes, sizeof bytes, static_cast<off_t>(place.file_offset)), 44);
    ::close(fd);
    const unsigned char shipped[44] = {
        0, 0, '[', ']', 17,
        'A', 'n', ' ', 'U', 'n', 'k', 'n', 'o', 'w', 'n', ' ', 'S', 'y', 's', 't', 'e', 'm',
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0,                       // reserved
        1, 0, 1, 1, 6, 1, 1, 1,  // the eight options
    };
    EXPECT_EQ(hex_of(bytes, 44), hex_of(shipped, 44));
}

TEST(ConfigurationBlock, SectionSearchRefusesWhatIsNotAnExecutable) {
    char name[] = "/tmp/wirebar-notelf-XXXXXX";
    int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    elf_section_place place;
    EXPECT_EQ(find_elf_section(fd, configuration_section_name, place), 100);  // empty
    std::string junk(4096, '\x7F');
    ASSERT_EQ(::write(fd, junk.data(), junk.size()), 4096);
    EXPECT_EQ(find_elf_section(fd, configuration_section_name, place), 100);
    ::close(fd);
    ::unlink(name);
    // An executable without the section.
    fd = ::open("/bin/sh", O_RDONLY);
    if (fd >= 0) {
        EXPECT_EQ(find_elf_section(fd, configuration_section_name, place), 100);
        ::close(fd);
    }
}

}  // namespace
