// Saving the configuration block into the executable file, and finding the
// block's section in an ELF file.
#pragma once

#include <cstdint>
#include <string_view>

// Where a section of an ELF file lies in the file and where the loader puts
// it (before the load bias).
struct elf_section_place {
    std::uint64_t file_offset = 0;
    std::uint64_t address = 0;
    std::uint64_t size = 0;
};
// Finds the section called name in the ELF file open at fd from its section
// headers.  Returns 0, 100 when the file cannot be read as an ELF file of this
// machine's class or holds no such section with file contents, or the DOS
// code of a failed read.
std::uint16_t find_elf_section(int fd, std::string_view name, elf_section_place& place);

// Writes the 40 bytes of the block in memory into the executable file, so the
// next start reads them.  Prints "Writing configuration to " and the path
// first.  A running executable cannot be opened for writing, so a copy of
// the file is written beside it (same length, same mode, only the 40 bytes
// of the block changed), synced and renamed over it.  Before that the bytes
// at the block's place in the file must be the block as loaded.  Every
// failure raises a run-time error and leaves the file as it was: the DOS
// code of a failed open or create (5 for a read-only executable or
// directory), 100 when the file cannot be read or does not hold the block
// where it was loaded from, 101 when the copy cannot be written whole.
// Returns only on success.
void write_configuration();
