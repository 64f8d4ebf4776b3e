// A TLS and SSH module as another build of the program would make it: the
// entry point is there, but its table names a build this program is not.
#include "transport/secure_module.h"

namespace {

const secure_module_functions table = [] {
    secure_module_functions t{};
    t.build = "0.9 plain 0000000000000000";
    return t;
}();

}  // namespace

extern "C" const secure_module_functions* wirebar_secure_module() {
    return &table;
}
