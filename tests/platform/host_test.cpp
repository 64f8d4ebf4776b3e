// Own executable path and running a program.
#include "platform/host.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/files.h"
#include "support/temporary_directory.h"

namespace {

namespace fs = std::filesystem;

TEST(Host, OwnExecutablePathIsThisTestProgram) {
    std::string path = own_executable_path();
    EXPECT_EQ(path, fs::canonical("/proc/self/exe").string());
    EXPECT_TRUE(path.ends_with("platform_tests"));
}

TEST(Host, ExecutableLoadBiasMakesFunctionAddressesFileAddresses) {
    // A function of the program lies above the load bias, within the file's
    // address range (a few dozen MiB at most).
    auto address = reinterpret_cast<std::uintptr_t>(&own_executable_path);
    std::uintptr_t bias = executable_load_bias();
    ASSERT_GT(address, bias);
    EXPECT_LT(address - bias, std::uintptr_t{1} << 30);
}

class RunProgram : public ::testing::Test {
protected:

    // A script that writes what it was given into out.
    std::string script(const std::string& body) {
        std::string path = dir + "/child.sh";
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }
    std::string out() { return read_file(dir + "/out"); }
    temporary_directory temp{"host"};
    std::string dir = temp.path;
};

TEST_F(RunProgram, RunsAndWaitsForTheProgram) {
    std::string path = script("sleep 0.1; echo done > " + dir + "/out");
    EXPECT_TRUE(run_program(path));
    EXPECT_EQ(out(), "done\n");
}

TEST_F(RunProgram, FalseWhenItCannotBeStarted) {
    EXPECT_FALSE(run_program(dir + "/missing"));
    EXPECT_FALSE(run_program(""));
    std::string not_executable = dir + "/plain";
    std::ofstream(not_executable) << "x";
    EXPECT_FALSE(run_program(not_executable));
    EXPECT_FALSE(run_program("wirebar-no-such-command-anywhere"));
}

TEST_F(RunProgram, LooksUpANameWithoutSlashOnPath) {
    EXPECT_TRUE(run_program("true"));
}

TEST_F(RunProgram, ChildGetsDefaultSignalsAndTheParentsComeBack) {
    // Wirebar ignores SIGPIPE; the child must not inherit that, nor a
    // blocked SIGTERM.
    ::signal(SIGPIPE, SIG_IGN);
    struct sigaction interrupt_before {};
    sigaction(SIGINT, nullptr, &interrupt_before);
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigprocmask(SIG_BLOCK, &term, nullptr);
    // An awk program reads its own status: no shell in between that might
    // block or ignore signals of its own.
    std::string path = dir + "/child.awk";
    std::ofstream(path) << "#!/usr/bin/awk -f\n"
                        << "BEGIN { while ((getline line < \"/proc/self/status\") > 0)\n"
                        << "  if (line ~ /^Sig(Blk|Ign)/) print line > \"" << dir << "/out\" }\n";
    fs::permissions(path, fs::perms::owner_all);
    EXPECT_TRUE(run_program(path));
    sigprocmask(SIG_UNBLOCK, &term, nullptr);
    std::string status = out();
    // Bit 13 of SigIgn is SIGPIPE, bit 14 of SigBlk is SIGTERM.
    unsigned long ignored = 0, blocked = 0;
    ASSERT_EQ(std::sscanf(status.c_str(), "SigBlk: %lx\nSigIgn: %lx", &blocked, &ignored), 2)
        << status;
    EXPECT_EQ(ignored & (1ul << (SIGPIPE - 1)), 0u);
    EXPECT_EQ(blocked & (1ul << (SIGTERM - 1)), 0u);
    // The parent keeps its own dispositions.
    struct sigaction now {};
    sigaction(SIGPIPE, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    sigaction(SIGINT, nullptr, &now);
    EXPECT_EQ(now.sa_handler, interrupt_before.sa_handler);
    ::signal(SIGPIPE, SIG_DFL);
}

}  // namespace
