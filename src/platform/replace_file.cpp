/*
 * Builds the new contents in a temporary_copy and makes the rename the last step that can fail.
 * create_beside fills that object with the name and descriptor, replace_file writes, syncs and
 * closes through it, and every early return leaves the cleanup to its destructor.
 */
#include "platform/replace_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/dos_file.h"

namespace {

// The temporary copy beside the file; removed unless it has been renamed
// over the original.
struct temporary_copy {
    std::string path;
    int fd = -1;
    bool renamed = false;
    ~temporary_copy() {
        if (fd >= 0) ::close(fd);
        if (!path.empty() && !renamed) ::unlink(path.c_str());
    }
};

std::uint16_t create_beside(const std::string& path, const struct stat* like,
                            temporary_copy& copy) {
    std::string name = path + std::string(copy_infix) + "XXXXXX";
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    int fd = ::mkostemp(buffer.data(), O_CLOEXEC);
    if (fd < 0) return dos_error_of(errno);
    // Recorded before the mode and owner are set, so that a failure there still closes and unlinks
    // the file.
    copy.path = buffer.data();
    copy.fd = fd;
    mode_t mode = 0;
    if (like != nullptr) {
        mode = like->st_mode & 07777;
    } else {
        mode_t mask = ::umask(0);
        ::umask(mask);
        // With a umask of 022 this gives 0644; mkostemp itself creates the file as 0600.
        mode = 0666 & ~mask;
    }
    if (::fchmod(fd, mode) != 0) return dos_error_of(errno);
    // Keep the owner when the superuser saves; others cannot give files away.
    if (like != nullptr && ::geteuid() == 0 && ::fchown(fd, like->st_uid, like->st_gid) != 0)
        return dos_error_of(errno);
    return 0;
}

void sync_folder_of(const std::string& path) {
    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the folder is empty and
    // becomes "."; "a/b" gives "a/".
    std::string folder = path.substr(0, path.find_last_of('/') + 1);
    if (folder.empty()) folder = ".";
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;  // the rename is done; this only hurries it to the disk
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

std::uint16_t replace_file(const std::string& path, std::string_view contents,
                           const struct stat* like) {
    temporary_copy copy;
    if (std::uint16_t code = create_beside(path, like, copy)) return code;
    if (dos_write(copy.fd, contents.data(), contents.size()) != 0)
        return dos_code::disk_write_error;
    // Synced before the rename, or a crash could leave the final name on contents that never
    // reached the disk.
    if (::fsync(copy.fd) != 0) return dos_code::disk_write_error;
    int fd = copy.fd;
    // Cleared before the close, because a failed close must not be repeated by the destructor.
    copy.fd = -1;
    if (::close(fd) != 0) return dos_code::disk_write_error;
    if (::rename(copy.path.c_str(), path.c_str()) != 0) return dos_error_of(errno);
    copy.renamed = true;
    sync_folder_of(path);
    return 0;
}
