// Where a line's bytes are written, one attempt at a time.
//
// A sink is a descriptor, or a session (TLS, SSH) over one.  A waiting send
// (write_waiting) waits for the line to become writable, as the driver's
// transmit with wait does; when the link is ending it may bound that wait
// (set_send_wait_limit).  Traffic on a tty or a network line never waits:
// it writes what the device or connection takes now (write_now) and keeps
// the rest in the line's outbox.  What a
// bounded wait did not send is the caller's to report: nothing here shows
// or logs.
#pragma once

#include <cstddef>
#include <string>

// write_some hands on some of bytes and returns how many it took (> 0), 0
// when none can go now (wait_for is then set to the poll events to wait for
// on fd), or -1 when the line failed (why: the reason).
struct byte_sink {
    long (*write_some)(void* context, int fd, const char* bytes, std::size_t count,
                       short& wait_for, std::string& why);
    void* context;
    int fd;
};
// The sink of a non-blocking descriptor: a socket (written without SIGPIPE)
// when is_socket, else a file or tty.
byte_sink descriptor_sink(int fd, bool is_socket);

// Writes all of bytes to sink, waiting for it to take more as long as the
// send wait limit allows.  Returns how many bytes were written; fewer than
// count when the line failed (why: the reason) or the wait limit ran out
// (why empty: the caller reports the rest as dropped output).
std::size_t write_waiting(const byte_sink& sink, const char* bytes, std::size_t count,
                          std::string& why);
// Hands sink as much of bytes as it takes now, without waiting.  Returns
// how many bytes went; why is set when the line failed, empty when it only
// took no more.
std::size_t write_now(const byte_sink& sink, const char* bytes, std::size_t count,
                      std::string& why);

// Bounds how long write_waiting waits for a line that takes no more
// characters: after ms milliseconds without progress it gives up.  A
// negative value (the default) waits for ever.
void set_send_wait_limit(int ms);
