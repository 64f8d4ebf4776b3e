// The port layer over encrypted lines against the same over tcp:, on
// loopback: how long a connection takes to set up (init_port returns once
// the TLS handshake or the SSH log-on and channel are done), and receive and
// send throughput through data_ready + receive_char and send_string, as the
// link uses them.  The peers are real: socat's TLS listener and OpenSSH's
// sshd, with keys and certificates made for the run.  The goal is that no
// kind of line holds a link below 1 MB/s.
//
//   secure_bench [MEGABYTES [KINDS]]   (default 32 and tcp,tls,ssh)

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "line/port.h"

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

std::size_t total_bytes = 32u * 1024 * 1024;
fs::path scratch;

// Binding with port 0 makes the kernel pick an unused port, which getsockname reads back. The
// socket is closed again so that the server can bind the number; nothing reserves it in between,
// so callers start their server soon after.
int free_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    close(fd);
    return ntohs(a.sin_port);
}

// The probe is a real connection, dropped at once, so the server sees one caller more than the
// benchmark makes. The socat listeners therefore need their fork option: without it the probe
// would use up the only accept.
bool listening(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool up = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return up;
}

// A child process that lives as long as the object. The constructor returns when the port accepts
// a connection, or after 500 tries 10 ms apart, about 5 s, without reporting which.
struct server {
    pid_t pid = -1;
    server(std::vector<std::string> argv, int port) {
        pid = fork();
        if (pid == 0) {
            // The child leads a process group numbered by its own pid, so the destructor's
            // kill(-pid) also reaches what it forked into that group, such as socat's
            // per-connection children.
            setpgid(0, 0);
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            std::vector<char*> args;
            for (auto& a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            execvp(args[0], args.data());
            // _exit leaves the stdio buffers copied from the parent unflushed, so no report text
            // is printed twice when the exec fails.
            _exit(127);
        }
        for (int i = 0; i < 500 && !listening(port); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~server() {
        kill(-pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
};

double seconds(clock_type::duration d) { return std::chrono::duration<double>(d).count(); }

// Opens COM1 as value; returns how long it took.
double open_line(const std::string& value) {
    // Set before init_port, and with overwrite on, so that each call replaces the value the
    // previous kind of line left behind.
    setenv("WIREBAR_COM1", value.c_str(), 1);
    auto start = clock_type::now();
    init_port(1);
    return seconds(clock_type::now() - start);
}

void report_set_up(const char* kind, const std::string& value) {
    constexpr int rounds = 5;
    double total = 0;
    for (int i = 0; i < rounds; ++i) total += open_line(value);
    std::printf("set-up, init_port, %-4s  %8.1f ms (mean of %d)\n", kind, total / rounds * 1000,
                rounds);
}

void report_receive(const char* kind, const std::string& value) {
    open_line(value);
    auto start = clock_type::now();
    std::size_t got = 0;
    unsigned checksum = 0;
    // A stalled line ends the loop after 120 s. The rate is worked out from got, so a short run
    // shows in the printed byte count.
    auto give_up = start + std::chrono::seconds(120);
    while (got < total_bytes && clock_type::now() < give_up) {
        if (!data_ready(1)) continue;
        // The peer sends /dev/zero, so an unaltered stream prints sum 0. Printing the sum also
        // keeps each received byte in use.
        checksum += receive_char(1);
        ++got;
    }
    double taken = seconds(clock_type::now() - start);
    std::printf("receive, data_ready + receive_char, %-4s  %8.1f MB/s (%zu bytes, sum %u)\n",
                kind, got / 1e6 / taken, got, checksum);
}

// Times how fast send_string takes the data; the peer is not asked what arrived. Whole 255-byte
// lines are sent, so the default 33,554,432 bytes become 131,587 calls and 33,554,685 bytes.
void report_send(const char* kind, const std::string& value) {
    open_line(value);
    Text line(std::string(255, 'x'));
    auto start = clock_type::now();
    std::size_t sent = 0;
    while (sent < total_bytes) {
        send_string(1, line, 0);
        sent += line.length();
    }
    double taken = seconds(clock_type::now() - start);
    std::printf("send, send_string pause 0, %-4s          %8.1f MB/s (%zu bytes)\n", kind,
                sent / 1e6 / taken, sent);
}

std::string source(const char* path) { return std::string(WIREBAR_SOURCE_DIR) + "/" + path; }

void bench_tcp() {
    int port = free_port();
    std::string zeros = "SYSTEM:head -c " + std::to_string(total_bytes) + " /dev/zero";
    std::string at = "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork";
    std::string value = "tcp:127.0.0.1:" + std::to_string(port);
    {
        // This scope stops the sink server before the next one, which sends zeros, binds the same
        // port.
        server s({"socat", at, "SYSTEM:cat >/dev/null"}, port);
        report_set_up("tcp", value);
        report_send("tcp", value);
    }
    server s({"socat", at, zeros}, port);
    report_receive("tcp", value);
}

void bench_tls() {
    fs::path pki = scratch / "pki";
    if (std::system((source("tests/serial/make_test_pki.sh") + " " + pki.string()).c_str()) != 0) {
        std::printf("tls: skipped, the test certificates could not be made\n");
        return;
    }
    int port = free_port();
    std::string at = "OPENSSL-LISTEN:" + std::to_string(port) +
                     ",bind=127.0.0.1,reuseaddr,fork,verify=0,cert=" + (pki / "server.pem").string() +
                     ",key=" + (pki / "server.key").string();
    std::string value = "tls:localhost:" + std::to_string(port) + ",ca=" + (pki / "ca.pem").string();
    {
        server s({"socat", at, "SYSTEM:cat >/dev/null"}, port);
        report_set_up("tls", value);
        report_send("tls", value);
    }
    server s({"socat", at, "SYSTEM:head -c " + std::to_string(total_bytes) + " /dev/zero"}, port);
    report_receive("tls", value);
}

void bench_ssh() {
    if (!fs::exists("/usr/sbin/sshd")) {
        std::printf("ssh: skipped, sshd is not installed\n");
        return;
    }
    // One test server on the machine at a time (see the SSH tests).
    int lock = open((fs::temp_directory_path() / "wirebar-test-sshd.lock").c_str(),
                    O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    // Waits until any other holder lets go. The lock belongs to the open file, so O_CLOEXEC
    // matters: a copy inherited by the server would keep it held after the close below.
    flock(lock, LOCK_EX);
    fs::path dir = scratch / "sshd";
    fs::create_directories(dir);
    fs::path run = dir / "run";
    // sshd puts the client's requested command in SSH_ORIGINAL_COMMAND when it runs a forced one
    // instead; this script hands it to a shell. The temporary stream closes with the statement, so
    // the script is complete before it is run.
    std::ofstream(run) << "#!/bin/sh\nexec sh -c \"$SSH_ORIGINAL_COMMAND\"\n";
    fs::permissions(run, fs::perms::owner_all);
    int port = free_port();
    server s({source("tests/serial/test_sshd.sh"), dir.string(), std::to_string(port), run.string()},
             port);
    passwd* pw = getpwuid(getuid());
    std::string user = pw ? pw->pw_name : "root";
    std::string value = "ssh:" + user + "@127.0.0.1:" + std::to_string(port) +
                        ",identity=" + (dir / "id_ed25519").string() +
                        ",known-hosts=" + (dir / "known_hosts").string();
    // One server does for both directions, since the command in the value picks sink or source for
    // each connection.
    report_set_up("ssh", value + ",command=cat >/dev/null");
    report_send("ssh", value + ",command=cat >/dev/null");
    report_receive("ssh", value + ",command=head -c " + std::to_string(total_bytes) + " /dev/zero");
    close(lock);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) total_bytes = std::strtoul(argv[1], nullptr, 10) * 1024 * 1024;
    std::string kinds = argc > 2 ? argv[2] : "tcp,tls,ssh";
    // The pid keeps runs made at the same time out of each other's keys and certificates.
    scratch = fs::temp_directory_path() / ("wirebar-secure-bench-" + std::to_string(getpid()));
    fs::create_directories(scratch);
    if (kinds.find("tcp") != std::string::npos) bench_tcp();
    if (kinds.find("tls") != std::string::npos) bench_tls();
    if (kinds.find("ssh") != std::string::npos) bench_ssh();
    fs::remove_all(scratch);
}
