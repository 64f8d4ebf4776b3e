// An advisory lock that keeps Wirebar processes apart on one slot table.
//
// Two posters that search the same node's slot table at the same moment can
// both find the same free slot, and one message overwrites the other.  A
// fetch that reads a slot byte set by a poster which has not yet written the
// record reads the slot's old record instead.  Wirebar processes take this
// lock on the slot table for those short stretches: a poster from the slot
// search until its record is written, the fetching node from reading a slot
// byte until it has read that slot's record.
//
// The lock covers one byte far past any real slot, so the file's bytes never
// change and TAV, which takes no lock, sees nothing of it.  It is an
// open-file-description lock: it belongs to the descriptor, so two
// descriptors of one process exclude each other as two processes do, and
// closing the descriptor releases it.
#pragma once

// Holds the lock on the slot table open as fd for its lifetime.
class slot_table_lock {
public:
    explicit slot_table_lock(int fd);
    ~slot_table_lock();
    slot_table_lock(const slot_table_lock&) = delete;
    slot_table_lock& operator=(const slot_table_lock&) = delete;

private:
    int fd_;
    int command_;  // the fcntl lock command that took the lock; 0 for none
};
