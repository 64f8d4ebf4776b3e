// The two access kinds of every work-directory file operation.
//
// A fatal-on-error operation ends the program at its first failure with a
// run-time error whose code is the DOS error code of the failure (2 file not
// found, 5 access denied, 100/101 for short reads and writes).
//
// A retried operation is repeated until it succeeds and never fails: a read
// past the current end waits until another node has written the data, a
// refused write waits until it goes through.  It has no bound of its own,
// but after a few immediate attempts it sleeps between tries, doubling the
// pause up to 50 ms, so a long wait does not burn a core.  A stop signal
// still ends such a wait: the link's signal handling (link/link_host.h)
// bounds how long the end of a link may take.  A record is always read whole from its
// start: a short read goes back and tries again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Fatal-on-error operations.
int open_fatal(const std::string& path);    // existing file, read/write
int create_fatal(const std::string& path);  // created or emptied
void close_fatal(int fd);
void seek_fatal(int fd, std::int64_t offset);
std::int64_t position_fatal(int fd);
bool eof_fatal(int fd);
// The file's length.  Tables that end early are read only as far as they
// go: a retried read past the end would wait for bytes nobody writes.
std::int64_t file_length_fatal(int fd);
void write_fatal(int fd, const void* buffer, std::size_t size);
// Reads what there is of size bytes at offset, without waiting for more:
// the number of bytes read, fewer than size where the file ends.  For
// tables read in blocks, whose end is where the read stops.
std::size_t read_at_fatal(int fd, std::int64_t offset, void* buffer, std::size_t size);

// Retried operations.
int open_retried(const std::string& path);
void read_retried(int fd, void* buffer, std::size_t size);
void write_retried(int fd, const void* buffer, std::size_t size);
// The same at a byte offset, leaving the position where it is.
void read_at_retried(int fd, std::int64_t offset, void* buffer, std::size_t size);
void write_at_retried(int fd, std::int64_t offset, const void* buffer, std::size_t size);

// A retried read that gives up after timeout_ms milliseconds of trying;
// returns whether the record was read.  The position is back at the start
// of the record when it gives up.
bool read_retried_for(int fd, void* buffer, std::size_t size, int timeout_ms);

// Waits between two tries of a retried operation: the first few tries go
// again at once, later ones sleep 1, 2, 4 ... up to 50 milliseconds, and
// call the retry watch before each sleep.
void retry_pause(unsigned attempt);

// Called before each sleep of a retried operation (nullptr, the default:
// nothing), so that the program can notice the operator while another
// program keeps a file away.  It must not call back into the file layer.
using retry_watch = void (*)();
void set_retry_watch(retry_watch watch);
