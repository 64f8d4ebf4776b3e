// The TLS and SSH code as a module loaded only by the lines that need it.
//
// Principles of operation.  GnuTLS and libssh, with what they load in turn
// (libcrypto, p11-kit, nettle, gmp, krb5...), run their library constructors
// when they are loaded and cost a running link about 4.5 MB of resident
// memory.  Most links are plain tcp:, telnet: or tty lines that never use
// them, so the program does not link them: tls_session and ssh_client are
// built into wirebar-secure.so, the only thing that links those libraries,
// and the program loads it (load_secure_module) the first time a secure line
// is checked or opened, before any node is claimed.  A module that is
// missing, broken or from another build is refused then, with one line that
// names the paths tried and why each failed.
//
// The module is looked for beside the executable (the build tree, and the
// tests' copies of the program), then where the installation puts it,
// relative to the executable (<prefix>/bin -> <prefix>/<libdir>/wirebar).
// The first file that exists is the one used; it is never unloaded.
//
// Loading a library runs its code, so a module is loaded only when nobody
// but root and the user running the program could have put it there: the
// file is opened without following a link and without waiting, and must be
// a regular file owned by root or this user that neither its group nor
// others may write; every folder from its own up to / must be owned by
// root or this user and be written by nobody else, except a sticky folder
// of root's such as /tmp (where nobody can rename or remove another's
// entries, and what lies below is checked in turn).  What is loaded is the
// descriptor that was checked (/proc/self/fd/N), never the name looked up
// again.  Anything else is refused with one line that names the file and
// what is wrong with it, before any of its code runs.
//
// The module hands out one table of the functions of tls_session.h and
// ssh_client.h through its only exported symbol, wirebar_secure_module().
// The table opens with the build it was made by: the records of those
// headers cross between program and module by reference, so only a module
// made from the same headers, version and compiler flavour is accepted.
//
// A program that links the module's code itself (the unit tests of
// tls_session and ssh_client, the secure benchmark) uses that code's table
// directly and loads nothing.
#pragma once

#include <cstddef>
#include <string>

#include "transport/ssh_client.h"
#include "transport/tls_session.h"

struct secure_module_functions {
    // The build the table belongs to; compared whole with the program's own.
    const char* build;

    std::string (*tls_load_credentials)(tls_credentials& credentials, const tls_settings& settings);
    void (*tls_free_credentials)(tls_credentials& credentials);
    std::string (*tls_start)(tls_session& s, const tls_credentials& credentials, int fd);
    int (*tls_handshake_step)(tls_session& s);
    int (*tls_receive)(tls_session& s, std::string& into, std::size_t limit);
    long (*tls_send)(tls_session& s, const char* bytes, std::size_t count);
    short (*tls_wait_events)(const tls_session& s);
    bool (*tls_pending)(const tls_session& s);
    std::string (*tls_peer_subject)(const tls_session& s);
    void (*tls_end)(tls_session& s);

    std::string (*ssh_check_settings)(const ssh_client_settings& settings);
    std::string (*ssh_client_start)(ssh_client& c, const ssh_client_settings& settings, int fd);
    int (*ssh_client_step)(ssh_client& c);
    int (*ssh_client_receive)(ssh_client& c, std::string& into, std::size_t limit);
    long (*ssh_client_send)(ssh_client& c, const char* bytes, std::size_t count, short& wait_for);
    short (*ssh_client_wait_events)(const ssh_client& c);
    bool (*ssh_client_pending)(const ssh_client& c);
    void (*ssh_client_end)(ssh_client& c);
};

// The module's entry point: its table, valid for as long as it is loaded.
extern "C" const secure_module_functions* wirebar_secure_module();

// Loads the module if it is not loaded yet.  "" when its table can be used,
// else one line: every path tried and why it could not be used (dlerror, or
// the builds of a module made for another program).
std::string load_secure_module();
// The loaded module's table; load_secure_module must have returned "".
const secure_module_functions& secure_module();
// The table when the module is loaded, else nullptr: for what frees
// sessions and credentials that only the module can have made.
const secure_module_functions* loaded_secure_module();
