// The program's entry: the start-up order and the end of the program.
#pragma once

#include <cstdint>

#include "line/port.h"

// Brings the subsystems up in their fixed order, reads the command line and
// runs one mode; returns the process exit code (platform/exit_codes.h).  A
// raised run-time error or an exhausted heap ends in the fatal error report,
// one line on standard error, an attempt to free the own node and exit code
// 6; an ordinary end from deep inside (end_program) keeps its code.  The
// terminal is given back on every way out.
int run_wirebar(int argc, char** argv);

// Two steps of the start of a link (run_link_mode), on their own for tests.
//
// Chooses the own node, prints "Logging onto TAV as node <n>", claims it
// and announces it.  A node that cannot be had ends the program with its
// message and exit code, before anything is written.
void log_on();
// The port cannot be opened: prints an empty line and "\x04 Fossil driver is
// not loaded." on the console, one line on standard error naming the port,
// what it maps to and why, and ends the program: exit code
// line_configuration for a failure for good, line_not_opened for the rest.
[[noreturn]] void end_for_unopened_port(std::uint8_t port, const port_open_failure& failure);
