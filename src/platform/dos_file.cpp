#include "platform/dos_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::uint8_t file_mode = 2;

std::uint16_t dos_error_of(int host_errno) {
    switch (host_errno) {
    case ENOENT: return dos_code::file_not_found;
    case ENOTDIR: return dos_code::path_not_found;
    case EMFILE:
    case ENFILE: return dos_code::too_many_open_files;
    case EBADF: return dos_code::invalid_handle;
    default: return dos_code::access_denied;
    }
}

// Every file is opened without following a symbolic link and must be a
// regular file.  The work directory is writable by every node's process: a
// link placed there under a table's name would otherwise make the program
// empty or write whatever file it points to.  O_NOFOLLOW stops the open (and
// a create's truncation) at a link; O_NONBLOCK keeps the open of a FIFO from
// waiting for a writer, and the type test then refuses it like a directory or
// a device, as DOS would refuse anything that is not a file.
static std::uint16_t open_with(const std::string& path, int flags, int& fd) {
    if (path.empty()) return dos_code::file_not_found;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return dos_error_of(errno);  // ELOOP for a link: 5
    // O_NONBLOCK stays: it changes nothing for a regular file.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        fd = -1;
        return dos_code::access_denied;
    }
    return 0;
}

// The open flags for the access bits of a DOS file mode; -1 for the codes
// DOS refuses (3 to 7).
static int access_flags_of(std::uint8_t mode) {
    switch (mode & 7) {
    case 0: return O_RDONLY;
    case 1: return O_WRONLY;
    case 2: return O_RDWR;
    default: return -1;
    }
}

std::uint16_t dos_open(const std::string& path, int& fd) {
    int flags = access_flags_of(file_mode);
    if (flags < 0) return dos_code::invalid_access_code;
    return open_with(path, flags, fd);
}

std::uint16_t dos_open_to_read(const std::string& path, int& fd) {
    return open_with(path, O_RDONLY, fd);
}

std::uint16_t dos_create(const std::string& path, int& fd) {
    return open_with(path, O_RDWR | O_CREAT | O_TRUNC, fd);
}

std::uint16_t dos_close(int fd) {
    // After EINTR the descriptor is gone on Linux: do not close it twice.
    if (::close(fd) != 0 && errno != EINTR) return dos_error_of(errno);
    return 0;
}

std::uint16_t dos_seek(int fd, std::int64_t offset) {
    if (offset < 0) return dos_code::access_denied;
    if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) return dos_error_of(errno);
    return 0;
}

std::uint16_t dos_position(int fd, std::int64_t& offset) {
    off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at < 0) return dos_error_of(errno);
    offset = at;
    return 0;
}

std::uint16_t dos_length(int fd, std::int64_t& length) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return dos_error_of(errno);
    length = st.st_size;
    return 0;
}

std::uint16_t dos_eof(int fd, bool& at_end) {
    std::int64_t at = 0, length = 0;
    if (std::uint16_t code = dos_position(fd, at)) return code;
    if (std::uint16_t code = dos_length(fd, length)) return code;
    at_end = at >= length;
    return 0;
}

std::uint16_t dos_skip(int fd, std::int64_t delta) {
    if (::lseek(fd, static_cast<off_t>(delta), SEEK_CUR) < 0) return dos_error_of(errno);
    return 0;
}

std::uint16_t dos_read(int fd, void* buffer, std::size_t size) {
    std::size_t done = 0;
    return dos_read(fd, buffer, size, done);
}

std::uint16_t dos_read(int fd, void* buffer, std::size_t size, std::size_t& done) {
    auto* p = static_cast<unsigned char*>(buffer);
    done = 0;
    while (done < size) {
        ssize_t n = ::read(fd, p + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return dos_error_of(errno);
        if (n == 0) return dos_code::disk_read_error;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

std::uint16_t dos_write(int fd, const void* buffer, std::size_t size) {
    std::size_t done = 0;
    return dos_write(fd, buffer, size, done);
}

std::uint16_t dos_write(int fd, const void* buffer, std::size_t size, std::size_t& done) {
    const auto* p = static_cast<const unsigned char*>(buffer);
    done = 0;
    while (done < size) {
        ssize_t n = ::write(fd, p + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return dos_code::disk_write_error;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

std::uint16_t dos_read_at(int fd, std::int64_t offset, void* buffer, std::size_t size,
                          std::size_t& done) {
    done = 0;
    if (offset < 0) return dos_code::access_denied;
    // One read: every file is a regular file (open_with refuses anything
    // else), and a regular file's read comes back short only at its end, so
    // a second read there would only find nothing.
    ssize_t n;
    do {
        n = ::pread(fd, buffer, size, static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    if (n < 0) return dos_error_of(errno);
    done = static_cast<std::size_t>(n);
    return 0;
}

std::uint16_t dos_write_at(int fd, std::int64_t offset, const void* buffer, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(buffer);
    if (offset < 0) return dos_code::access_denied;
    for (std::size_t done = 0; done < size;) {
        ssize_t n = ::pwrite(fd, p + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return dos_code::disk_write_error;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}
