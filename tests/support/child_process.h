// Running code or programs in a child process and collecting what it
// printed on standard output and how it ended.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct child_result {
    bool exited = false;  // ended by exit (not by a signal, not timed out)
    int exit_code = -1;
    int signal = 0;
    std::string out;      // standard output
    std::string err;      // standard error (of run_in_child and run_program_captured)
    std::vector<std::string> lines() const;  // out split at '\n'
};

// Runs body in a forked child with standard output captured; the child ends
// with exit code 0 when body returns.  Killed after timeout_ms.
child_result run_in_child(const std::function<void()>& body, int timeout_ms = 10000);

// Runs program with the arguments (argv[0] is the program) in directory
// (empty: the current one), standard input from /dev/null and standard
// output captured; extra_environment entries are NAME=value.
child_result run_program_captured(const std::vector<std::string>& argv,
                                  const std::vector<std::string>& extra_environment = {},
                                  int timeout_ms = 20000);

// Standard output redirected to the given file for a child (for /dev/full).
child_result run_program_to(const std::vector<std::string>& argv, const std::string& out_path,
                            int timeout_ms = 20000);

// The lines without the time stamps a log on standard output carries when it
// is not a terminal ("2026-12-22 06:35:30 " in front of each).
std::vector<std::string> without_log_stamps(const std::vector<std::string>& lines);
