// Raising a run-time error.
//
// A failure that the program treats as fatal (a fatal-on-error file
// operation, a failed save of the settings, a fault of the run time) ends the
// program through the framed report of the fatal error report.  Raising is a
// C++ exception that carries the error code and the code address of the place
// that raised; the entry catches it, prints the report and ends with exit
// code 0.
#pragma once

#include <cstdint>

struct run_time_error {
    std::uint16_t code;         // run-time error code (DOS or run-time number)
    std::uintptr_t address;     // code address of the instruction after the call that raised
};

// Throws run_time_error with the code and the caller's return address.
// Never returns.
[[noreturn]] void raise_run_time_error(std::uint16_t code);
// The same with the address given: a helper that checks on behalf of its
// caller (a fatal-on-error file operation) names its caller's call.
[[noreturn]] void raise_run_time_error_at(std::uint16_t code, std::uintptr_t address);

// The return address of the function this is inlined into.
__attribute__((always_inline)) inline std::uintptr_t caller_address() {
    return reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
}

// An ordinary end of the program from deep inside it (a missing serial
// driver ends with 1, a full teleconference with 0): thrown, caught at the
// entry, which restores the terminal and returns the code.  No report.
struct program_exit {
    int code;
};
[[noreturn]] void end_program(int code);
