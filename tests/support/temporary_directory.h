// A fresh directory under /tmp for one test, removed with everything in it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

struct temporary_directory {
    std::string path;

    explicit temporary_directory(const std::string& tag) {
        std::string name = "/tmp/wirebar-" + tag + "-XXXXXX";
        if (::mkdtemp(name.data()) != nullptr) path = name;
    }
    ~temporary_directory() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    temporary_directory(const temporary_directory&) = delete;
    temporary_directory& operator=(const temporary_directory&) = delete;
};
