// Saving the configuration block into the executable file.
#include "config/write_configuration.h"

#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/terminal.h"
#include "platform/config_block.h"
#include "platform/dos_file.h"
#include "platform/host.h"
#include "platform/replace_file.h"
#include "platform/run_time_error.h"

namespace {

using elf_header = ElfW(Ehdr);
using elf_section_header = ElfW(Shdr);

constexpr std::size_t block_size = sizeof(configuration_block);
// No real executable has more; a header that says so is damage.
constexpr unsigned largest_section_count = 65535;

// Reads size bytes at offset, whole; 100 when fewer are there.
std::uint16_t read_at(int fd, std::uint64_t offset, void* buffer, std::size_t size) {
    auto* p = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        ssize_t n = ::pread(fd, p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return dos_error_of(errno);
        if (n == 0) return dos_code::disk_read_error;
        p += n;
        offset += static_cast<std::uint64_t>(n);
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

bool native_elf(const elf_header& h) {
    return std::memcmp(h.e_ident, ELFMAG, SELFMAG) == 0 &&
           h.e_ident[EI_CLASS] == (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32) &&
           h.e_shentsize == sizeof(elf_section_header) && h.e_shnum != 0 &&
           h.e_shnum <= largest_section_count && h.e_shstrndx < h.e_shnum;
}

void fail_if(std::uint16_t code) {
    if (code != 0) raise_run_time_error(code);
}

// The temporary copy a save writes beside the executable is named
// <executable> followed by replace_file's copy_infix and six characters of
// mkostemp's.  A save that was killed leaves its copy behind; the next save
// removes it.
constexpr std::size_t copy_suffix_length = 6;

struct open_file {
    int fd = -1;
    ~open_file() {
        if (fd >= 0) ::close(fd);
    }
};

// A running executable's write bits cannot be tried by opening it, so the
// check is made on its permissions: no write bit at all is a read-only file
// even for the superuser, as the read-only attribute was under DOS.
bool writable(const std::string& path, const struct stat& st) {
    return (st.st_mode & 0222) != 0 && ::access(path.c_str(), W_OK) == 0;
}

// The file offset of the block: its section's offset plus the block's
// distance from the section's start in memory.  100 when that is not inside
// the section.
std::uint64_t block_offset_in(int fd) {
    elf_section_place place;
    fail_if(find_elf_section(fd, configuration_section_name, place));
    auto block = reinterpret_cast<std::uintptr_t>(&configuration.block);
    std::uintptr_t section = executable_load_bias() + place.address;
    if (block < section || block - section + block_size > place.size)
        raise_run_time_error(dos_code::disk_read_error);
    return place.file_offset + (block - section);
}

void check_block_in_file(int fd, std::uint64_t offset) {
    configuration_block in_file;
    fail_if(read_at(fd, offset, &in_file, block_size));
    if (std::memcmp(&in_file, &configuration_as_loaded, block_size) != 0)
        raise_run_time_error(dos_code::disk_read_error);
}

// The whole file as it is now, to be written back with the new block in it.
std::string contents_of(int fd, std::uint64_t length) {
    std::string contents(static_cast<std::size_t>(length), '\0');
    fail_if(read_at(fd, 0, contents.data(), contents.size()));
    return contents;
}

std::string directory_of(const std::string& path) {
    std::string directory = path.substr(0, path.find_last_of('/') + 1);
    return directory.empty() ? "." : directory;
}

// True for a name that replace_file makes for the executable's copy.
bool is_copy_name(std::string_view name, std::string_view executable_name) {
    std::size_t prefix = executable_name.size() + copy_infix.size();
    return name.size() == prefix + copy_suffix_length &&
           name.substr(0, executable_name.size()) == executable_name &&
           name.substr(executable_name.size(), copy_infix.size()) == copy_infix;
}

// Removes the copies that killed saves left beside the executable: regular
// files of the owner a copy gets, never what a symbolic link points to.
// directory_fd is the executable's directory; the caller holds its lock.
void remove_stale_copies(int directory_fd, const std::string& path, const struct stat& st) {
    std::string executable_name = path.substr(path.find_last_of('/') + 1);
    int fd = ::dup(directory_fd);
    DIR* directory = fd < 0 ? nullptr : ::fdopendir(fd);
    if (directory == nullptr) {
        if (fd >= 0) ::close(fd);
        return;  // nothing is cleared; the save itself goes ahead
    }
    uid_t owner = ::geteuid() == 0 ? st.st_uid : ::geteuid();
    while (const dirent* entry = ::readdir(directory)) {
        if (!is_copy_name(entry->d_name, executable_name)) continue;
        struct stat copy_stat {};
        if (::fstatat(::dirfd(directory), entry->d_name, &copy_stat, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (!S_ISREG(copy_stat.st_mode) || copy_stat.st_uid != owner) continue;
        ::unlinkat(::dirfd(directory), entry->d_name, 0);
    }
    ::closedir(directory);
}

// Every save holds a shared lock of the executable's directory while its
// copy exists; clearing stale copies needs the lock alone, so it never
// removes the copy of a save under way in another process.  True when this
// save holds the lock alone and may clear (it takes the shared lock when
// done); otherwise it takes the shared lock where it can.  Nothing here waits: whoever else holds the lock (any user who may
// read the directory can take it) only keeps this save from clearing.
bool may_clear_beside(int directory_fd) {
    if (directory_fd < 0) return false;
    bool alone = ::flock(directory_fd, LOCK_EX | LOCK_NB) == 0;
    if (!alone) ::flock(directory_fd, LOCK_SH | LOCK_NB);
    return alone;
}

}  // namespace

std::uint16_t find_elf_section(int fd, std::string_view name, elf_section_place& place) {
    elf_header header;
    if (std::uint16_t code = read_at(fd, 0, &header, sizeof header)) return code;
    if (!native_elf(header)) return dos_code::disk_read_error;
    std::vector<elf_section_header> sections(header.e_shnum);
    if (std::uint16_t code = read_at(fd, header.e_shoff, sections.data(),
                                     sections.size() * sizeof(elf_section_header)))
        return code;
    const elf_section_header& names = sections[header.e_shstrndx];
    std::vector<char> name_table(names.sh_size);
    if (std::uint16_t code = read_at(fd, names.sh_offset, name_table.data(), name_table.size()))
        return code;
    for (const elf_section_header& s : sections) {
        if (s.sh_type != SHT_PROGBITS || s.sh_name >= name_table.size()) continue;
        const char* at = name_table.data() + s.sh_name;
        std::size_t room = name_table.size() - s.sh_name;
        if (std::string_view(at, strnlen(at, room)) != name) continue;
        place = {s.sh_offset, s.sh_addr, s.sh_size};
        return 0;
    }
    return dos_code::disk_read_error;
}

namespace {

// Saving into the executable fails for a user who may not write it or its
// folder, as for an installed program: the settings file is the way out.
constexpr const char* settings_file_advice =
    "wirebar: the executable cannot be rewritten; keep the settings in a file instead: "
    "WIREBAR_SETTINGS=FILE wirebar /CONFIG";

void write_block_into(const std::string& path) {
    open_file original;
    if (path.empty()) raise_run_time_error(dos_code::file_not_found);
    original.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (original.fd < 0) raise_run_time_error(dos_error_of(errno));
    struct stat st {};
    if (::fstat(original.fd, &st) != 0) raise_run_time_error(dos_error_of(errno));
    if (!writable(path, st)) raise_run_time_error(dos_code::access_denied);

    std::uint64_t offset = block_offset_in(original.fd);
    check_block_in_file(original.fd, offset);

    // The directory's lock is held until the copy is renamed over.
    open_file directory;
    directory.fd = ::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (may_clear_beside(directory.fd)) {
        remove_stale_copies(directory.fd, path, st);
        ::flock(directory.fd, LOCK_SH | LOCK_NB);  // others may save beside this one now
    }
    std::string contents = contents_of(original.fd, static_cast<std::uint64_t>(st.st_size));
    configuration_block saved = configuration.block;
    std::memcpy(contents.data() + offset, &saved, block_size);
    fail_if(replace_file(path, contents, &st));
    configuration_as_loaded = saved;
}

}  // namespace

void write_configuration() {
    std::string path = own_executable_path();
    // Shown on the editor's screen and again once the terminal is given
    // back, in front of a report should the save fail.
    std::string writing = "Writing configuration to " + path;
    write_line(writing);
    print_after_screen_mode(writing);
    try {
        write_block_into(path);
    } catch (run_time_error& e) {
        e.file = path;
        if (e.code == dos_code::access_denied) e.advice = settings_file_advice;
        throw;
    }
}
