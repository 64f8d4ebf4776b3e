// Notice of changes to one file, where the host gives it (inotify on Linux).
//
// The link sleeps until something can have happened; a poster that sets a
// change flag is one such thing.  A notice is only a hint that cuts a wait
// short: the file is still read as before, and where no notice comes (the
// host has none left to give, or the file lives on a network file system
// that other machines write), the wait simply runs its full time.
#pragma once

#include <string>

struct change_notice {
    int fd = -1;     // the descriptor to poll for POLLIN; -1 without notices
    int watch = -1;  // the watch on the file; -1 while it is not watched
    std::string path;
};

// Starts watching path for writes.  Without notices (fd stays -1) nothing
// fails: the caller just polls.
void watch_file_changes(change_notice& notice, const std::string& path);
// Reads the pending events; true when the file was written.  A file that
// was replaced or removed is watched again under its name.
bool take_file_changes(change_notice& notice);
// Watches the file again if it was not there when last tried.
void keep_watching_file(change_notice& notice);
// Stops watching; the notice is empty afterwards.
void stop_watching_file(change_notice& notice);
