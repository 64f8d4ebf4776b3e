// Host file operations that answer with DOS error codes.
//
// The teleconference files are shared with other processes, and every failure
// the program treats as fatal is reported with the DOS error code of the
// failed operation.  These wrappers make the POSIX calls and translate errno:
// ENOENT 2, ENOTDIR 3, EMFILE/ENFILE 4, EACCES/EPERM/EROFS/ETXTBSY/EISDIR 5,
// EBADF 6; a read that delivers fewer bytes than asked is 100 and a write
// that stores fewer is 101.  Every call returns 0 on success.
//
// "Open existing for reading and writing with deny-none sharing" is
// open(O_RDWR); create is O_RDWR|O_CREAT|O_TRUNC with mode 0666 before the
// umask, because the processes of other nodes must write these files too.
// Neither follows a symbolic link, and anything but a regular file (a link, a
// directory, a FIFO, a device) is refused with code 5.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace dos_code {
inline constexpr std::uint16_t file_not_found = 2;
inline constexpr std::uint16_t path_not_found = 3;
inline constexpr std::uint16_t too_many_open_files = 4;
inline constexpr std::uint16_t access_denied = 5;
inline constexpr std::uint16_t invalid_handle = 6;
inline constexpr std::uint16_t invalid_access_code = 12;
inline constexpr std::uint16_t disk_read_error = 100;
inline constexpr std::uint16_t disk_write_error = 101;
}  // namespace dos_code

// The DOS file mode for every later open of an existing file.  Its low three
// bits choose the access: 0 read only, 1 write only, 2 read and write (the
// DOS default); any other value makes an open fail with code 12.  Its sharing
// bits have no counterpart on the host, whose processes never lock one
// another out of a file, so every open behaves as deny-none.  The entry sets
// shared_file_mode at start-up.
extern std::uint8_t file_mode;
inline constexpr std::uint8_t shared_file_mode = 66;  // 42h: read/write, deny none

// The DOS error code for a host errno value (5 for anything not listed).
std::uint16_t dos_error_of(int host_errno);

// Opens an existing file with the access of file_mode; sets fd.
std::uint16_t dos_open(const std::string& path, int& fd);
// Opens an existing file for reading only, whatever file_mode says: for a
// file the program never writes, which may belong to another user.
std::uint16_t dos_open_to_read(const std::string& path, int& fd);
// Creates the file, or empties it if it exists; sets fd.
std::uint16_t dos_create(const std::string& path, int& fd);
std::uint16_t dos_close(int fd);
// Moves to the byte offset from the start of the file.
std::uint16_t dos_seek(int fd, std::int64_t offset);
// The current byte offset.
std::uint16_t dos_position(int fd, std::int64_t& offset);
// The file's length in bytes.
std::uint16_t dos_length(int fd, std::int64_t& length);
// at_end becomes true when the position is at or past the end of the file.
std::uint16_t dos_eof(int fd, bool& at_end);
// Reads size bytes at the current position; fewer is error 100 (the
// position then stands after what was read).
std::uint16_t dos_read(int fd, void* buffer, std::size_t size);
// Writes size bytes at the current position; fewer is error 101.
std::uint16_t dos_write(int fd, const void* buffer, std::size_t size);
// The same, telling how many bytes went through before a failure.
std::uint16_t dos_read(int fd, void* buffer, std::size_t size, std::size_t& transferred);
std::uint16_t dos_write(int fd, const void* buffer, std::size_t size, std::size_t& transferred);
// Moves delta bytes from the current position (back when negative).
std::uint16_t dos_skip(int fd, std::int64_t delta);
// Reads up to size bytes at the byte offset, leaving the position where it
// is; transferred is fewer than size only where the file ends.
std::uint16_t dos_read_at(int fd, std::int64_t offset, void* buffer, std::size_t size,
                          std::size_t& transferred);
// Writes size bytes at the byte offset, leaving the position where it is;
// fewer is error 101.
std::uint16_t dos_write_at(int fd, std::int64_t offset, const void* buffer, std::size_t size);
