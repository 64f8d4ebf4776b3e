// The command line: the banner, the three modes and the checks of their
// parameters.
//
//   wirebar <comport> <BBS Name> <work path> [<node>]   link mode
//   wirebar /NODEKILL <node> <work path>               release a node
//   wirebar /CONFIG                                    edit the settings
//
//   wirebar --check <comport> <BBS Name> <work path> [<node>]
//   wirebar --help | -h | --version                    the host's own options
//
// Parameters are the program's arguments as the shell hands them over, so a
// quoted "Bayside BBS" is one parameter; those after the fourth are ignored.
// Every parameter error prints its message and ends with its exit code
// (platform/exit_codes.h) before any work-directory file is written.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Parameter 1 is parameters[0].
using parameter_list = std::vector<std::string>;

// The outcome of reading the command line: link (every link parameter is
// valid, the settings are filled in and the settings file, when one is in
// use, is read), or end with the exit code of the mode that ran or of the
// check that failed.
struct command_line_outcome {
    bool link = false;
    int exit_status = 0;
};

// Answers --help and --version; otherwise prints the banner, selects the mode
// and runs the release or configuration mode, or checks the link mode's
// parameters and stores them in the program-wide settings (com_port,
// link_name, work_path, forced_node).
command_line_outcome read_command_line(const parameter_list& parameters);

// A whole number: an optional sign followed by decimal digits, nothing else,
// and small enough for a long.  Sets value when it is one.
bool whole_number_of(std::string_view text, long& value);

// Opens the file for reading and writing, closes it at once; true when both
// succeeded.  An empty name, a directory and a file that cannot be opened
// that way all count as missing.
bool file_exists(const std::string& name);

// The link mode's checks of its parameters, in their order: each failure
// prints its message and gives its exit code; orderly when every parameter
// is valid (and stored in com_port, link_name, work_path, forced_node).
int link_parameters_check(const parameter_list& p);

// The usage text, line by line.
extern const std::vector<std::string_view> usage_text;
