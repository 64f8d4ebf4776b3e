#include "transport/secure_module.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <vector>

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

bool file_exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::string last_dl_error() {
    const char* e = ::dlerror();
    return e ? e : "unknown error";
}

// Loads the module at path: its table, or nullptr with why.
const secure_module_functions* open_module(const std::string& path, std::string& why) {
    // Every symbol bound now, none shared with what is loaded later: a module
    // that cannot run is found here, not in the middle of a handshake.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        why = last_dl_error();
        return nullptr;
    }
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
        loaded = open_module(path, why);
        if (loaded) return "";
        tried += (tried.empty() ? "" : "; ") + why;
        // A module that is there but cannot be used is not passed over for
        // another one further on: that would hide what is wrong with it.
        if (file_exists(path)) break;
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
