#include "transport/secure_module.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/file_checks.h"
#include "platform/host.h"

// Defined only where the module's code is linked into the program itself;
// elsewhere the linker leaves the reference null (hidden: it is never looked
// up at run time) and the module is loaded from its file.
extern "C" __attribute__((weak, visibility("hidden"))) const secure_module_functions*
wirebar_secure_module();

namespace {

// From CMake: the module's file name, the folder it is installed in relative
// to the installed executable's, and the build both are made by.
constexpr const char* module_file_name = WIREBAR_SECURE_MODULE_FILE;
constexpr const char* installed_from_bin = WIREBAR_SECURE_MODULE_FROM_BIN;
constexpr const char* program_build = WIREBAR_SECURE_BUILD;

const secure_module_functions* loaded = nullptr;

// Where the module may be, in the order they are tried; none when the
// program cannot tell where it is (a bare name would send dlopen searching
// the library path).
std::vector<std::string> module_paths() {
    std::string program = own_executable_path();
    if (program.empty() || program[0] != '/') return {};
    std::filesystem::path folder = std::filesystem::path(program).parent_path();
    return {(folder / module_file_name).string(),
            (folder / installed_from_bin / module_file_name).lexically_normal().string()};
}

std::string last_dl_error() {
    const char* e = ::dlerror();
    return e ? e : "unknown error";
}

// Whether st belongs to root or to the user the program runs as.
bool trusted_owner(const struct stat& st) {
    return st.st_uid == 0 || st.st_uid == ::geteuid();
}

// Why the folder at path (already resolved) is not trusted, or "".  Only
// root or this user may own it, and nobody else may write it, except in a
// sticky folder of root's (/tmp): there nobody can rename or remove what
// another user owns, and the files and folders below are checked in turn.
std::string folder_fault(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return "its folder " + path + " cannot be read";
    if (!S_ISDIR(st.st_mode)) return path + " is not a folder";
    if (!trusted_owner(st))
        return "its folder " + path + " belongs to user " + std::to_string(st.st_uid) +
               ", not to root or to this user";
    bool shared_but_safe = (st.st_mode & S_ISVTX) && st.st_uid == 0;
    if (std::string fault = mode_fault(st.st_mode, S_IWGRP | S_IWOTH);
        !fault.empty() && !shared_but_safe)
        return "its folder " + path + " " + fault;
    return "";
}

// Why the module file opened as st, and every folder above it up to /, is
// not to be trusted with running code in this process, or "".
std::string module_fault(const std::string& path, const struct stat& st) {
    if (!trusted_owner(st))
        return "it belongs to user " + std::to_string(st.st_uid) + ", not to root or to this user";
    if (std::string fault = mode_fault(st.st_mode, S_IWGRP | S_IWOTH); !fault.empty())
        return "it " + fault;
    char real[PATH_MAX];
    std::string folder = std::filesystem::path(path).parent_path().string();
    if (!::realpath(folder.c_str(), real)) return "its folder " + folder + " cannot be resolved";
    for (std::filesystem::path at = real;; at = at.parent_path()) {
        if (std::string fault = folder_fault(at.string()); !fault.empty()) return fault;
        if (at == at.root_path()) break;
    }
    return "";
}

// dlerror names the file by the descriptor it was loaded through; the
// operator knows it by its path.
std::string dl_error_of(const std::string& path, const std::string& loaded_as) {
    std::string e = last_dl_error();
    if (e.compare(0, loaded_as.size(), loaded_as) == 0) e.replace(0, loaded_as.size(), path);
    return e;
}

// Opens and checks the module at path, then loads what was checked: the
// descriptor's file, not the name looked up again, so that nothing swapped
// in between runs.  The library handle, or nullptr with why; exists tells
// whether there is a file at path at all.
void* load_checked(const std::string& path, std::string& why, bool& exists) {
    struct stat st;
    int fd = open_regular_file(path, 0, st, why);
    exists = fd >= 0 || errno != ENOENT;
    if (fd < 0) {
        if (!exists) why = path + ": cannot open shared object file: No such file or directory";
        else why = path + " is refused: " + why;
        return nullptr;
    }
    if (std::string fault = module_fault(path, st); !fault.empty()) {
        ::close(fd);
        why = path + " is refused: " + fault;
        return nullptr;
    }
    std::string loaded_as = "/proc/self/fd/" + std::to_string(fd);
    // Every symbol bound now, none shared with what is loaded later: a module
    // that cannot run is found here, not in the middle of a handshake.
    void* handle = ::dlopen(loaded_as.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) why = dl_error_of(path, loaded_as);
    ::close(fd);
    return handle;
}

// Loads the module at path: its table, or nullptr with why.
const secure_module_functions* open_module(const std::string& path, std::string& why,
                                           bool& exists) {
    void* handle = load_checked(path, why, exists);
    if (!handle) return nullptr;
    using entry_point = const secure_module_functions* (*)();
    auto entry = reinterpret_cast<entry_point>(::dlsym(handle, "wirebar_secure_module"));
    const secure_module_functions* table = entry ? entry() : nullptr;
    if (!entry) why = last_dl_error();
    else if (!table || !table->build)
        why = path + ": the module gives no table";
    else if (std::strcmp(table->build, program_build) != 0)
        why = path + " is from another build (" + table->build + "; this program is " +
              program_build + ")";
    else
        return table;
    ::dlclose(handle);
    return nullptr;
}

}  // namespace

std::string load_secure_module() {
    if (loaded) return "";
    if (wirebar_secure_module) {
        loaded = wirebar_secure_module();
        return "";
    }
    std::string tried;
    for (const std::string& path : module_paths()) {
        std::string why;
        bool exists = false;
        loaded = open_module(path, why, exists);
        if (loaded) return "";
        tried += (tried.empty() ? "" : "; ") + why;
        // A module that is there but cannot be used is not passed over for
        // another one further on: that would hide what is wrong with it.
        if (exists) break;
    }
    if (tried.empty()) tried = "the program cannot tell the folder it is in";
    return "cannot load the TLS and SSH module: " + tried;
}

const secure_module_functions& secure_module() {
    return *loaded;
}

const secure_module_functions* loaded_secure_module() {
    return loaded;
}
