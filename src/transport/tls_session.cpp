/*
 * Wraps GnuTLS in calls that never wait, so a caller's poll loop can carry a TLS connection from
 * handshake to close. Credentials are loaded once and lent to each session; GnuTLS keeps a pointer
 * to them, not a copy, so they must outlive the sessions started with them. A session is started,
 * stepped until the handshake reports 1, then used to receive and send. Loading and starting
 * return their error text, while the later steps leave it in s.why, which outlasts tls_end until
 * the next tls_start.
 */
#include "transport/tls_session.h"

#include <arpa/inet.h>
#include <poll.h>

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

namespace {

std::string gnutls_reason(int code) { return gnutls_strerror(code); }

// The system's choice of ciphers with the versions before TLS 1.2 taken
// out, for the client and the listener alike: a peer that speaks only an
// older version fails the handshake.
constexpr const char* no_version_before_tls12 = "-VERS-TLS1.1:-VERS-TLS1.0:-VERS-SSL3.0";

// Sixteen bytes hold the larger of the two results, an IPv6 address; an IPv4 one fills four. Only
// the parse's success matters, the bytes are dropped.
bool is_ip_address(const std::string& host) {
    unsigned char address[16];
    return inet_pton(AF_INET, host.c_str(), address) == 1 ||
           inet_pton(AF_INET6, host.c_str(), address) == 1;
}

// The verdict on a certificate that failed verification, in GnuTLS's words
// ("The certificate is NOT trusted. The certificate issuer is unknown.").
std::string verification_verdict(gnutls_session_t session) {
    unsigned int status = gnutls_session_get_verify_cert_status(session);
    gnutls_datum_t text{};
    std::string verdict = "the certificate was refused";
    if (gnutls_certificate_verification_status_print(
            status, gnutls_certificate_type_get(session), &text, 0) == 0) {
        verdict = "the certificate was refused: " +
                  std::string(reinterpret_cast<const char*>(text.data), text.size);
        // GnuTLS allocated this text, so it is freed here, after the copy into verdict.
        gnutls_free(text.data);
    }
    // A status of 0 carries no failure flag, so the text printed for it explains nothing. With no
    // chain either, the missing certificate is the reason and replaces that text.
    if (status == 0 && gnutls_certificate_get_peers(session, nullptr) == nullptr)
        verdict = "the peer sent no certificate";
    return verdict;
}

std::string load_trust(gnutls_certificate_credentials_t c, const tls_settings& settings) {
    if (!settings.ca_file.empty()) {
        int n = gnutls_certificate_set_x509_trust_file(c, settings.ca_file.c_str(),
                                                       GNUTLS_X509_FMT_PEM);
        if (n < 0) return "cannot read the CA file " + settings.ca_file + ": " + gnutls_reason(n);
        // The library returns the number of certificates it loaded, so 0 is no error to it, but it
        // would leave nothing to check a peer against.
        if (n == 0) return "the CA file " + settings.ca_file + " holds no certificate";
        return "";
    }
    // A server without a CA file never asks callers for a certificate (see tls_start), so it needs
    // no trust list.
    if (settings.server) return "";
    int n = gnutls_certificate_set_x509_system_trust(c);
    if (n < 0) return "cannot read the system's trusted certificates: " + gnutls_reason(n);
    if (n == 0) return "the system has no trusted certificates; give ca=FILE";
    return "";
}

}  // namespace

std::string tls_load_credentials(tls_credentials& credentials, const tls_settings& settings) {
    tls_free_credentials(credentials);
    credentials.settings = settings;
    if (settings.server && (settings.cert_file.empty() || settings.key_file.empty()))
        return "a TLS listener needs cert=FILE and key=FILE";
    // True when exactly one of the two is given. A client with neither passes and simply has no
    // certificate to show.
    if (settings.cert_file.empty() != settings.key_file.empty())
        return "cert= and key= go together";
    gnutls_certificate_credentials_t c = nullptr;
    int result = gnutls_certificate_allocate_credentials(&c);
    if (result < 0) return gnutls_reason(result);
    // Ownership passes to credentials before anything else can fail, so the early returns below
    // leak nothing: the next load or tls_free_credentials releases it.
    credentials.certificates = c;
    std::string problem = load_trust(c, settings);
    if (!problem.empty()) return problem;
    if (!settings.cert_file.empty()) {
        result = gnutls_certificate_set_x509_key_file(c, settings.cert_file.c_str(),
                                                      settings.key_file.c_str(),
                                                      GNUTLS_X509_FMT_PEM);
        if (result < 0)
            return "cannot use the certificate " + settings.cert_file + " with the key " +
                   settings.key_file + ": " + gnutls_reason(result);
    }
    return "";
}

// Sessions that use these credentials must be ended first. Clearing the pointer makes a second
// call harmless.
void tls_free_credentials(tls_credentials& credentials) {
    if (credentials.certificates) gnutls_certificate_free_credentials(credentials.certificates);
    credentials.certificates = nullptr;
}

std::string tls_start(tls_session& s, const tls_credentials& credentials, int fd) {
    tls_end(s);
    const tls_settings& settings = credentials.settings;
    s.fd = fd;
    s.handshake_done = false;
    s.why.clear();
    s.unverified = false;
    // GNUTLS_NONBLOCK goes with the non-blocking socket. GNUTLS_NO_SIGNAL makes a write to a peer
    // that has gone return an error instead of raising SIGPIPE, which would by default end the
    // program.
    int result = gnutls_init(&s.session, (settings.server ? GNUTLS_SERVER : GNUTLS_CLIENT) |
                                             GNUTLS_NONBLOCK | GNUTLS_NO_SIGNAL);
    if (result < 0) {
        s.session = nullptr;
        return gnutls_reason(result);
    }
    // Each of these steps runs only if the one before succeeded, so result still holds the first
    // failure when it is tested below.
    result = gnutls_set_default_priority_append(s.session, no_version_before_tls12, nullptr, 0);
    if (result >= 0)
        result = gnutls_credentials_set(s.session, GNUTLS_CRD_CERTIFICATE, credentials.certificates);
    // The server name extension carries DNS names only, so an IP address is left out of it; the
    // certificate is still checked against the address below.
    if (result >= 0 && !settings.server && !is_ip_address(settings.host))
        result = gnutls_server_name_set(s.session, GNUTLS_NAME_DNS, settings.host.data(),
                                        settings.host.size());
    if (result < 0) {
        tls_end(s);
        return gnutls_reason(result);
    }
    if (settings.server) {
        if (!settings.ca_file.empty()) {
            // REQUIRE fails the handshake of a caller that shows no certificate. The null name
            // below means that the chain is checked but no host name is compared, as a caller has
            // none to match.
            gnutls_certificate_server_set_request(s.session, GNUTLS_CERT_REQUIRE);
            gnutls_session_set_verify_cert(s.session, nullptr, 0);
        }
    } else {
        // Verification during the handshake, name included: a server whose
        // certificate does not hold makes the handshake fail.
        gnutls_session_set_verify_cert(s.session, settings.host.c_str(), 0);
    }
    gnutls_transport_set_int(s.session, fd);
    return "";
}

int tls_handshake_step(tls_session& s) {
    int result = gnutls_handshake(s.session);
    if (result == GNUTLS_E_SUCCESS) {
        s.handshake_done = true;
        return 1;
    }
    // Besides a wait for the socket, other non-fatal results also count as "not yet": the caller
    // steps the same session again.
    if (!gnutls_error_is_fatal(result)) return 0;
    s.unverified = result == GNUTLS_E_CERTIFICATE_VERIFICATION_ERROR;
    // The verdict is read from the live session, so it has to be fetched before tls_end frees it.
    s.why = result == GNUTLS_E_CERTIFICATE_VERIFICATION_ERROR
                ? verification_verdict(s.session)
                : "the TLS handshake failed: " + gnutls_reason(result);
    return -1;
}

// Reads until the socket runs dry or limit is used up: with a limit of 20000 and plenty waiting,
// the first read asks for 16384 bytes and, if filled, the next for 3616. What is left of a record
// stays inside GnuTLS, where tls_pending sees it. Data appended before the stream ended stays in
// into although the result is -1, so a caller should use it even then.
int tls_receive(tls_session& s, std::string& into, std::size_t limit) {
    char chunk[16384];
    bool got = false;
    while (limit > 0) {
        std::size_t want = limit < sizeof chunk ? limit : sizeof chunk;
        ssize_t n = gnutls_record_recv(s.session, chunk, want);
        if (n > 0) {
            into.append(chunk, static_cast<std::size_t>(n));
            limit -= static_cast<std::size_t>(n);
            got = true;
            continue;
        }
        if (n == 0) {
            s.why = "the peer closed the connection";
            return -1;
        }
        if (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED) break;
        if (!gnutls_error_is_fatal(static_cast<int>(n))) continue;  // an alert to ignore
        // The peer dropped the TCP connection without a TLS close notice; it gets the same text as
        // an orderly close.
        s.why = n == GNUTLS_E_PREMATURE_TERMINATION
                    ? "the peer closed the connection"
                    : "the TLS stream failed: " + gnutls_reason(static_cast<int>(n));
        return -1;
    }
    return got ? 1 : 0;
}

// One call encrypts at most one record, so n can be less than count and the caller sends the rest
// in further calls.
long tls_send(tls_session& s, const char* bytes, std::size_t count) {
    ssize_t n = gnutls_record_send(s.session, bytes, count);
    if (n >= 0) return static_cast<long>(n);
    if (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED) return 0;
    s.why = "the TLS stream failed: " + gnutls_reason(static_cast<int>(n));
    return -1;
}

short tls_wait_events(const tls_session& s) {
    if (!s.session) return POLLIN;
    // Direction 1 means that the last interrupted call was writing. A handshake changes direction
    // as it goes, so ask again after each step that returns 0.
    return gnutls_record_get_direction(s.session) == 1 ? POLLOUT : POLLIN;
}

bool tls_pending(const tls_session& s) {
    return s.session && s.handshake_done && gnutls_record_check_pending(s.session) > 0;
}

void tls_end(tls_session& s) {
    if (!s.session) return;
    // Before the handshake is complete there is no session to close in order. GNUTLS_SHUT_WR does
    // not wait for the peer's own notice, and the result is ignored, so a full socket cannot hold
    // up the end.
    if (s.handshake_done) gnutls_bye(s.session, GNUTLS_SHUT_WR);
    gnutls_deinit(s.session);
    s.session = nullptr;
    s.handshake_done = false;
}

std::string tls_peer_subject(const tls_session& s) {
    if (!s.session || !s.handshake_done) return "";
    unsigned int count = 0;
    // The chain belongs to the session and must not be freed here.
    const gnutls_datum_t* chain = gnutls_certificate_get_peers(s.session, &count);
    if (!chain || count == 0) return "";
    gnutls_x509_crt_t certificate = nullptr;
    if (gnutls_x509_crt_init(&certificate) < 0) return "";
    gnutls_datum_t dn{};
    std::string subject;
    // The first of the chain is the peer's own certificate.
    if (gnutls_x509_crt_import(certificate, &chain[0], GNUTLS_X509_FMT_DER) >= 0 &&
        gnutls_x509_crt_get_dn3(certificate, &dn, 0) >= 0) {
        // A name of 200 bytes keeps its first 160 and gains "...", 163 in all.
        std::size_t length = dn.size < max_subject_length ? dn.size : max_subject_length;
        subject.assign(reinterpret_cast<const char*>(dn.data), length);
        // Without the cast, a UTF-8 byte of 80h or above would be negative where char is signed,
        // and would turn into '?' like a control byte.
        for (char& c : subject)
            if (static_cast<unsigned char>(c) < ' ' || c == 0x7F) c = '?';
        if (dn.size > max_subject_length) subject += "...";
        gnutls_free(dn.data);
    }
    gnutls_x509_crt_deinit(certificate);
    // A certificate was presented: never the "" of none.
    return subject.empty() ? "(no subject)" : subject;
}
