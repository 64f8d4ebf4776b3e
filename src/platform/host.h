// Host services that stand in for DOS process services.
#pragma once

#include <cstdint>
#include <string>

// The path of the running executable as the system reports it (the target of
// /proc/self/exe).  After the file has been replaced by a new copy under the
// same name (a saved configuration) it is still that name.  Empty when the
// system cannot tell.
std::string own_executable_path();
// How far the loader moved the executable from the addresses its file gives
// (0 for an executable that is not position-independent).  An address in
// the program minus this is the address that addr2line and the ELF section
// headers use.  Async-signal-safe once it has been called before.
std::uintptr_t executable_load_bias();
// Runs the program named by path (looked up on PATH when the name has no
// slash; no shell is involved, so the name is never parsed as a command
// line), with the terminal handed to it, and waits for it to end.  The
// caller leaves screen mode first.  The child starts with default signal
// dispositions and nothing blocked; meanwhile Wirebar ignores the terminal's
// interrupt and quit keys, and afterwards the terminal's modes are put back
// as they were.  Returns false when the program could not be started.
bool run_program(const std::string& path);
