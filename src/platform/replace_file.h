// Replacing a file as a whole, so that no reader ever sees half of it.
//
// The new contents go to a temporary file beside the old one, which is
// synced and then renamed over it; the folder is synced after the rename.
// A failure at any step removes the temporary file and leaves the old file
// as it was.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

// The temporary file is named path + copy_infix + six characters of
// mkostemp's, so that what a killed save left can be told from other files.
inline constexpr std::string_view copy_infix = ".save-";

// Replaces the file at path with contents.  The new file takes the mode of
// like (and its owner when the superuser saves), or, with like null, the
// mode 0666 less the umask.  Returns 0, or the DOS code of the failed step:
// the system's error of a failed create or rename (5 for a folder that may
// not be written), 101 when the contents cannot be written or synced.
std::uint16_t replace_file(const std::string& path, std::string_view contents,
                           const struct stat* like);
