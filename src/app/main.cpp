// Wirebar's entry.  The start-up order and the command-line modes are built
// in src/app; this file only hands over to them.
#include "app/entry.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer build only.  The runtime of GCC 12 (and LLVM up to 16) takes
// a thread-local block of a loaded module (GnuTLS's, in the TLS and SSH
// module) for one with a glibc 2.19 header whenever the block happens to
// start at that header's offset in its page, and the leak check at exit then
// reads a range that is not there and crashes.  Not intercepting
// __tls_get_addr keeps the leak check from scanning those blocks, which hold
// no pointer the program relies on.  ASAN_OPTIONS still overrides it.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
#endif

int main(int argc, char** argv) { return run_wirebar(argc, argv); }
