// Saving the configuration block into the executable file.
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "app/run_time_error.h"
#include "config/config_block.h"
#include "console/console.h"
#include "console/terminal.h"
#include "platform/dos_file.h"
#include "platform/host.h"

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

std::uint16_t write_at(int fd, std::uint64_t offset, const void* buffer, std::size_t size) {
    if (dos_seek(fd, static_cast<std::int64_t>(offset)) != 0) return dos_code::disk_write_error;
    return dos_write(fd, buffer, size);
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

// The temporary copy beside the executable; removed unless it has been
// renamed over the original.
struct temporary_copy {
    std::string path;
    int fd = -1;
    bool renamed = false;
    ~temporary_copy() {
        if (fd >= 0) ::close(fd);
        if (!path.empty() && !renamed) ::unlink(path.c_str());
    }
};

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

void create_copy_beside(const std::string& path, const struct stat& st, temporary_copy& copy) {
    std::string name = path + ".XXXXXX";
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    int fd = ::mkostemp(buffer.data(), O_CLOEXEC);
    if (fd < 0) raise_run_time_error(dos_error_of(errno));
    copy.path = buffer.data();
    copy.fd = fd;
    if (::fchmod(fd, st.st_mode & 07777) != 0) raise_run_time_error(dos_error_of(errno));
    // Keep the owner when the superuser saves; others cannot give files away.
    if (::geteuid() == 0 && ::fchown(fd, st.st_uid, st.st_gid) != 0)
        raise_run_time_error(dos_error_of(errno));
}

void copy_contents(int from, int to, std::uint64_t length) {
    std::vector<unsigned char> chunk(64 * 1024);
    for (std::uint64_t at = 0; at < length;) {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), length - at));
        fail_if(read_at(from, at, chunk.data(), n));
        fail_if(write_at(to, at, chunk.data(), n));
        at += n;
    }
}

void sync_directory_of(const std::string& path) {
    std::string directory = path.substr(0, path.find_last_of('/') + 1);
    if (directory.empty()) directory = ".";
    int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;  // the rename is done; this only hurries it to the disk
    ::fsync(fd);
    ::close(fd);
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

void write_configuration() {
    std::string path = own_executable_path();
    // Shown on the editor's screen and again once the terminal is given
    // back, in front of a report should the save fail.
    std::string writing = "Writing configuration to " + path;
    write_line(writing);
    print_after_screen_mode(writing);

    open_file original;
    if (path.empty()) raise_run_time_error(dos_code::file_not_found);
    original.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (original.fd < 0) raise_run_time_error(dos_error_of(errno));
    struct stat st {};
    if (::fstat(original.fd, &st) != 0) raise_run_time_error(dos_error_of(errno));
    if (!writable(path, st)) raise_run_time_error(dos_code::access_denied);

    std::uint64_t offset = block_offset_in(original.fd);
    check_block_in_file(original.fd, offset);

    temporary_copy copy;
    create_copy_beside(path, st, copy);
    copy_contents(original.fd, copy.fd, static_cast<std::uint64_t>(st.st_size));
    configuration_block saved = configuration.block;
    fail_if(write_at(copy.fd, offset, &saved, block_size));
    if (::fsync(copy.fd) != 0) raise_run_time_error(dos_code::disk_write_error);
    int fd = copy.fd;
    copy.fd = -1;
    if (::close(fd) != 0) raise_run_time_error(dos_code::disk_write_error);
    if (::rename(copy.path.c_str(), path.c_str()) != 0) raise_run_time_error(dos_error_of(errno));
    copy.renamed = true;
    sync_directory_of(path);
    configuration_as_loaded = saved;
}
