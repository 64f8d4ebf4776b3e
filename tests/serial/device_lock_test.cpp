// Locking a tty: flock on the device and a UUCP lock file, a stale lock
// file taken over, a live one refused.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>

#include "transport/device_lock.h"

namespace {

// Each test gets a fresh pseudo-terminal as its device and works out the lock file name that
// should go with it. The tests then play the rival, either by holding a flock through a second
// open or by writing a lock file naming another process, and check what lock_device answers.
// Checks that need a lock file depend on /var/lock being writable; the flock checks run
// regardless.
class DeviceLock : public ::testing::Test {
protected:
    int master = -1, device = -1;
    std::string path, lock_file;

    void SetUp() override {
        char name[PATH_MAX];
        ASSERT_EQ(openpty(&master, &device, name, nullptr, nullptr), 0);
        path = name;
        // Dropping the five characters of /dev/ turns /dev/pts/3 into pts/3, and the loop below
        // makes that pts_3, giving /var/lock/LCK..pts_3.
        std::string under_dev = path.substr(5);  // "pts/N"
        for (char& c : under_dev)
            if (c == '/') c = '_';
        lock_file = "/var/lock/LCK.." + under_dev;
        // Clears a file left by an earlier run, since pty numbers are reused.
        unlink(lock_file.c_str());
    }
    void TearDown() override {
        unlink(lock_file.c_str());
        close(device);
        close(master);
    }
    bool lock_files_here() const { return access("/var/lock", W_OK) == 0; }
    // Right-aligns the process id in ten columns: 1234 gets six blanks in front.
    void write_lock_file(long pid) {
        std::ofstream(lock_file) << std::string(10 - std::to_string(pid).size(), ' ') << pid
                                 << "\n";
    }
    // getline drops the line end; a missing file gives an empty string.
    std::string owner_written() {
        std::ifstream in(lock_file);
        std::string text;
        std::getline(in, text);
        return text;
    }
};

TEST_F(DeviceLock, LocksBothWaysAndGivesBothUp) {
    device_lock lock;
    ASSERT_EQ(lock_device(device, path, lock), "");
    // Another open of the same device cannot take the flock.
    int other = open(path.c_str(), O_RDWR | O_NOCTTY);
    // LOCK_NB makes a held lock fail at once instead of hanging the test.
    EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
    if (lock_files_here()) {
        EXPECT_EQ(lock.lock_file, lock_file);
        EXPECT_EQ(owner_written(), std::string(10 - std::to_string(getpid()).size(), ' ') +
                                       std::to_string(getpid()));
    }
    unlock_device(lock);
    EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0) << "the flock was given up";
    EXPECT_NE(access(lock_file.c_str(), F_OK), 0) << "the lock file was removed";
    close(other);
}

TEST_F(DeviceLock, ADeviceAnotherProgramHoldsIsRefused) {
    int other = open(path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    device_lock lock;
    std::string problem = lock_device(device, path, lock);
    EXPECT_NE(problem.find("is in use by another program"), std::string::npos) << problem;
    // Closing the only descriptor of this open also gives up its flock.
    close(other);
}

TEST_F(DeviceLock, ALiveLockFileIsRefusedAndAStaleOneTakenOver) {
    if (!lock_files_here()) GTEST_SKIP() << "/var/lock cannot be written here";
    write_lock_file(getppid());  // a process that is alive
    device_lock lock;
    std::string problem = lock_device(device, path, lock);
    EXPECT_NE(problem.find("locked by process " + std::to_string(getppid())), std::string::npos)
        << problem;
    EXPECT_EQ(flock(device, LOCK_EX | LOCK_NB), 0) << "a refusal keeps no flock";
    flock(device, LOCK_UN);

    pid_t gone = fork();
    // _exit ends the child without running the test program's exit handlers.
    if (gone == 0) _exit(0);
    waitpid(gone, nullptr, 0);  // its process id now names nobody
    write_lock_file(gone);
    ASSERT_EQ(lock_device(device, path, lock), "");
    // The dead process's id has been replaced by this one's, so the file was rewritten and not
    // just tolerated.
    EXPECT_EQ(owner_written().find(std::to_string(getpid())) != std::string::npos, true);
    unlock_device(lock);
}

}  // namespace
