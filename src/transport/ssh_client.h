// An SSH client over a connected, non-blocking socket, on libssh.
//
// Principles of operation.  The line dials the TCP connection itself and
// hands the socket to ssh_client_start; ssh_client_step then drives the
// session one non-blocking step at a time through its stages: the key
// exchange, the host key check, authentication and the channel (a shell on
// an 80x25 PTY, or the command given).  The line times the whole set-up out
// itself, so a server that stalls never blocks the program.
//
// The host key is checked against the known-hosts file (the user's
// ~/.ssh/known_hosts unless another is given); a key that is not there, or
// differs from the one recorded, ends the set-up with a message that shows
// the key's SHA256 fingerprint, and nothing is sent to that server.
// Authentication tries, in order, the identity file (or the SSH agent when
// SSH_AUTH_SOCK is set and no identity is given) and then the password of
// the password file, as a password or as the answer to a keyboard-
// interactive prompt, whichever the server offers.  Passwords and
// passphrases are read from their files just before they are used and wiped
// right after (platform/secret.h).
//
// Once the channel is open, ssh_client_receive and ssh_client_send move its
// data.  libssh may hold data it has read from the socket: a wait on the
// socket must end at once while ssh_client_pending says so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct ssh_session_struct;
struct ssh_channel_struct;

struct ssh_client_settings {
    std::string host;
    std::uint16_t port = 22;
    std::string user;             // empty: the local user's name
    std::string identity_file;    // private key; empty: the agent, if any
    std::string passphrase_file;  // the identity's passphrase, if it has one
    std::string password_file;
    std::string known_hosts_file;  // empty: ~/.ssh/known_hosts
    std::string command;           // empty: a shell on a PTY
};

enum class ssh_client_stage { exchanging_keys, checking_host, authenticating, opening, ready };

struct ssh_client {
    ssh_session_struct* session = nullptr;
    ssh_channel_struct* channel = nullptr;
    int fd = -1;
    ssh_client_stage stage = ssh_client_stage::exchanging_keys;
    int auth_step = 0;    // which method authentication is at
    int open_step = 0;    // which request the channel is at
    std::string why;      // the reason of the last failure
    bool unverified = false;  // the host key was not the one recorded
    bool password_refused = false;  // the password was given on this connection and refused
    ssh_client_settings settings;
};

// The known-hosts file a setting names: itself, or the user's default.
std::string ssh_known_hosts_path(const ssh_client_settings& settings);
// Checks what settings name before any connection: the files given exist
// and a secret file is private.  "" when they are usable, else what is not.
std::string ssh_check_settings(const ssh_client_settings& settings);

// Starts a session over the connected socket fd, which stays the caller's
// to close.  "" on success, else the reason.
std::string ssh_client_start(ssh_client& c, const ssh_client_settings& settings, int fd);
// One step of the set-up: 1 when the channel is open, 0 when it waits for
// the socket (ssh_client_wait_events), -1 when it failed (c.why).
int ssh_client_step(ssh_client& c);
// Appends what the channel has, without waiting, up to limit bytes: 1 when
// something came, 0 when nothing is there, -1 when the session ended (c.why).
int ssh_client_receive(ssh_client& c, std::string& into, std::size_t limit);
// Sends some of bytes: how many were taken (> 0), 0 when the session takes
// nothing now (wait for the poll events wait_for names, then call again),
// -1 when it failed (c.why).
long ssh_client_send(ssh_client& c, const char* bytes, std::size_t count, short& wait_for);
// The poll events the session waits for.
short ssh_client_wait_events(const ssh_client& c);
// True when libssh holds channel data already read from the socket.
bool ssh_client_pending(const ssh_client& c);
// Closes the channel and frees the session; the socket is left open.
void ssh_client_end(ssh_client& c);
