// Secrets read from files: passwords and key passphrases.
//
// A secret never comes from the command line or the environment, where any
// user could read it; it is the first line of a file that only its owner may
// read.  The bytes live in a page of their own that is kept out of core
// dumps and out of swap, are read just before they are used and wiped as
// soon as they have been handed on.
#pragma once

#include <cstddef>
#include <string>

struct secret {
    char* bytes = nullptr;  // NUL-terminated
    std::size_t length = 0;
    std::size_t capacity = 0;
};

// Reads the first line of path (without its line end) into s.  "" on
// success, else why not: the file cannot be read, is readable by group or
// others, or its line does not fit the page.  The reason never holds any of
// the file's bytes.
std::string read_secret_file(const std::string& path, secret& s);
// Overwrites the secret's bytes and frees its page.
void wipe_secret(secret& s);
// Overwrites the bytes of an ordinary string that held a secret on its way
// out (a line built for the wire) and empties it.
void wipe_string(std::string& s);
