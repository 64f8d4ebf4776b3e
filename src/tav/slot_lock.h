// An advisory lock that keeps Wirebar processes apart on one slot table.
//
// Two posters that search the same node's slot table at the same moment can
// both find the same free slot, and one message overwrites the other.  A
// fetch that reads a slot byte set by a poster which has not yet written the
// record reads the slot's old record instead; and a poster that takes a slot
// the fetch has just cleared can overwrite its record before the fetch has
// read it.  Wirebar processes take this lock on the slot table for those
// short stretches: a poster from the slot search until its record is
// written, the fetching node from reading a slot byte until it has read that
// slot's record.
//
// The lock covers one byte far past any real slot, so the file's bytes never
// change and TAV, which takes no lock, sees nothing of it.  It is an
// open-file-description lock: it belongs to the open file, so two
// descriptors of one process exclude each other as two processes do, and
// closing the descriptor releases it.
#pragma once

#include <sys/types.h>

// Waits until the lock on the slot table open as fd is free and takes it,
// asking again with the retried operations' pause while another process
// holds it.
void lock_slot_table(int fd);
// Gives the lock back; closing the slot table does the same.
void unlock_slot_table(int fd);

// The same kind of lock on the byte at offset of the file open as fd (for
// writing), held for long rather than a short stretch: taken without
// waiting; false when another open file holds it (or the file takes no
// lock).  Closing the descriptor gives it back, as does the end of the
// process, however it ends.
bool try_lock_byte(int fd, off_t offset);
// True when another open file holds the lock on the byte at offset.
bool byte_locked_elsewhere(int fd, off_t offset);
