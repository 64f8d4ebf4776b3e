// The fatal run-time error report.
//
// A failure the program treats as fatal ends in a framed report of seven
// lines: the error's number, its description and the code address that
// raised it.  The same error then goes to standard error as one line, the
// own node is given back if it can be, and the program ends with exit code 6
// whatever the error's code was.
// Raised run-time errors (run_time_error.h) and out-of-memory are caught at
// the entry, which makes them the pending error and calls report_fatal_error.
// Faults of the run time (SIGSEGV and SIGBUS 216, SIGFPE 200, a stack
// overflow 202) are reported from their signal handler with the same lines.
//
// The two numbers of "Address = " are the code address relative to the
// executable's load base, split into its high and low 16 bits, so that
//     addr2line -e wirebar 0x<first * 65536 + second>
// names the source line that raised.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/run_time_error.h"

// The pending run-time error.  An address of 0:0 means none is pending; an
// ordinary end of the program leaves it so.
struct pending_run_time_error {
    std::uint16_t code = 0;
    std::uint16_t segment = 0;
    std::uint16_t offset = 0;
};
extern pending_run_time_error pending_error;

// Installs the report at start-up: fault handlers on an alternate stack, and
// SIGPIPE ignored so that a closed standard output becomes a failed write
// (and a report) instead of a silent death.
void install_fatal_report();

// Makes a raised error the pending one (its address is the return address
// of the raising call; the report names the call itself).
void set_pending_error(const run_time_error& e);
// Makes code the pending error, raised at the caller of this function.
void set_pending_error_here(std::uint16_t code);

// When an error is pending: writes the report through the console (at the
// cursor, in the current window), queues its lines to be printed again once
// the terminal is given back, and clears the pending error.  Otherwise does
// nothing.  A failing console ends the report early; it never raises.
void report_fatal_error();

// After the report: the error as one line on standard error, with the file
// involved when known (file may be null), so that a journal shows it; then
// one attempt to free the own node, and a line on standard error that says
// whether it worked (and, when not, how to free it).  Async-signal-safe: the
// fault handlers call it too.
void report_fatal_end(std::uint16_t code, const char* file);

// The description of a run-time error code; "Unknown Error!" for a code not
// in the table.
std::string_view description_of(std::uint16_t code);

// The two numbers of the "Address = " line for a code address of this
// executable.
struct code_place {
    std::uint16_t segment;
    std::uint16_t offset;
};
code_place code_place_of(std::uintptr_t address);

// The seven report lines, formatted without allocating (the signal handlers
// use it too).  Each line is NUL-terminated.
inline constexpr std::size_t report_line_count = 7;
inline constexpr std::size_t report_line_capacity = 80;
using report_lines = char[report_line_count][report_line_capacity];
void format_report(std::uint16_t code, code_place place, report_lines& lines);
