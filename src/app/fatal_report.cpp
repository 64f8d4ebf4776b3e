#include "app/fatal_report.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "console/console.h"
#include "console/line_output.h"
#include "console/terminal.h"
#include "platform/exit_codes.h"
#include "platform/host.h"
#include "tav/node_claim.h"
#include "transport/device_lock.h"

pending_run_time_error pending_error;

namespace {

struct description_entry {
    std::uint16_t code;
    const char* text;
};

constexpr description_entry descriptions[] = {
    {1, "Invalid function number."},
    {2, "File not found."},
    {3, "Path not found."},
    {4, "Too many open files."},
    {5, "File access denied."},
    {6, "Invalid file handle."},
    {12, "Invalid file access code."},
    {15, "Invalid drive number."},
    {16, "Cannot remove current directory."},
    {17, "Cannot rename across drives."},
    {18, "No More Files."},
    {100, "Disk read error."},
    {101, "Disk write error."},
    {102, "File not assigned."},
    {103, "File not open."},
    {104, "File not open for input."},
    {105, "File not open for output."},
    {106, "Invalid numeric format."},
    {150, "Disk is write-protected."},
    {151, "Unknown unit."},
    {152, "Drive not ready."},
    {153, "Unknown command."},
    {154, "CRC error in data."},
    {155, "Bad drive request structure length."},
    {156, "Disk seek error."},
    {157, "Unknown media type."},
    {158, "Sector not found."},
    {159, "Printer out of paper."},
    {160, "Device write fault."},
    {161, "Device read fault."},
    {162, "Hardware failure."},
    {200, "Division by zero."},
    {201, "Range check error."},
    {202, "Stack overflow error."},
    {203, "Heap overflow error."},
    {204, "Invalid pointer operation."},
    {205, "Floating point overflow."},
    {206, "Floating point underflow."},
    {207, "Invalid floating point operation."},
    {208, "Overlay manager not installed."},
    {209, "Overlay file read error."},
    {210, "Object not initialized."},
    {211, "Call to abstract method."},
    {212, "Stream registration error."},
    {213, "Collection index out of range."},
    {214, "Collection overflow error."},
    {215, "Arithmetic overflow error."},
    {216, "General Protection fault."},
};

constexpr std::uint16_t division_by_zero = 200;
constexpr std::uint16_t stack_overflow = 202;
constexpr std::uint16_t general_protection_fault = 216;

// Appends s to the line at *at, keeping the NUL inside its capacity.
void append(char* line, std::size_t& at, const char* s,
            std::size_t capacity = report_line_capacity) {
    while (*s != '\0' && at + 1 < capacity) line[at++] = *s++;
    line[at] = '\0';
}

void append_decimal(char* line, std::size_t& at, unsigned long value,
                    std::size_t capacity = report_line_capacity) {
    char digits[24];
    std::size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    char text[24];
    for (std::size_t i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
    text[n] = '\0';
    append(line, at, text, capacity);
}

// The alternate stack the fault handlers run on, so that a stack overflow
// can still be reported.
alignas(16) char fault_stack[64 * 1024];

// Within this distance of the interrupted stack pointer a fault is taken to
// be the stack running into its guard area.
constexpr std::uintptr_t stack_fault_reach = 64 * 1024;

bool near_stack_pointer(std::uintptr_t address, std::uintptr_t sp) {
    if (sp == 0) return false;
    std::uintptr_t distance = address > sp ? address - sp : sp - address;
    return distance <= stack_fault_reach;
}

std::uint16_t code_of_fault(int signal, const siginfo_t* info, const fault_context& fc) {
    if (signal == SIGFPE) return division_by_zero;
    auto address = reinterpret_cast<std::uintptr_t>(info != nullptr ? info->si_addr : nullptr);
    if (signal == SIGSEGV && near_stack_pointer(address, fc.sp)) return stack_overflow;
    return general_protection_fault;
}

void write_all(int fd, const char* bytes, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // nowhere left to report to
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Only async-signal-safe calls from here on: the terminal is put back, the
// report goes out with write(2) as plain lines, and the process ends.
void fault_handler(int signal, siginfo_t* info, void* context) {
    end_screen_mode_from_signal();
    fault_context fc = context_of(context);
    std::uint16_t code = code_of_fault(signal, info, fc);
    report_lines lines;
    format_report(code, code_place_of(fc.pc), lines);
    for (auto& line : lines) {
        write_all(1, line, std::strlen(line));
        write_all(1, "\n", 1);
    }
    report_fatal_end(code, nullptr);
    remove_lock_file_at_once();
    ::_exit(exit_code::fatal_error);
}

void install_fault_handlers() {
    stack_t alternate{};
    alternate.ss_sp = fault_stack;
    alternate.ss_size = sizeof fault_stack;
    ::sigaltstack(&alternate, nullptr);

    struct sigaction action {};
    action.sa_sigaction = fault_handler;
    sigemptyset(&action.sa_mask);
    // A fault inside the handler itself ends the process the ordinary way.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    for (int s : {SIGSEGV, SIGBUS, SIGFPE}) ::sigaction(s, &action, nullptr);
}

// Room for a path of the longest kind and the words around it.
constexpr std::size_t error_line_capacity = PATH_MAX + 256;

void write_error_line(const char* line) {
    write_all(2, line, std::strlen(line));
    write_all(2, "\n", 1);
}

// What the system says of an error number, without locale or allocation.
const char* error_text(int error) {
    const char* text = ::strerrordesc_np(error);
    return text != nullptr ? text : "unknown error";
}

// One line on standard error about the node after the attempt to free it.
void tell_release(const fatal_release_outcome& r) {
    if (r.result == fatal_release::nothing_claimed) return;
    char line[error_line_capacity];
    std::size_t at = 0;
    append(line, at, "wirebar: node ", sizeof line);
    append_decimal(line, at, r.node, sizeof line);
    if (r.result == fatal_release::released) {
        append(line, at, " released", sizeof line);
    } else {
        append(line, at, " could not be released (", sizeof line);
        append(line, at, r.table, sizeof line);
        append(line, at, ": ", sizeof line);
        append(line, at, error_text(r.error), sizeof line);
        append(line, at, "); free it with: wirebar /NODEKILL ", sizeof line);
        append_decimal(line, at, r.node, sizeof line);
        append(line, at, " ", sizeof line);
        // The work path is the table's path up to its last slash.
        const char* slash = std::strrchr(r.table, '/');
        std::size_t keep = slash != nullptr ? static_cast<std::size_t>(slash - r.table) + 1 : 0;
        for (std::size_t i = 0; i < keep && at + 1 < sizeof line; ++i) line[at++] = r.table[i];
        line[at] = '\0';
    }
    write_error_line(line);
}

void write_report_line(const char* line) {
    write_line(line);
    print_after_screen_mode(line);
}

}  // namespace

std::string_view description_of(std::uint16_t code) {
    for (const auto& d : descriptions)
        if (d.code == code) return d.text;
    return "Unknown Error!";
}

code_place code_place_of(std::uintptr_t address) {
    std::uintptr_t relative = address - executable_load_bias();
    return {static_cast<std::uint16_t>(relative >> 16), static_cast<std::uint16_t>(relative & 0xFFFF)};
}

void format_report(std::uint16_t code, code_place place, report_lines& lines) {
    for (auto& line : lines) line[0] = '\0';
    std::size_t at = 0;
    for (int i = 0; i < 48; ++i) lines[0][at++] = '-';
    lines[0][at] = '\0';
    at = 0;
    append(lines[1], at, "Wirebar Fatal Run-Time Error #");
    append_decimal(lines[1], at, code);
    at = 0;
    append(lines[2], at, "Description: ");
    std::string_view description = description_of(code);
    append(lines[2], at, description.data());  // the table's texts are NUL-terminated
    at = 0;
    append(lines[3], at, "Address = ");
    append_decimal(lines[3], at, place.segment);
    append(lines[3], at, ":");
    append_decimal(lines[3], at, place.offset);
    at = 0;
    append(lines[5], at, "Please report any unusual errors to Corwen");
    std::memcpy(lines[6], lines[0], report_line_capacity);
}

void report_fatal_end(std::uint16_t code, const char* file) {
    char line[error_line_capacity];
    std::size_t at = 0;
    append(line, at, "wirebar: ", sizeof line);
    if (file != nullptr && *file != '\0') {
        append(line, at, file, sizeof line);
        append(line, at, ": ", sizeof line);
    }
    append(line, at, "fatal run-time error #", sizeof line);
    append_decimal(line, at, code, sizeof line);
    append(line, at, ": ", sizeof line);
    append(line, at, description_of(code).data(), sizeof line);
    write_error_line(line);
    tell_release(release_own_node_once());
}

void install_fatal_report() {
    executable_load_bias();
    install_fault_handlers();
    ::signal(SIGPIPE, SIG_IGN);
}

void set_pending_error(const run_time_error& e) {
    // The return address lies after the call; one byte back is inside it.
    code_place place = code_place_of(e.address - 1);
    pending_error = {e.code, place.segment, place.offset};
    // A place of 0:0 would read as "nothing pending".
    if (place.segment == 0 && place.offset == 0) pending_error.offset = 1;
}

__attribute__((noinline)) void set_pending_error_here(std::uint16_t code) {
    auto address = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    set_pending_error(run_time_error{code, address});
}

void report_fatal_error() {
    if (pending_error.segment == 0 && pending_error.offset == 0) return;
    report_lines lines;
    format_report(pending_error.code, {pending_error.segment, pending_error.offset}, lines);
    pending_error = {};
    // The report is the last output: a console that fails now is not checked
    // again, so the report can neither raise nor loop.
    end_output_check();
    try {
        for (const auto& line : lines) write_report_line(line);
    } catch (...) {
        // Nothing is left to tell the operator with.
    }
}
