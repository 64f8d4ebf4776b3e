// TLS over a connected, non-blocking socket, on GnuTLS.
//
// Principles of operation.  A line that speaks TLS loads its credentials
// once, when the port is opened (tls_load_credentials: a bad file is found
// before any node is claimed), and starts one session per connection
// (tls_start) on a socket that is already connected.  The handshake is
// driven step by step (tls_handshake_step) from the line's own loop, so a
// stalled peer never blocks the program: the line times the handshake out
// itself.  A client trusts the system store, or only the certificates of a
// CA file when one is given, and checks that the server's certificate is
// for the host name it dialled (or the IP address); a server presents its
// certificate and, when given a CA file, asks every caller for a
// certificate signed by it.  A failed check ends the handshake with the
// reason; nothing is ever sent in plain text instead.  Both sides speak TLS
// 1.2 or later only.
//
// After the handshake tls_receive and tls_send move the connection's data.
// GnuTLS may hold decrypted data that the socket no longer shows as
// readable: a wait on the socket must end at once while tls_pending says
// so.  Everything is non-blocking; the calls say what to wait for.
#pragma once

#include <cstddef>
#include <string>

struct gnutls_session_int;
struct gnutls_certificate_credentials_st;

struct tls_settings {
    bool server = false;
    // Client: the name (or IP address) the server's certificate must carry.
    std::string host;
    // Trusted certificates (PEM) instead of the system store; for a server,
    // the CA its callers' certificates must be signed by.
    std::string ca_file;
    // The own certificate chain and its private key (PEM): required for a
    // server, a client certificate for a client.
    std::string cert_file;
    std::string key_file;
};

struct tls_credentials {
    gnutls_certificate_credentials_st* certificates = nullptr;
    tls_settings settings;
};

struct tls_session {
    gnutls_session_int* session = nullptr;
    int fd = -1;
    bool handshake_done = false;
    std::string why;  // the reason of the last failure
    bool unverified = false;  // the handshake failed on the peer's certificate
};

// Loads what settings name into credentials (freeing what it held); "" on
// success, else what is wrong, naming the file.
std::string tls_load_credentials(tls_credentials& credentials, const tls_settings& settings);
void tls_free_credentials(tls_credentials& credentials);

// Starts a session over the connected socket fd, which stays the caller's to
// close.  "" on success, else the reason.
std::string tls_start(tls_session& s, const tls_credentials& credentials, int fd);
// One step of the handshake: 1 when it is complete, 0 when it waits for the
// socket (tls_wait_events says for what), -1 when it failed (s.why: the
// verification's verdict or the protocol error).
int tls_handshake_step(tls_session& s);
// Appends the decrypted data that is waiting, without waiting, up to limit
// bytes.  Returns 1 when something came, 0 when nothing is there now, -1 when
// the connection ended (s.why says how; a peer that closes without ending
// TLS, or sends what is not TLS, is an end as well).
int tls_receive(tls_session& s, std::string& into, std::size_t limit);
// Encrypts and sends some of bytes: returns how many were taken (> 0), 0 when
// the socket takes nothing now (wait for tls_wait_events, then call again
// with the same bytes), -1 when the connection failed (s.why).
long tls_send(tls_session& s, const char* bytes, std::size_t count);
// The poll events (POLLIN or POLLOUT) the session waits for.
short tls_wait_events(const tls_session& s);
// True when decrypted data is held inside the library.
bool tls_pending(const tls_session& s);
// The subject of the certificate the peer presented in the handshake, as
// its distinguished name ("CN=alice,O=Bayside BBS"); "" when it presented
// none ("(no subject)" for a certificate with an empty one).  The name is the peer's to choose: every control byte (below 20h,
// and DEL) comes out as '?', and a name longer than max_subject_length
// bytes is cut there and ends in "...".
constexpr std::size_t max_subject_length = 160;
std::string tls_peer_subject(const tls_session& s);
// Ends the session: a close notice is sent if the socket takes it at once,
// and the session is freed.  The socket is left open.
void tls_end(tls_session& s);
