// The SSH client layer against OpenSSH's sshd on loopback, started by the
// tests with its own host key, an authorised test key and a test password.

#include "transport/ssh_client.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <libssh/libssh.h>
#include <libssh/server.h>

#include "line_peers.h"

using namespace line_peers;

namespace {

namespace fs = std::filesystem;

// Runs the command through the shell and returns its standard output. The exit status is not
// looked at, and a command that cannot be started gives an empty string.
std::string output_of(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buffer[512];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
    return out;
}

// Holds one server, one client and the socket between them. A test calls start_sshd(), fills in
// how to log on, and then connect_client(); the order matters because start_sshd() creates the
// folder and sets the address and the known hosts file.
class SshdPeer : public ::testing::Test {
protected:
    // pam_wrapper, which checks the test password, keeps its state in a few
    // folders shared by every process on the machine: one test server runs
    // at a time.
    int lock_fd = -1;
    // Stays empty when SetUp skips the test, which TearDown uses to tell that there is nothing to
    // remove.
    fs::path dir;
    std::unique_ptr<child> sshd;
    std::unique_ptr<child> agent;
    int port = 0;
    // The test side opens and closes this socket; -1 means there is none, so TearDown leaves it
    // alone.
    int fd = -1;
    ssh_client client;
    ssh_client_settings settings;

    void SetUp() override {
        if (!fs::exists("/usr/sbin/sshd") || !have_program("ssh-keygen"))
            GTEST_SKIP() << "OpenSSH's sshd is not installed";
        dir = fs::temp_directory_path() / ("wirebar-sshd-" + std::to_string(getpid()));
        // An agent of the user running the tests could otherwise log on with its own keys and hide
        // a failure.
        unsetenv("SSH_AUTH_SOCK");
        // The lock file has one name for all processes, unlike dir, which carries the process id.
        // O_CLOEXEC keeps it out of the programs the test starts, since an inherited copy would
        // hold the lock for as long as they run.
        lock_fd = open((fs::temp_directory_path() / "wirebar-test-sshd.lock").c_str(),
                       O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (lock_fd >= 0) flock(lock_fd, LOCK_EX);
    }
    // Starts sshd; the forced command reports whether the session has a
    // terminal and its size, then gives back what it gets.
    void start_sshd(std::vector<std::string> config = {}) {
        fs::create_directories(dir);
        fs::path session = dir / "session";
        // stty prints rows before columns, so an 80 by 25 terminal shows as "25 80". Raw mode
        // without echo then keeps the terminal from changing or doubling the bytes that cat gives
        // back. The stream is a temporary, so the file is complete and closed when the statement
        // ends.
        std::ofstream(session) << "#!/bin/sh\nstty size 2>/dev/null || echo no terminal\n"
                                  "stty raw -echo 2>/dev/null\nexec cat\n";
        fs::permissions(session, fs::perms::owner_all);
        port = free_port();
        std::vector<std::string> argv{std::string(WIREBAR_SOURCE_DIR) + "/tests/serial/test_sshd.sh",
                                      dir.string(), std::to_string(port), session.string()};
        // The extra arguments follow the fixed ones, each as one argument of the script, such as
        // "PasswordAuthentication no".
        argv.insert(argv.end(), config.begin(), config.end());
        sshd = std::make_unique<child>(argv);
        // Without this wait the first dial could come before the server listens and be refused.
        wait_until_listening(port);
        settings.host = "127.0.0.1";
        settings.port = static_cast<std::uint16_t>(port);
        settings.known_hosts_file = file("known_hosts");
        settings.command.clear();
    }
    // The client ends while its socket is still open, and the folder goes after the server and
    // agent that use it. The lock is let go last, so the next process waiting for it starts after
    // all this is done.
    void TearDown() override {
        ssh_client_end(client);
        if (fd >= 0) close(fd);
        sshd.reset();
        agent.reset();
        unsetenv("SSH_AUTH_SOCK");
        if (!dir.empty()) fs::remove_all(dir);
        if (lock_fd >= 0) close(lock_fd);
    }
    std::string file(const char* name) { return (dir / name).string(); }

    // Connects and steps the set-up until it ends: 1, -1, or 0 on time-out.
    int connect_client(int ms = 10000) {
        EXPECT_EQ(ssh_check_settings(settings), "");
        fd = dial(port);
        EXPECT_GE(fd, 0);
        // With a blocking socket a single step could wait for the server and run past the time
        // limit.
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        EXPECT_EQ(ssh_client_start(client, settings, fd), "");
        auto end = clock::now() + std::chrono::milliseconds(ms);
        while (clock::now() < end) {
            int r = ssh_client_step(client);
            if (r != 0) return r;
            // The client says which events its set-up waits for. The poll ends after 50 ms at the
            // latest, so the time limit is looked at again even when the server is silent.
            pollfd p{fd, ssh_client_wait_events(client), 0};
            poll(&p, 1, 50);
        }
        return 0;
    }
    // Returns all that was received, including on time-out or error, so the caller has to look for
    // the wanted text in it again.
    std::string receive_until(const std::string& want, int ms = 5000) {
        std::string got;
        auto end = clock::now() + std::chrono::milliseconds(ms);
        while (got.find(want) == std::string::npos && clock::now() < end) {
            if (ssh_client_receive(client, got, 1 << 20) < 0) break;
            pollfd p{fd, POLLIN, 0};
            // Bytes the client already holds do not make the socket readable, so polling then
            // would only lose time.
            if (!ssh_client_pending(client)) poll(&p, 1, 20);
        }
        return got;
    }
    void send_all(const std::string& bytes) {
        std::size_t done = 0;
        // A send may take only part of the bytes, so each round goes on from the first one not yet
        // taken. Zero means none could be taken now, and wait_for says what to poll for.
        while (done < bytes.size()) {
            short wait_for = 0;
            long n = ssh_client_send(client, bytes.data() + done, bytes.size() - done, wait_for);
            ASSERT_GE(n, 0) << client.why;
            if (n == 0) {
                std::string ignored;
                ssh_client_receive(client, ignored, 1 << 20);  // window adjustments
                pollfd p{fd, wait_for, 0};
                poll(&p, 1, 20);
            }
            done += static_cast<std::size_t>(n);
        }
    }
    // Cuts the part from "SHA256:" to the next space out of ssh-keygen's line. The key file has to
    // exist: without that text substr throws.
    std::string fingerprint_of(const char* public_key) {
        std::string line = output_of("ssh-keygen -l -E sha256 -f " + file(public_key));
        return line.substr(line.find("SHA256:"), line.find(' ', line.find("SHA256:")) - line.find("SHA256:"));
    }
};

TEST_F(SshdPeer, KeyLogsOnToAShellOnAn80By25Terminal) {
    start_sshd();
    settings.identity_file = file("id_ed25519");
    ASSERT_EQ(connect_client(), 1) << client.why;
    EXPECT_NE(receive_until("25 80").find("25 80"), std::string::npos);
    send_all("hello over ssh\r");
    EXPECT_NE(receive_until("hello over ssh").find("hello over ssh"), std::string::npos);
}

// A command asked for by name is run without a terminal, and the script's "no terminal" line shows
// it.
TEST_F(SshdPeer, ACommandHasNoTerminalAndPassesEveryByte) {
    start_sshd();
    settings.identity_file = file("id_ed25519");
    settings.command = "cat";
    ASSERT_EQ(connect_client(), 1) << client.why;
    // This line has to be read before anything is sent, or it would stand in front of the returned
    // bytes and spoil the comparison.
    ASSERT_NE(receive_until("no terminal\n").find("no terminal\n"), std::string::npos);
    std::string all = all_byte_values();
    std::string lots;
    for (int i = 0; i < 512; ++i) lots += all;  // 128 KiB: more than one channel window
    send_all(lots);
    std::string got;
    auto end = clock::now() + std::chrono::seconds(10);
    while (got.size() < lots.size() && clock::now() < end) {
        ASSERT_GE(ssh_client_receive(client, got, 1 << 20), 0) << client.why;
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, 20);
    }
    // Compared inside EXPECT_TRUE so that a failure prints the two lengths and not 128 KiB of
    // binary data.
    EXPECT_TRUE(got == lots) << got.size() << " bytes of " << lots.size();
}

// With password authentication switched off, the same password file has to work through
// keyboard-interactive.
TEST_F(SshdPeer, PasswordLogsOnAsAPasswordOrAsKeyboardInteractive) {
    for (const char* offered : {"PasswordAuthentication yes", "PasswordAuthentication no"}) {
        start_sshd({offered});
        settings.password_file = file("password");
        ASSERT_EQ(connect_client(), 1) << offered << ": " << client.why;
        EXPECT_NE(receive_until("25 80").find("25 80"), std::string::npos) << offered;
        // The next round starts a new server and connection on the same members, so this one is
        // taken down here; fd goes back to -1 so that TearDown does not close the old number
        // again.
        ssh_client_end(client);
        close(fd);
        fd = -1;
        sshd.reset();
    }
}

TEST_F(SshdPeer, AWrongPasswordIsRefused) {
    start_sshd();
    std::ofstream(file("wrong")) << "not the password\n";
    // Readable by the owner alone, because the settings check refuses a password file that others
    // can read, and the test would then end before any logon.
    fs::permissions(file("wrong"), fs::perms::owner_read | fs::perms::owner_write);
    settings.password_file = file("wrong");
    EXPECT_EQ(connect_client(), -1);
    EXPECT_NE(client.why.find("did not accept the password in " + file("wrong")), std::string::npos)
        << client.why;
    // The message may name the file but must not quote the password in it.
    EXPECT_EQ(client.why.find("not the password"), std::string::npos);
}

TEST_F(SshdPeer, TheAgentLogsOn) {
    if (!have_program("ssh-agent") || !have_program("ssh-add")) GTEST_SKIP() << "no ssh-agent";
    start_sshd();
    std::string socket = file("agent.sock");
    // With -D the agent stays in the foreground, so the child object keeps hold of the agent
    // itself and not of a parent that has already exited.
    agent = std::make_unique<child>(std::vector<std::string>{"ssh-agent", "-D", "-a", socket});
    auto end = clock::now() + std::chrono::seconds(5);
    // The socket file shows that the agent has come up; ssh-add would fail before that.
    while (!fs::exists(socket) && clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Both ssh-add and the client find the agent through this variable. No key or password file is
    // set, so the key in the agent is what logs on.
    setenv("SSH_AUTH_SOCK", socket.c_str(), 1);
    ASSERT_EQ(std::system(("ssh-add -q " + file("id_ed25519") + " 2>/dev/null").c_str()), 0);
    ASSERT_EQ(connect_client(), 1) << client.why;
    EXPECT_NE(receive_until("25 80").find("25 80"), std::string::npos);
}

TEST_F(SshdPeer, AnUnknownOrChangedHostKeyIsRefusedWithItsFingerprint) {
    start_sshd();
    std::string offered = fingerprint_of("host_ed25519.pub");
    struct refusal {
        const char* what;
        std::string known_hosts;
        const char* reason;
    };
    // Keeps the key type and the key and leaves out the trailing comment. The newline from cut
    // stays and ends the known_hosts line built from it.
    std::string other = output_of("cut -d' ' -f1,2 " + file("other_host_ed25519.pub"));
    // Both cases use a key the server would accept, so only the host key can be the cause of the
    // refusal. The bracketed form with the port is how known_hosts names a host on a port other
    // than 22.
    const refusal cases[] = {
        {"unknown", "", "is not in"},
        {"changed", "[127.0.0.1]:" + std::to_string(port) + " " + other, "is not the one recorded"},
    };
    for (const auto& c : cases) {
        std::ofstream(file("known_hosts"), std::ios::trunc) << c.known_hosts;
        settings.identity_file = file("id_ed25519");
        EXPECT_EQ(connect_client(), -1) << c.what;
        EXPECT_NE(client.why.find(c.reason), std::string::npos) << c.what << ": " << client.why;
        EXPECT_NE(client.why.find(offered), std::string::npos) << c.what << ": " << client.why;
        EXPECT_NE(client.why.find(file("known_hosts")), std::string::npos) << client.why;
        // The set-up stopped at the host check, before any logon was tried.
        EXPECT_EQ(client.stage, ssh_client_stage::checking_host) << "nothing was sent";
        ssh_client_end(client);
        close(fd);
        fd = -1;
    }
}

// A plain listener takes the place of sshd here, so the folder, the address and the known hosts
// file are set up by hand.
TEST_F(SshdPeer, AServerThatIsNotSshEndsTheSetUp) {
    listener raw;
    port = raw.port;
    settings.host = "127.0.0.1";
    settings.port = static_cast<std::uint16_t>(port);
    fs::create_directories(dir);
    std::ofstream(file("known_hosts"));
    settings.known_hosts_file = file("known_hosts");
    fd = dial(port);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    ASSERT_EQ(ssh_client_start(client, settings, fd), "");
    // The dial above succeeds before this accept, because the system completes connections to a
    // listening socket by itself.
    int peer = accept(raw.fd, nullptr, nullptr);
    // A mail server's greeting followed by a long run of control bytes, with no SSH version line
    // in it.
    write_all(peer, "220 mail.example ESMTP\r\n" + std::string(2048, '\x01') + "\r\n");
    close(peer);
    int r = 0;
    auto end = clock::now() + std::chrono::seconds(5);
    while (r == 0 && clock::now() < end) {
        r = ssh_client_step(client);
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, 20);
    }
    EXPECT_EQ(r, -1);
    EXPECT_NE(client.why.find("SSH connection failed"), std::string::npos) << client.why;
}

// No server is needed: the check reads the settings and files before any connection. The file is
// the owner's to read and write, but others may read it too, which is enough for a refusal.
TEST_F(SshdPeer, SecretFilesMustBePrivate) {
    fs::create_directories(dir);
    std::ofstream(file("open")) << "secret\n";
    fs::permissions(file("open"), fs::perms::owner_read | fs::perms::owner_write |
                                      fs::perms::others_read);
    settings.password_file = file("open");
    std::string problem = ssh_check_settings(settings);
    EXPECT_NE(problem.find("can be read by others"), std::string::npos) << problem;
    EXPECT_EQ(problem.find("secret"), std::string::npos);
    settings.password_file = file("absent");
    EXPECT_NE(ssh_check_settings(settings).find("absent"), std::string::npos);
}

// A server that asks for the password by keyboard-interactive for ever,
// whatever it is told: libssh's server side on loopback, in a thread.  It
// counts the answers that carried the password.
class PromptingServer : public ::testing::Test {
protected:
    fs::path dir = fs::temp_directory_path() / ("wirebar-prompting-" + std::to_string(getpid()));
    ssh_bind bind = nullptr;
    ssh_key host_key = nullptr;
    int port = free_port();
    // Written by the server thread without a lock, so it may be read only after that thread has
    // been joined.
    int answers = 0;
    std::thread server;

    void SetUp() override {
        fs::create_directories(dir);
        ASSERT_EQ(ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &host_key), SSH_OK);
        char* base64 = nullptr;
        ASSERT_EQ(ssh_pki_export_pubkey_base64(host_key, &base64), SSH_OK);
        // The client has to accept this fresh host key, or it would stop at the host check and not
        // reach the password.
        std::ofstream(dir / "known_hosts")
            << "[127.0.0.1]:" << port << " ssh-ed25519 " << base64 << "\n";
        ssh_string_free_char(base64);
        std::ofstream(dir / "password") << "sesame\n";
        fs::permissions(dir / "password", fs::perms::owner_read | fs::perms::owner_write);
        bind = ssh_bind_new();
        ssh_bind_options_set(bind, SSH_BIND_OPTIONS_BINDADDR, "127.0.0.1");
        ssh_bind_options_set(bind, SSH_BIND_OPTIONS_BINDPORT, &port);
        ssh_bind_options_set(bind, SSH_BIND_OPTIONS_IMPORT_KEY, host_key);
        // Listening starts before the thread does, so a dial made before the thread reaches its
        // accept waits in the queue instead of being refused.
        ASSERT_EQ(ssh_bind_listen(bind), SSH_OK) << ssh_get_error(bind);
        server = std::thread([this] { serve(); });
    }
    void TearDown() override {
        // The test joins the thread itself to read the count; this covers the ways out that come
        // before that.
        if (server.joinable()) server.join();
        if (bind) ssh_bind_free(bind);
        fs::remove_all(dir);
    }
    void serve() {
        ssh_session session = ssh_new();
        // Serves a single connection. The loop ends when ssh_message_get returns null, which it
        // does once the client has gone.
        if (ssh_bind_accept(bind, session) == SSH_OK && ssh_handle_key_exchange(session) == SSH_OK) {
            while (ssh_message message = ssh_message_get(session)) {
                bool interactive = ssh_message_type(message) == SSH_REQUEST_AUTH &&
                                   ssh_message_subtype(message) == SSH_AUTH_METHOD_INTERACTIVE;
                if (interactive) {
                    // The first request carries no answer yet, so it is not counted; only a
                    // response with exactly one answer that matches the password is.
                    if (ssh_message_auth_kbdint_is_response(message) &&
                        ssh_userauth_kbdint_getnanswers(session) == 1 &&
                        std::string(ssh_userauth_kbdint_getanswer(session, 0)) == "sesame")
                        ++answers;
                    const char* prompts[] = {"Password: "};
                    char echo[] = {0};
                    // The same prompt goes out after every response, right or wrong, so the client
                    // has to stop by itself. The zero in echo asks for the typed text not to be
                    // shown.
                    ssh_message_auth_interactive_request(message, "", "", 1, prompts, echo);
                } else {
                    // Any other request is turned down with keyboard-interactive as the one method
                    // on offer, which leads the client to it.
                    ssh_message_auth_set_methods(message, SSH_AUTH_METHOD_INTERACTIVE);
                    ssh_message_reply_default(message);
                }
                ssh_message_free(message);
            }
        }
        ssh_disconnect(session);
        ssh_free(session);
    }
};

TEST_F(PromptingServer, IsGivenThePasswordOnceAndToldItWasNotAccepted) {
    ssh_client client;
    ssh_client_settings settings;
    settings.host = "127.0.0.1";
    settings.port = static_cast<std::uint16_t>(port);
    settings.known_hosts_file = (dir / "known_hosts").string();
    settings.password_file = (dir / "password").string();
    int fd = dial(port);
    ASSERT_GE(fd, 0);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    ASSERT_EQ(ssh_client_start(client, settings, fd), "");
    int r = 0;
    for (auto end = clock::now() + std::chrono::seconds(10); r == 0 && clock::now() < end;) {
        r = ssh_client_step(client);
        pollfd p{fd, ssh_client_wait_events(client), 0};
        if (r == 0) poll(&p, 1, 50);
    }
    // Copied before the client is ended, so the checks below do not depend on what ending does to
    // it.
    std::string why = client.why;
    ssh_client_end(client);
    close(fd);
    // The connection has to be closed before this, since the server loop runs until the client is
    // gone. After the join the count is final.
    server.join();
    EXPECT_EQ(r, -1);
    EXPECT_EQ(answers, 1) << "the password is given once a connection";
    EXPECT_NE(why.find("did not accept the password in " + settings.password_file),
              std::string::npos)
        << why;
    // A password was given and turned down, so the message must not ask for one to be given.
    EXPECT_EQ(why.find("give "), std::string::npos) << why;
    EXPECT_EQ(why.find("sesame"), std::string::npos);
}

}  // namespace
