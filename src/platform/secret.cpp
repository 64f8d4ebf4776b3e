/*
 * Reads the first line of a private file into an anonymous page of its own and erases it again.
 * read_secret_file wipes what the secret held before, checks the file, then maps the page and
 * reads straight into it, so the bytes pass through no string or stream buffer here. A failed read
 * leaves no page behind; after a success the page stays mapped until wipe_secret.
 */
#include "platform/secret.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file_checks.h"

namespace {

constexpr std::size_t secret_page = 4096;

bool allocate(secret& s) {
    void* page = mmap(nullptr, secret_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                      -1, 0);
    if (page == MAP_FAILED) return false;
    madvise(page, secret_page, MADV_DONTDUMP);
    mlock(page, secret_page);  // best effort: a limit on locked memory only costs the swap guard
    s.bytes = static_cast<char*>(page);
    s.capacity = secret_page;
    s.length = 0;
    return true;
}

}  // namespace

std::string read_secret_file(const std::string& path, secret& s) {
    wipe_secret(s);
    // A FIFO or a device planted as the file would make the first read wait
    // for ever; only a regular file is read.
    struct stat st{};
    std::string why;
    int fd = open_regular_file(path, 0, st, why);
    if (fd < 0) return why;
    if (std::string fault = mode_fault(st.st_mode, S_IRWXG | S_IRWXO); !fault.empty()) {
        close(fd);
        return path + " " + fault + "; make it private (chmod 600)";
    }
    if (!allocate(s)) {
        close(fd);
        return "no memory for the secret of " + path;
    }
    ssize_t n;
    std::size_t total = 0;
    // One read may return less than asked, so the loop runs until end of file or a full page.
    while (total < s.capacity && (n = read(fd, s.bytes + total, s.capacity - total)) != 0) {
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved first, since close and the wipe may change errno.
            int error = errno;
            close(fd);
            wipe_secret(s);
            return "cannot read " + path + ": " + std::strerror(error);
        }
        total += static_cast<std::size_t>(n);
    }
    close(fd);
    char* end = static_cast<char*>(std::memchr(s.bytes, '\n', total));
    // A full page without a newline leaves no room for the closing NUL; the longest line that fits
    // is 4095 bytes and its newline.
    if (!end && total == s.capacity) {
        wipe_secret(s);
        return "the first line of " + path + " is too long";
    }
    s.length = end ? static_cast<std::size_t>(end - s.bytes) : total;
    if (s.length > 0 && s.bytes[s.length - 1] == '\r') --s.length;
    // Clears the line end and whatever followed it: of "abc\r\nxyz", 8 bytes read, 3 stay and 5
    // are zeroed.
    explicit_bzero(s.bytes + s.length, total - s.length);
    s.bytes[s.length] = '\0';
    return "";
}

void wipe_secret(secret& s) {
    if (!s.bytes) return;
    // Unlike a plain memset, explicit_bzero is not optimised away before the unmapping.
    explicit_bzero(s.bytes, s.capacity);
    munlock(s.bytes, s.capacity);
    munmap(s.bytes, s.capacity);
    s = secret{};
}

void wipe_string(std::string& s) {
    explicit_bzero(s.data(), s.size());
    s.clear();
}
