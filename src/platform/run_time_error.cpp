/*
 * Turns fatal errors and ordinary ends into exceptions, so that destructors run on the way to the
 * handler. Two of the raising functions record their own return address, while the _at forms pass
 * on the one given.
 */
#include "platform/run_time_error.h"

// noinline so that the return address is the raising call site's.
[[noreturn]] __attribute__((noinline)) void raise_run_time_error(std::uint16_t code) {
    auto address = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    throw run_time_error{code, address};
}

[[noreturn]] void raise_run_time_error_at(std::uint16_t code, std::uintptr_t address) {
    throw run_time_error{code, address};
}

[[noreturn]] __attribute__((noinline)) void raise_run_time_error_on(std::uint16_t code,
                                                                    const std::string& file) {
    // Taken here directly: inside a shared helper it would point into this function, not at its
    // caller.
    auto address = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    throw run_time_error{code, address, file};
}

[[noreturn]] void raise_run_time_error_at(std::uint16_t code, std::uintptr_t address,
                                          const std::string& file) {
    throw run_time_error{code, address, file};
}

[[noreturn]] void end_program(int code) { throw program_exit{code}; }
