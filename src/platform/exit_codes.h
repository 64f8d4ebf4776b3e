// The exit codes of the program: one per kind of ending, so that a service
// manager or a script can tell an orderly end from each kind of failure.
// The table below is the one source of their meanings: --help prints it, and
// the README, the manual page and the service unit's RestartPreventExitStatus
// are tested against it.
#pragma once

namespace exit_code {
// Every mode ended in order: a link ended by ESC or a stop signal with its
// node given back, a node released, the editor left, --help, --version, a
// --check that found nothing wrong.  A --check that did ends with the code
// the link would have ended with.
inline constexpr int orderly = 0;
// The line could not be reached: the device cannot be opened, a listener
// cannot listen, or the tries=N failures in a row of a line ended the link.
// Time may mend it.
inline constexpr int line_not_opened = 1;
// The command line is wrong: missing or invalid parameters, an unknown
// option, a forced node or a /NODEKILL node the teleconference does not list
// or a running link holds, /CONFIG without a terminal or, without a settings
// file, on an executable a package installed.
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
// The line as configured can never be opened: its address or an option is
// malformed, a file it names cannot be used, or the server cannot be
// verified.  Only the sysop can mend it; trying again changes nothing.
inline constexpr int line_configuration = 7;

// The table as --help, the README and the manual page show it.  needs_sysop:
// starting the program again cannot help, so the service unit does not.
struct meaning {
    int code;
    const char* text;
    bool needs_sysop;
};
inline constexpr meaning meanings[] = {
    {orderly,
     "orderly end of any mode: a link ended by ESC or a stop signal with its node released, a "
     "node released by /NODEKILL, the editor left, --help, --version, a --check that found "
     "nothing wrong",
     false},
    {line_not_opened,
     "the line could not be reached: the device cannot be opened, a listener cannot listen, "
     "or tries=N failures in a row ended the link",
     false},
    {command_line,
     "command-line error: missing or invalid parameters, an unknown option, a forced node or a "
     "/NODEKILL node the teleconference does not list or a running link holds, /CONFIG "
     "without a terminal or, without a settings file, on an executable a package installed",
     true},
    {work_directory,
     "the work directory cannot be used: NODEIDX.TAV or NODEIDX2.TAV is missing, not a regular "
     "file or cannot be opened, or a link ended at once could not release its node there",
     true},
    {no_free_node, "no free node in the teleconference", false},
    {settings,
     "settings error: the file WIREBAR_SETTINGS names is missing, unreadable, not a regular "
     "file, or holds an unknown section or key or a bad value, or the settings cannot be saved "
     "in it",
     true},
    {fatal_error, "fatal run-time error (the framed report)", false},
    {line_configuration,
     "the line's configuration cannot be used: WIREBAR_COM<n> or one of its options is "
     "malformed, a file it names (log-on script, certificate, key, CA, identity, known hosts, "
     "secret file) is missing, unusable or readable by others, the TLS and SSH module cannot be "
     "loaded, or the TLS or SSH server could not be verified",
     true},
};
}  // namespace exit_code
