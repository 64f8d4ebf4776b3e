// Opening files that another local user could have put in the program's way.
//
// A file the program reads for a secret, a lock or its own code must not
// make it wait (opening or reading a FIFO blocks until someone writes), must
// not be a symbolic link to somewhere else, and is judged by the file that
// was opened, not by a name looked up again later.  What is wrong with a
// file's mode is said in words the sysop can act on.
#pragma once

#include <sys/stat.h>

#include <string>

// Opens path for reading (extra adds to O_RDONLY), without waiting and
// without following a symbolic link as its last part.  The descriptor of a
// regular file, with st from fstat of it; else -1, errno (ENOENT when there
// is no such file), and why holds one line that names path and says why.
int open_regular_file(const std::string& path, int extra, struct stat& st, std::string& why);

// The bits of mode that are also in forbidden, in words: "can be written by
// its group", "can be read and written by its group and read by others";
// "" when none of them is set.
std::string mode_fault(mode_t mode, mode_t forbidden);
