// Host services that stand in for DOS process services.
#pragma once

#include <string>

// The path of the running executable (from /proc/self/exe).
std::string own_executable_path();
// Runs the program at path (through the shell when it is a command name),
// with the terminal handed to it, and waits for it to end.  Returns false
// when it could not be started.
bool run_program(const std::string& path);
