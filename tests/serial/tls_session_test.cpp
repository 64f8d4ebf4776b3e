// The TLS layer against real TLS peers on loopback: socat's TLS listener and
// openssl s_client, with certificates made for the run.

#include "transport/tls_session.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <filesystem>

#include "line_peers.h"

using namespace line_peers;

namespace {

namespace fs = std::filesystem;

// Reads the current flags first, so adding O_NONBLOCK drops none of them. The loops below need it:
// on a blocking socket one TLS step could wait past their deadlines, which are checked only
// between steps.
void make_non_blocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Steps the handshake until it ends or ms have passed (then 0).
int finish_handshake(tls_session& s, int ms = 5000) {
    auto end = clock::now() + std::chrono::milliseconds(ms);
    while (clock::now() < end) {
        int r = tls_handshake_step(s);
        if (r != 0) return r;
        // The handshake alternates between reading and writing, so the session is asked each time
        // which event it waits for. The 50 ms cap lets the loop look at its deadline again.
        pollfd p{s.fd, tls_wait_events(s), 0};
        poll(&p, 1, 50);
    }
    return 0;
}

// Receives until want bytes came, the session ended or ms have passed.
std::string receive_tls(tls_session& s, std::size_t want, int* result = nullptr, int ms = 5000) {
    std::string got;
    int r = 0;
    auto end = clock::now() + std::chrono::milliseconds(ms);
    while (got.size() < want && clock::now() < end) {
        r = tls_receive(s, got, 1 << 20);
        if (r < 0) break;
        // Bytes already taken off the socket but still held in the session would not wake poll, so
        // it waits only when nothing is pending.
        if (r == 0 && !tls_pending(s)) {
            pollfd p{s.fd, POLLIN, 0};
            poll(&p, 1, 50);
        }
    }
    // This is the return of the last receive: negative if the session ended, 0 if time ran out
    // with nothing arriving. Data that came before the end is still returned.
    if (result) *result = r;
    return got;
}

// Goes on after partial sends until everything is taken. There is no deadline here, and a failed
// ASSERT leaves only this helper, not the test that called it.
void send_tls(tls_session& s, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        long n = tls_send(s, bytes.data() + done, bytes.size() - done);
        ASSERT_GE(n, 0) << s.why;
        if (n == 0) {
            pollfd p{s.fd, tls_wait_events(s), 0};
            poll(&p, 1, 50);
        }
        done += static_cast<std::size_t>(n);
    }
}

// Holds one connection's state for the tests. The order is fixed: load credentials, dial, make the
// socket non-blocking, start the session, then step the handshake. start_client does all but the
// last.
class TlsPeers : public ::testing::Test {
protected:
    fs::path pki;
    tls_credentials credentials;
    tls_session session;
    int fd = -1;

    void SetUp() override {
        if (!have_program("openssl") || !have_program("socat"))
            GTEST_SKIP() << "openssl and socat are needed";
        // The process id keeps test processes running at the same time out of each other's
        // directories.
        pki = fs::temp_directory_path() / ("wirebar-tls-" + std::to_string(getpid()));
        std::string make = std::string(WIREBAR_SOURCE_DIR) + "/tests/serial/make_test_pki.sh " +
                           pki.string();
        ASSERT_EQ(std::system(make.c_str()), 0);
    }
    // Runs after a skipped or failed SetUp too, so fd may still be -1. The session was started on
    // both the credentials and fd, so it ends before either goes.
    void TearDown() override {
        tls_end(session);
        tls_free_credentials(credentials);
        if (fd >= 0) close(fd);
        fs::remove_all(pki);
    }
    std::string file(const char* name) { return (pki / name).string(); }

    // socat's TLS listener on a free loopback port, presenting the named
    // certificate and echoing what it gets; extra options appended.
    std::unique_ptr<child> echo_server(const char* name, int& port, const std::string& extra = "verify=0") {
        // port is an output: the caller dials the number chosen here. Passing extra replaces
        // verify=0, so such a caller must state its own verify setting.
        port = free_port();
        auto server = std::make_unique<child>(std::vector<std::string>{
            "socat", "-lf", "/dev/null", "OPENSSL-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork,cert=" +
                         file((std::string(name) + ".pem").c_str()) + ",key=" +
                         file((std::string(name) + ".key").c_str()) + "," + extra,
            "EXEC:cat"});
        wait_until_listening(port);
        return server;
    }

    // Dials port and starts a client session for host.
    void start_client(int port, const std::string& host, const std::string& ca = "ca.pem") {
        tls_settings settings;
        // host is only the name the certificate is checked against. dial gets just the port, so a
        // test can claim any host and still reach the local server.
        settings.host = host;
        if (!ca.empty()) settings.ca_file = file(ca.c_str());
        ASSERT_EQ(tls_load_credentials(credentials, settings), "");
        fd = dial(port);
        ASSERT_GE(fd, 0);
        make_non_blocking(fd);
        ASSERT_EQ(tls_start(session, credentials, fd), "");
    }
};

TEST_F(TlsPeers, ClientExchangesEveryByteValueWithATrustedServer) {
    int port;
    auto server = echo_server("server", port);
    start_client(port, "localhost");
    ASSERT_EQ(finish_handshake(session), 1) << session.why;
    // 512 bytes, each value twice. Sending finishes before receiving starts, so the text must stay
    // small enough for the echo to fit in the buffers on the way.
    std::string all = all_byte_values() + all_byte_values();
    send_tls(session, all);
    EXPECT_EQ(receive_tls(session, all.size()), all);
}

TEST_F(TlsPeers, ClientChecksAnIpAddressAgainstTheCertificate) {
    int port;
    auto server = echo_server("server", port);
    start_client(port, "127.0.0.1");
    EXPECT_EQ(finish_handshake(session), 1) << session.why;
}

TEST_F(TlsPeers, ClientRefusesWhatItCannotTrust) {
    struct refusal {
        const char* what;
        const char* server_cert;
        const char* host;
        const char* reason;
    };
    const refusal cases[] = {
        {"certificate for another name", "other", "localhost", "does not match"},
        {"self-signed certificate", "untrusted", "localhost", "issuer is unknown"},
        {"right certificate, wrong name dialled", "server", "127.0.0.2", "does not match"},
    };
    for (const auto& c : cases) {
        int port;
        auto server = echo_server(c.server_cert, port);
        start_client(port, c.host);
        EXPECT_EQ(finish_handshake(session), -1) << c.what;
        EXPECT_NE(session.why.find(c.reason), std::string::npos) << c.what << ": " << session.why;
        EXPECT_NE(session.why.find("NOT trusted"), std::string::npos) << c.what;
        // The next row reuses session and fd. Setting fd to -1 keeps TearDown from closing the
        // same number twice if a later dial fails.
        tls_end(session);
        close(fd);
        fd = -1;
    }
}

TEST_F(TlsPeers, ServerNotSpeakingTlsEndsTheHandshake) {
    listener raw;
    start_client(raw.port, "localhost");
    // The client is already connected: the kernel completes the connection in the listen queue
    // before accept is called, so one thread can play both sides.
    int peer = accept(raw.fd, nullptr, nullptr);
    write_all(peer, "HTTP/1.1 400 Bad Request\r\n\r\n" + std::string(4096, 'x'));
    // -1 means the session itself gave up; a client still waiting for a proper answer would return
    // 0 at the deadline.
    EXPECT_EQ(finish_handshake(session), -1);
    EXPECT_NE(session.why.find("handshake failed"), std::string::npos) << session.why;
    close(peer);
}

TEST_F(TlsPeers, AServerThatVanishesEndsTheSession) {
    int port;
    auto server = echo_server("server", port);
    start_client(port, "localhost");
    ASSERT_EQ(finish_handshake(session), 1) << session.why;
    server.reset();
    // Starts at a value that is neither a timeout's 0 nor the expected -1.
    int result = 1;
    receive_tls(session, 1, &result);
    EXPECT_EQ(result, -1);
    EXPECT_FALSE(session.why.empty());
}

TEST_F(TlsPeers, ClientShowsItsCertificateToAServerThatAsks) {
    int port;
    // verify=1 makes socat demand a certificate signed by this CA. The settings are filled in by
    // hand because start_client sets no client certificate.
    auto server = echo_server("server", port, "verify=1,cafile=" + file("ca.pem"));
    tls_settings settings;
    settings.host = "localhost";
    settings.ca_file = file("ca.pem");
    settings.cert_file = file("client.pem");
    settings.key_file = file("client.key");
    ASSERT_EQ(tls_load_credentials(credentials, settings), "");
    fd = dial(port);
    make_non_blocking(fd);
    ASSERT_EQ(tls_start(session, credentials, fd), "");
    ASSERT_EQ(finish_handshake(session), 1) << session.why;
    send_tls(session, "with a certificate\n");
    EXPECT_EQ(receive_tls(session, 19), "with a certificate\n");
}

// Nothing is dialled: loading alone must report the problem. The first two rows expect the
// offending file in the text, the last two the option that is absent.
TEST_F(TlsPeers, MissingOrMismatchedFilesAreNamed) {
    struct bad {
        tls_settings settings;
        const char* names;
    };
    tls_settings no_ca;
    no_ca.ca_file = file("absent.pem");
    tls_settings wrong_key;
    // Both files exist, but the key belongs to another certificate.
    wrong_key.cert_file = file("server.pem");
    wrong_key.key_file = file("client.key");
    tls_settings listener_without_cert;
    listener_without_cert.server = true;
    tls_settings cert_without_key;
    cert_without_key.cert_file = file("client.pem");
    const bad cases[] = {
        {no_ca, "absent.pem"},
        {wrong_key, "client.key"},
        {listener_without_cert, "cert=FILE"},
        {cert_without_key, "key="},
    };
    for (const auto& c : cases) {
        std::string problem = tls_load_credentials(credentials, c.settings);
        EXPECT_NE(problem.find(c.names), std::string::npos) << problem;
    }
}

// The server side, called by openssl s_client.
class TlsListener : public TlsPeers {
protected:
    std::unique_ptr<listener> listening;
    // The test keeps in_pipe[1], to type to s_client, and out_pipe[0], to read what it prints. -1
    // marks a pipe never opened.
    int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1};
    std::unique_ptr<child> caller;

    void start_server(const std::string& ca = "") {
        tls_settings settings;
        settings.server = true;
        settings.cert_file = file("server.pem");
        settings.key_file = file("server.key");
        if (!ca.empty()) settings.ca_file = file(ca.c_str());
        ASSERT_EQ(tls_load_credentials(credentials, settings), "");
        listening = std::make_unique<listener>();
    }
    // Starts openssl s_client against the listener with extra arguments and
    // takes the call.
    void call(std::vector<std::string> extra) {
        ASSERT_EQ(pipe(in_pipe), 0);
        ASSERT_EQ(pipe(out_pipe), 0);
        // -quiet keeps session details out of the output, so out_pipe carries only received data.
        // -verify_return_error makes s_client abort on a bad certificate instead of carrying on.
        std::vector<std::string> argv{"openssl", "s_client", "-quiet", "-connect",
                                      "127.0.0.1:" + std::to_string(listening->port),
                                      "-CAfile", file("ca.pem"), "-verify_hostname", "localhost",
                                      "-verify_return_error"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        caller = std::make_unique<child>(argv, in_pipe[0], out_pipe[1]);
        // The child has its own copies. If out_pipe[1] stayed open here, reading out_pipe[0] would
        // never see end of file after s_client exits.
        close(in_pipe[0]);
        close(out_pipe[1]);
        fd = accept(listening->fd, nullptr, nullptr);
        ASSERT_GE(fd, 0);
        make_non_blocking(fd);
        ASSERT_EQ(tls_start(session, credentials, fd), "");
    }
    void TearDown() override {
        if (in_pipe[1] >= 0) close(in_pipe[1]);
        caller.reset();
        if (out_pipe[0] >= 0) close(out_pipe[0]);
        // Comes last because the base removes the directory holding the certificate files s_client
        // was given.
        TlsPeers::TearDown();
    }
};

TEST_F(TlsListener, ACallerExchangesDataBothWays) {
    start_server();
    call({});
    ASSERT_EQ(finish_handshake(session), 1) << session.why;
    write_all(in_pipe[1], "hello from the caller\n");
    EXPECT_EQ(receive_tls(session, 22), "hello from the caller\n");
    send_tls(session, "welcome\r\n");
    EXPECT_EQ(read_from(out_pipe[0], 9), "welcome\r\n");
}

TEST_F(TlsListener, AClientCertificateIsRequiredWhenACaIsGiven) {
    // Giving the listener a CA is what turns on the demand for a client certificate.
    start_server("ca.pem");
    call({"-cert", file("client.pem"), "-key", file("client.key")});
    ASSERT_EQ(finish_handshake(session), 1) << session.why;
    write_all(in_pipe[1], "signed\n");
    EXPECT_EQ(receive_tls(session, 7), "signed\n");
}

TEST_F(TlsListener, ACallerWithoutACertificateIsRefused) {
    start_server("ca.pem");
    call({});
    // Checked on the server's side: under TLS 1.3 a client can finish its handshake before the
    // server has judged its certificate.
    EXPECT_EQ(finish_handshake(session), -1);
    EXPECT_FALSE(session.why.empty());
}

}  // namespace
