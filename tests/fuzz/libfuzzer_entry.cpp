// The libFuzzer entry of one target; WIREBAR_FUZZ_TARGET names its
// function.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "platform/run_time_error.h"
#include "fuzz_targets.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // libFuzzer reports on standard error; the console's log lines and any
    // line-mode output go nowhere, and no terminal is taken over.
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, 0);
        dup2(null, 1);
        close(null);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        WIREBAR_FUZZ_TARGET(data, size);
    } catch (const fuzz_failure& failure) {
        std::fprintf(stderr, "fuzz check failed: %s\n", failure.what());
        std::abort();
    } catch (const run_time_error& error) {
        std::fprintf(stderr, "run-time error %u raised\n", static_cast<unsigned>(error.code));
        std::abort();
    } catch (const program_exit& exit) {
        std::fprintf(stderr, "the program ended with exit code %d\n", exit.code);
        std::abort();
    }
    return 0;
}
