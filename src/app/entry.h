// The program's entry: the start-up order and the end of the program.
#pragma once

// Brings the subsystems up in their fixed order, reads the command line and
// runs one mode; returns the process exit code (platform/exit_codes.h).  A
// raised run-time error or an exhausted heap ends in the fatal error report,
// one line on standard error, an attempt to free the own node and exit code
// 6; an ordinary end from deep inside (end_program) keeps its code.  The
// terminal is given back on every way out.
int run_wirebar(int argc, char** argv);
