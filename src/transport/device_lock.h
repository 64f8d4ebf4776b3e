// Locking a tty device while the line uses it, so that two programs never
// share a serial port without knowing.
//
// Two locks, as serial programs take them: flock on the open device (what
// picocom and minicom check), and a UUCP lock file /var/lock/LCK..NAME
// holding the owner's process id, ten digits and a newline (what older
// programs check), where /var/lock exists and may be written.  A lock file
// whose process is gone is stale and taken over.
#pragma once

#include <string>

struct device_lock {
    int fd = -1;            // the device, flocked
    std::string lock_file;  // the UUCP lock file made, "" for none
};

// Locks the open device fd found at path; "" on success, else why not (held
// by another program).  The lock is recorded in lock.
std::string lock_device(int fd, const std::string& path, device_lock& lock);
// Gives the locks of lock up (the device itself is not closed).
void unlock_device(device_lock& lock);
// Removes the UUCP lock file this process holds, if any; safe in a signal
// handler, for an end that cannot wait for the orderly one (the flock goes
// with the process).
void remove_lock_file_at_once();
