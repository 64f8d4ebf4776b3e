/*
 * Takes the size from fstat, so the file position is neither used nor moved.
 */
#include "tav/file_length.h"

#include <cerrno>
#include <sys/stat.h>

#include "app/run_time_error.h"
#include "platform/dos_file.h"

std::int64_t file_length_fatal(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0) raise_run_time_error(dos_error_of(errno));
    return st.st_size;
}
