// The exit codes of the program: one per kind of ending, so that a service
// manager or a script can tell an orderly end from each kind of failure.
// The README and the manual page carry the same table.
#pragma once

namespace exit_code {
// Every mode ended in order: a link ended by ESC or a stop signal with its
// node given back, a node released, the editor left, --help, --version.
inline constexpr int orderly = 0;
// The line cannot be opened, its address or an option is malformed, or the
// tries=N failures in a row of a line ended the link.
inline constexpr int line_not_opened = 1;
// The command line is wrong: missing or invalid parameters, an unknown
// option, a forced node the teleconference does not list, /CONFIG without a
// terminal.
inline constexpr int command_line = 2;
// The work directory cannot be used: NODEIDX.TAV or NODEIDX2.TAV is missing
// or cannot be opened, or a link ended at once could not release its node
// in it.
inline constexpr int work_directory = 3;
// Every node of the teleconference is taken.
inline constexpr int no_free_node = 4;
// The settings file named by WIREBAR_SETTINGS is missing, unreadable or
// holds an unknown key or a bad value, or the settings cannot be saved in it.
inline constexpr int settings = 5;
// A fatal run-time error ended the program with the framed report.
inline constexpr int fatal_error = 6;

// The table as --help shows it.
struct meaning {
    int code;
    const char* text;
};
inline constexpr meaning meanings[] = {
    {orderly, "orderly end of any mode"},
    {line_not_opened, "the line cannot be opened, its address or an option is wrong"},
    {command_line, "command-line error (also /CONFIG without a terminal)"},
    {work_directory, "the work directory cannot be used (NODEIDX.TAV or NODEIDX2.TAV), or a link ended at once could not release its node"},
    {no_free_node, "no free node in the teleconference"},
    {settings, "settings error (the file WIREBAR_SETTINGS names)"},
    {fatal_error, "fatal run-time error (the framed report)"},
};
}  // namespace exit_code
