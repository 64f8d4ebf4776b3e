// The framed report of a fatal run-time error: its texts, its address
// numbers, and the faults of the run time that end in it.
#include "app/fatal_report.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/terminal.h"
#include "platform/exit_codes.h"
#include "platform/host.h"
#include "platform/run_time_error.h"
#include "support/child_process.h"

namespace {

// The report's first and last lines are compared with this whole string, so the frame must be
// exactly 48 characters wide.
const std::string hyphens(48, '-');

// Copies the fixed array that format_report fills into a vector, so that a test can compare the
// whole report at once or pick one line by its index: 0 and 6 the frame, 1 the number, 2 the
// description, 3 the address.
std::vector<std::string> report_of(std::uint16_t code, code_place place) {
    report_lines lines;
    format_report(code, place, lines);
    return std::vector<std::string>(std::begin(lines), std::end(lines));
}

// The blank fifth line is part of the report and counts towards the seven.
TEST(FatalReport, SevenFramedLines) {
    std::vector<std::string> expected = {
        hyphens,
        "Wirebar Fatal Run-Time Error #2",
        "Description: File not found.",
        "Address = 0:2610",
        "",
        "Please report any unusual errors to Corwen",
        hyphens,
    };
    EXPECT_EQ(report_of(2, {0, 2610}), expected);
    // Both halves of the address are printed in decimal without padding. The lines below put the
    // code and both halves at 65535, the greatest value 16 bits hold, where a signed conversion
    // would print -1.
    EXPECT_EQ(report_of(216, {10, 255})[3], "Address = 10:255");
    EXPECT_EQ(report_of(65535, {65535, 65535})[1], "Wirebar Fatal Run-Time Error #65535");
    EXPECT_EQ(report_of(65535, {65535, 65535})[3], "Address = 65535:65535");
}

// Each code is checked twice, through description_of and through the report's third line, so the
// two cannot drift apart. The unlisted codes probe the edges of the table's runs: 7 follows 6, 99
// precedes 100, 163 follows 162 and 217 follows 216.
TEST(FatalReport, DescriptionTable) {
    struct { std::uint16_t code; const char* text; } table[] = {
        {1, "Invalid function number."}, {2, "File not found."}, {3, "Path not found."},
        {4, "Too many open files."}, {5, "File access denied."}, {6, "Invalid file handle."},
        {12, "Invalid file access code."}, {15, "Invalid drive number."},
        {16, "Cannot remove current directory."}, {17, "Cannot rename across drives."},
        {18, "No More Files."}, {100, "Disk read error."}, {101, "Disk write error."},
        {102, "File not assigned."}, {103, "File not open."}, {104, "File not open for input."},
        {105, "File not open for output."}, {106, "Invalid numeric format."},
        {150, "Disk is write-protected."}, {151, "Unknown unit."}, {152, "Drive not ready."},
        {153, "Unknown command."}, {154, "CRC error in data."},
        {155, "Bad drive request structure length."}, {156, "Disk seek error."},
        {157, "Unknown media type."}, {158, "Sector not found."},
        {159, "Printer out of paper."}, {160, "Device write fault."},
        {161, "Device read fault."}, {162, "Hardware failure."}, {200, "Division by zero."},
        {201, "Range check error."}, {202, "Stack overflow error."},
        {203, "Heap overflow error."}, {204, "Invalid pointer operation."},
        {205, "Floating point overflow."}, {206, "Floating point underflow."},
        {207, "Invalid floating point operation."}, {208, "Overlay manager not installed."},
        {209, "Overlay file read error."}, {210, "Object not initialized."},
        {211, "Call to abstract method."}, {212, "Stream registration error."},
        {213, "Collection index out of range."}, {214, "Collection overflow error."},
        {215, "Arithmetic overflow error."}, {216, "General Protection fault."},
        // Not in the table.
        {0, "Unknown Error!"}, {7, "Unknown Error!"}, {99, "Unknown Error!"},
        {163, "Unknown Error!"}, {217, "Unknown Error!"}, {255, "Unknown Error!"},
    };
    for (auto entry : table) {
        EXPECT_EQ(description_of(entry.code), entry.text) << entry.code;
        EXPECT_EQ(report_of(entry.code, {0, 1})[2], std::string("Description: ") + entry.text);
    }
}

TEST(FatalReport, AddressIsSplitIntoHighAndLowHalves) {
    // The system may load the program at a different address on each run. Adding the load bias to
    // a known distance makes the expected halves the same wherever it lies: 0x12345 splits into 1
    // and 0x2345, while 2610 is below 65536 and leaves the high half 0.
    std::uintptr_t base = executable_load_bias();
    code_place place = code_place_of(base + 0x12345);
    EXPECT_EQ(place.segment, 1);
    EXPECT_EQ(place.offset, 0x2345);
    place = code_place_of(base + 2610);
    EXPECT_EQ(place.segment, 0);
    EXPECT_EQ(place.offset, 2610);
}

// The file:line that addr2line gives for a report's address in this program.
std::string line_of(code_place place) {
    // Undoes the split of code_place_of: 1 and 0x2345 become 1 * 65536 + 0x2345 = 0x12345. The
    // process number is written out because /proc/self, read by addr2line, would name addr2line
    // itself.
    char command[512];
    std::snprintf(command, sizeof command, "addr2line -e /proc/%d/exe 0x%lx", ::getpid(),
                  static_cast<unsigned long>(place.segment) * 65536ul + place.offset);
    std::FILE* p = ::popen(command, "r");
    // With no pipe or no output the result is an empty string, which matches no expected
    // file:line, so the calling test fails instead of passing unchecked.
    if (p == nullptr) return {};
    char buffer[512] = {};
    if (std::fgets(buffer, sizeof buffer, p) == nullptr) buffer[0] = '\0';
    ::pclose(p);
    std::string line = buffer;
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
    // Drop "(discriminator n)" and the directories.
    line = line.substr(0, line.find(' '));
    // When the name has no directory, rfind gives npos, and npos + 1 wraps to 0, so the whole name
    // is kept.
    return line.substr(line.rfind('/') + 1);
}

// Filled in when raise_file_not_found runs, so the expected line number follows the code when
// lines above it come or go.
int raising_line = 0;

__attribute__((noinline)) void raise_file_not_found() {
    // The + 1 holds only while the raise stands on the very next line; anything put between the
    // two makes the address test fail.
    raising_line = __LINE__ + 1;
    raise_run_time_error(2);
}

TEST(FatalReport, AddressNamesTheRaisingLine) {
    try {
        raise_file_not_found();
        FAIL() << "did not raise";
    } catch (const run_time_error& e) {
        // Moves the error's code and address into the global pending_error, which the test then
        // reads as the report would.
        set_pending_error(e);
    }
    code_place place{pending_error.segment, pending_error.offset};
    // Cleared so that no error stays pending in this process for later tests or for the children
    // forked from it.
    pending_error = {};
    EXPECT_EQ(line_of(place), "fatal_report_test.cpp:" + std::to_string(raising_line));
}

TEST(FatalReport, ReportedOnceThroughTheConsoleThenCleared) {
    child_result r = run_in_child([] {
        // Three calls but one report: the count of seven lines below fails if the first call
        // prints without an error pending or the third prints the same error again.
        report_fatal_error();  // nothing pending: nothing printed
        set_pending_error_here(5);
        report_fatal_error();
        report_fatal_error();  // cleared: not again
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 0);
    std::vector<std::string> lines = r.lines();
    ASSERT_EQ(lines.size(), 7u) << r.out;
    EXPECT_EQ(lines[0], hyphens);
    EXPECT_EQ(lines[1], "Wirebar Fatal Run-Time Error #5");
    EXPECT_EQ(lines[2], "Description: File access denied.");
    // The numbers change with every build, so only the start of the line is compared.
    EXPECT_EQ(lines[3].rfind("Address = ", 0), 0u);
    EXPECT_EQ(lines[6], hyphens);
    // Read in the parent, whose copy the child cannot change; that the child cleared its own shows
    // in the line count.
    EXPECT_EQ(pending_error.code, 0);
}

// The text of one row of the screen model, columns left to right.
std::string screen_row(int row, int left, int right) {
    // Rows and columns count from 1 as in set_window, with both ends included, while the cells
    // count from 0; hence the - 1 on each.
    std::string text;
    for (int column = left; column <= right; ++column)
        text += static_cast<char>(screen.cells[row - 1][column - 1].ch);
    return text;
}

// In screen mode the report goes into the current window at the cursor, and
// is printed once more as plain lines when the terminal is given back.
TEST(FatalReport, InScreenModeItIsWrittenInTheWindowThenPrintedAgain) {
    child_result r = run_in_child([] {
        begin_screen_mode();  // no terminal here: the model alone
        // The window spans columns 3 to 71 and rows 4 to 18, so it is 69 wide: 48 hyphens and 21
        // blanks fill its first row, and the seventh report line falls on row 10.
        set_window(3, 4, 71, 18);
        set_pending_error_here(101);
        report_fatal_error();
        // The model has to be read before end_screen_mode gives the screen back. Columns 3 to 33
        // hold 31 characters, so the number line is compared up to the first digit of #101. Cells
        // [3][1] and [3][71] are columns 2 and 72 of row 4, just outside the window, and must stay
        // blank.
        bool ok = screen_row(4, 3, 71) == std::string(48, '-') + std::string(21, ' ') &&
                  screen_row(5, 3, 33) == "Wirebar Fatal Run-Time Error #1" &&
                  screen_row(6, 3, 32) == "Description: Disk write error." &&
                  screen_row(10, 3, 50) == std::string(48, '-') &&
                  screen.cells[3][1].ch == ' ' && screen.cells[3][71].ch == ' ';
        end_screen_mode();
        // Written after screen mode has ended so that it reaches the captured output, where an
        // eighth line breaks the count the parent expects.
        if (!ok) write_line("the model does not hold the report");
    });
    ASSERT_TRUE(r.exited);
    std::vector<std::string> lines = r.lines();
    ASSERT_EQ(lines.size(), 7u) << r.out;
    EXPECT_EQ(lines[1], "Wirebar Fatal Run-Time Error #101");
    EXPECT_EQ(lines[2], "Description: Disk write error.");
    EXPECT_EQ(lines[6], hyphens);
}

// Faults of the run time, each in a child with the report installed.
int faulting_line = 0;

// With really false it only notes the line of the write.  The address is
// not null but lies in the unmapped first page, so that the undefined
// behaviour sanitizer lets the store reach the processor.
volatile std::uintptr_t unmapped_address = 64;

__attribute__((noinline)) void write_through_null(bool really = true) {
    auto* nowhere = reinterpret_cast<volatile int*>(unmapped_address);
    // Noted before the early return, so a call with false records the same line as a real one. The
    // + 2 counts down to the store and must change if lines are added between.
    faulting_line = __LINE__ + 2;
    if (!really) return;
    *nowhere = 1;
}

// Being volatile, it must be read again at every level, so the compiler cannot settle the outcome
// of the recursion beforehand.
volatile bool keep_recursing = true;

__attribute__((noinline)) int recurse_forever(int depth) {
    if (!keep_recursing) return 0;
    // Makes each level use at least 256 bytes of stack. Adding frame[0] after the inner call
    // returns keeps that call from being the last act, which an optimizer could turn into a loop
    // that never fills the stack.
    volatile char frame[256];
    frame[0] = static_cast<char>(depth);
    return recurse_forever(depth + 1) + frame[0];
}

struct fault_case {
    const char* name;
    void (*fault)();
    const char* number_line;
    const char* description_line;
};

// The null write and the stack overflow both arrive as SIGSEGV on Linux, yet must be reported as
// 216 and 202. The bus error and the division only send themselves the signal, without a real
// fault.
const fault_case fault_cases[] = {
    {"null write", [] { write_through_null(); }, "Wirebar Fatal Run-Time Error #216",
     "Description: General Protection fault."},
    {"bus error", [] { ::raise(SIGBUS); }, "Wirebar Fatal Run-Time Error #216",
     "Description: General Protection fault."},
    {"division", [] { ::raise(SIGFPE); }, "Wirebar Fatal Run-Time Error #200",
     "Description: Division by zero."},
    {"stack overflow", [] { recurse_forever(0); }, "Wirebar Fatal Run-Time Error #202",
     "Description: Stack overflow error."},
};

TEST(FatalReport, FaultsEndInTheReportWithTheFatalErrorsExitCode) {
    for (const fault_case& c : fault_cases) {
        child_result r = run_in_child([&] {
            // Installed inside the child, before the fault, so the test process keeps its own
            // signal handling.
            install_fatal_report();
            c.fault();
        });
        // The child has to leave through an ordinary exit with the fatal error's code; dying of
        // the signal itself would fail here.
        EXPECT_TRUE(r.exited) << c.name << " signal " << r.signal;
        EXPECT_EQ(r.exit_code, exit_code::fatal_error) << c.name;
        std::vector<std::string> lines = r.lines();
        ASSERT_EQ(lines.size(), 7u) << c.name << ":\n" << r.out;
        EXPECT_EQ(lines[0], hyphens);
        EXPECT_EQ(lines[1], c.number_line) << c.name;
        EXPECT_EQ(lines[2], c.description_line) << c.name;
        EXPECT_EQ(lines[5], "Please report any unusual errors to Corwen");
    }
}

TEST(FatalReport, FaultAddressNamesTheFaultingLine) {
    child_result r = run_in_child([] {
        install_fatal_report();
        write_through_null();
    });
    std::vector<std::string> lines = r.lines();
    ASSERT_EQ(lines.size(), 7u) << r.out;
    unsigned segment = 0, offset = 0;
    ASSERT_EQ(std::sscanf(lines[3].c_str(), "Address = %u:%u", &segment, &offset), 2);
    // The child is a fork of this process: same file, same load address.
    write_through_null(false);
    // The child's note of faulting_line is lost with the child, so the call with false above sets
    // it again in this process. Both run the same file, so line_of can look up the child's address
    // here.
    EXPECT_EQ(line_of({static_cast<std::uint16_t>(segment), static_cast<std::uint16_t>(offset)}),
              "fatal_report_test.cpp:" + std::to_string(faulting_line));
}

}  // namespace
