// Host services that stand in for DOS process services.
#pragma once

#include <cstdint>
#include <string>

// The path of the running executable as the system reports it (the target of
// /proc/self/exe).  After the file has been replaced by a new copy under the
// same name (a saved configuration) it is still that name.  Empty when the
// system cannot tell.
std::string own_executable_path();
// The Debian package that installed the file at path, from dpkg's file
// lists (in $DPKG_ADMINDIR/info, default /var/lib/dpkg/info); empty when
// none lists it or there is no dpkg.
std::string package_owning(const std::string& path);
// The path of the file open at fd as the system names it (the target of
// /proc/self/fd/<fd>); empty when it cannot tell.  For messages only.
std::string path_of_descriptor(int fd);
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
// In a child process before exec: the signals Wirebar or the terminal
// library changed get their default dispositions, and none is blocked.
// Async-signal-safe.
void hand_back_signals();

// Where a signal handler's interrupted code was: its program counter and
// stack pointer, read from the handler's third argument (a ucontext_t) in the
// registers of the CPU the program was built for.  Both are 0 when context is
// null or the CPU is not one of x86-64, i386 and AArch64.  Async-signal-safe.
struct fault_context {
    std::uintptr_t pc = 0;
    std::uintptr_t sp = 0;
};
fault_context context_of(void* context);
