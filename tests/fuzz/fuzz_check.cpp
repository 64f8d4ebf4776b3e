/*
 * Turns a failed condition into a fuzz_failure carrying the given message.
 */
#include "fuzz_targets.h"

void fuzz_check(bool condition, const std::string& what) {
    if (!condition) throw fuzz_failure(what);
}
