// Raising a run-time error.
//
// A failure that the program treats as fatal (a fatal-on-error file
// operation, a failed save of the settings, a fault of the run time) ends the
// program through the framed report of the fatal error report.  Raising is a
// C++ exception that carries the error code and the code address of the place
// that raised, and the file involved when there is one; the entry catches
// it, prints the report, names the error and the file on standard error and
// ends with exit code 6 (platform/exit_codes.h).
#pragma once

#include <cstdint>
#include <string>

struct run_time_error {
    std::uint16_t code;         // run-time error code (DOS or run-time number)
    std::uintptr_t address;     // code address of the instruction after the call that raised
    std::string file = {};      // the file the failed operation worked on; empty when none
    std::string advice = {};    // a line for standard error after the report; empty: none
};

// Throws run_time_error with the code and the caller's return address.
// Never returns.
[[noreturn]] void raise_run_time_error(std::uint16_t code);
// The same with the address given: a helper that checks on behalf of its
// caller (a fatal-on-error file operation) names its caller's call.
[[noreturn]] void raise_run_time_error_at(std::uint16_t code, std::uintptr_t address);
// The same two, naming the file the failed operation worked on.
[[noreturn]] void raise_run_time_error_on(std::uint16_t code, const std::string& file);
[[noreturn]] void raise_run_time_error_at(std::uint16_t code, std::uintptr_t address,
                                          const std::string& file);

// The return address of the function this is inlined into.
__attribute__((always_inline)) inline std::uintptr_t caller_address() {
    return reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
}

// An ordinary end of the program from deep inside it (a line that cannot be
// opened ends with 1, a full teleconference with 4; platform/exit_codes.h):
// thrown, caught at the entry, which restores the terminal and returns the
// code.  No report.
struct program_exit {
    int code;
};
[[noreturn]] void end_program(int code);
