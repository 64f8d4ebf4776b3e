// wirebar --check <comport> <BBS Name> <work path> [<node>]: what the link
// would do, told in a few lines, and the exit code it would have ended
// with, claiming, writing and dialling nothing.
#pragma once

#include "app/command_line.h"

// Runs the check on the link mode's parameters p; returns the exit code.
int run_check_mode(const parameter_list& p);
