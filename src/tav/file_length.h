// The length of an open work-directory file.
//
// Tables that end early are read only as far as they go: a retried read past
// the end would wait for bytes that nobody is going to write.
#pragma once

#include <cstdint>

// The file's length in bytes; a failed query is a fatal run-time error with
// its DOS code, as the end-of-file test is.
std::int64_t file_length_fatal(int fd);
