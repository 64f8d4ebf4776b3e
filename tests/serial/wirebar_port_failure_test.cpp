// The real program when its COM port cannot be opened: after log-on it
// prints the not-loaded message, names the port on standard error, gives the
// node back and ends with exit code 1 (no fatal error report); and when its
// line gives up.

#include <gtest/gtest.h>

#include <pty.h>
#include <sys/stat.h>

#include <climits>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "line_peers.h"
#include "platform/exit_codes.h"

using namespace line_peers;

namespace {

struct run_result {
    std::string out, err;
    int code = -1;
    std::string in_use;  // the in-use table afterwards
};

std::string read_all(int fd) {
    std::string got;
    char chunk[4096];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0) got.append(chunk, static_cast<std::size_t>(n));
    return got;
}

run_result run(std::vector<std::string> argv, const std::string& com1) {
    int out[2], err[2];
    run_result r;
    if (pipe(out) != 0 || pipe(err) != 0) return r;
    pid_t pid = fork();
    if (pid == 0) {
        setenv("WIREBAR_COM1", com1.c_str(), 1);
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    r.err = read_all(err[0]);  // the program writes little: no deadlock
    r.out = read_all(out[0]);
    close(out[0]);
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// Standard output is a pipe here, so its lines carry the log's time stamps.
std::string without_stamps(const std::string& out) {
    static const std::regex stamp("(^|\n)[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ");
    return std::regex_replace(out, stamp, "$1");
}

std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Runs wirebar on a fresh work directory with COM1 mapped to value.
run_result run_wirebar(const std::string& value) {
    std::filesystem::path bin = WIREBAR_BINARY_DIR;
    std::string wirebar = (bin / "wirebar").string(), tavsim = (bin / "tools/tavsim/tavsim").string();
    if (!std::filesystem::exists(wirebar) || !std::filesystem::exists(tavsim)) return {};
    std::filesystem::path work =
        std::filesystem::temp_directory_path() / ("wirebar-port-" + std::to_string(getpid()));
    std::filesystem::create_directories(work);
    run_result r;
    if (run({tavsim, "init", work.string(), "--nodes", "2"}, "").code == 0)
        r = run({wirebar, "1", "Test BBS", work.string() + "/"}, value);
    r.in_use = file_bytes(work / "NODEIDX2.TAV");
    std::filesystem::remove_all(work);
    r.out = without_stamps(r.out);
    return r;
}

TEST(WirebarPortFailure, ADeviceThatCannotBeOpenedEndsTheProgramWithExitCode1) {
    std::string value = "/nonexistent/ttyS9";
    run_result r = run_wirebar(value);
    if (r.code == -1) GTEST_SKIP() << "wirebar or tavsim is not built";
    EXPECT_EQ(r.in_use, std::string(2, '\0')) << "the node is given back";
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("Logging onto TAV as node 1"), std::string::npos) << r.out;
    // The message closes the output: an empty line, then the diamond.
    std::string tail = "\n\n\u2666 Fossil driver is not loaded.\n";
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
    EXPECT_EQ(r.out.find("Address = "), std::string::npos);  // no fatal report
    EXPECT_EQ(r.err, "wirebar: COM1 (WIREBAR_COM1=" + value +
                         "): cannot open /nonexistent/ttyS9: No such file or directory\n");
}

// A refused first dial is not the end (the line redials); with tries=1 the
// first failure is the last, and the link ends in order with exit code 1.
TEST(WirebarPortFailure, ALineThatGivesUpEndsTheLinkInOrderWithExitCode1) {
    int closed = free_port();
    run_result r = run_wirebar("tcp:127.0.0.1:" + std::to_string(closed) + ",tries=1");
    if (r.code == -1) GTEST_SKIP() << "wirebar or tavsim is not built";
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_EQ(r.in_use, std::string(2, '\0')) << "the node is given back";
    EXPECT_NE(r.out.find("Giving up: 127.0.0.1:" + std::to_string(closed) +
                         ": Connection refused"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Wirebar v1.00b ended."), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Fossil driver is not loaded"), std::string::npos) << r.out;
}

// Credentials that cannot be used are refused before any node is claimed
// (a service restarted on failure would otherwise show its callers the link
// coming and going for ever): exit code 7, which the service unit does not
// restart, the file named, no log-on.
TEST(WirebarPortFailure, UnusableCredentialsAreRefusedBeforeTheNodeIsClaimed) {
    std::filesystem::path shared =
        std::filesystem::temp_directory_path() / ("wirebar-shared-" + std::to_string(getpid()));
    std::ofstream(shared) << "secret\n";
    std::filesystem::permissions(shared, std::filesystem::perms(0640));
    std::filesystem::path script =
        std::filesystem::temp_directory_path() / ("wirebar-script-" + std::to_string(getpid()));
    std::ofstream(script) << "Password: \\P\n";
    // A FIFO would pass a look at its name and hold the first read for ever.
    std::filesystem::path fifo =
        std::filesystem::temp_directory_path() / ("wirebar-fifo-" + std::to_string(getpid()));
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string none = "/nonexistent/file", open_file = shared.string(), pipe = fifo.string();
    const struct {
        std::string value, reason;
    } cases[] = {
        {"tls:127.0.0.1:1,ca=" + none, "cannot read the CA file " + none},
        {"tls:127.0.0.1:1,ca=" + open_file, "the CA file " + open_file},
        {"tls:127.0.0.1:1,cert=" + none + ",key=" + none, "cannot use the certificate " + none},
        {"tls-listen:127.0.0.1:1", "a TLS listener needs cert=FILE and key=FILE"},
        {"ssh:127.0.0.1:1,identity=" + none, "no identity file " + none},
        {"ssh:127.0.0.1:1,known-hosts=" + none, "no known-hosts file " + none},
        {"ssh:127.0.0.1:1,password-file=" + none, "cannot read " + none},
        {"ssh:127.0.0.1:1,password-file=" + open_file, open_file + " can be read by its group"},
        // The log-on's password file is held to the same rule as ssh:'s.
        {"tcp:127.0.0.1:1,logon=" + script.string() + ",password-file=" + open_file,
         open_file + " can be read by its group"},
        {"ssh:127.0.0.1:1,password-file=" + pipe, pipe + " is not a regular file"},
        {"tcp:127.0.0.1:1,logon=" + script.string() + ",password-file=" + pipe,
         pipe + " is not a regular file"},
        {"irc:127.0.0.1:1/#pub,password-file=" + pipe, pipe + " is not a regular file"},
        {"irc:127.0.0.1:1/#pub,channel-key-file=" + pipe, pipe + " is not a regular file"},
    };
    for (const auto& c : cases) {
        run_result r = run_wirebar(c.value);
        if (r.code == -1) GTEST_SKIP() << "wirebar or tavsim is not built";
        EXPECT_EQ(r.code, exit_code::line_configuration) << c.value << "\n" << r.out << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.value << "\n" << r.err;
        EXPECT_EQ(r.out.find("Logging onto TAV"), std::string::npos) << c.value << "\n" << r.out;
        EXPECT_EQ(r.in_use, std::string(2, '\0')) << c.value;
    }
    std::filesystem::remove(shared);
    std::filesystem::remove(script);
    std::filesystem::remove(fifo);
}

// Anyone may make files in the lock folder: a FIFO where the device's lock
// file goes is refused, not opened and waited on with the node claimed.
TEST(WirebarPortFailure, ALockFileThatIsNoFileIsRefused) {
    int master = -1, device = -1;
    char name[PATH_MAX];
    ASSERT_EQ(openpty(&master, &device, name, nullptr, nullptr), 0);
    std::string path = name, under_dev = path.substr(5);  // "pts/N"
    for (char& c : under_dev)
        if (c == '/') c = '_';
    std::string lock_file = "/var/lock/LCK.." + under_dev;
    unlink(lock_file.c_str());
    if (mkfifo(lock_file.c_str(), 0666) != 0) GTEST_SKIP() << "cannot write the lock folder";
    run_result r = run_wirebar(path);
    unlink(lock_file.c_str());
    close(device);
    close(master);
    if (r.code == -1) GTEST_SKIP() << "wirebar or tavsim is not built";
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_NE(r.err.find(path + " cannot be locked: " + lock_file + " is not a regular file"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.in_use, std::string(2, '\0')) << "the node is given back";
}

// A peer's words reach the sysop's terminal only as text: an SSH server
// whose banner sets the window title and clears the screen has its control
// bytes shown as '?', wherever the reason is printed.
TEST(WirebarPortFailure, APeersControlBytesNeverReachTheTerminal) {
    listener server;
    ASSERT_GE(server.fd, 0);
    std::thread answer([&] {
        pollfd p{server.fd, POLLIN, 0};
        if (poll(&p, 1, 20000) <= 0) return;
        int fd = accept(server.fd, nullptr, nullptr);
        write_all(fd, "SSH-1.0-\x1b]0;PWNED\a\x1b[2J\r\n");
        char chunk[256];
        while (read(fd, chunk, sizeof chunk) > 0) {
        }
        close(fd);
    });
    std::filesystem::path known =
        std::filesystem::temp_directory_path() / ("wirebar-known-" + std::to_string(getpid()));
    std::ofstream(known).close();
    run_result r = run_wirebar("ssh:127.0.0.1:" + std::to_string(server.port) +
                               ",known-hosts=" + known.string() + ",tries=1");
    shutdown(server.fd, SHUT_RDWR);
    answer.join();
    std::filesystem::remove(known);
    if (r.code == -1) GTEST_SKIP() << "wirebar or tavsim is not built";
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    std::string both = r.out + r.err;
    EXPECT_NE(both.find("SSH-1.0-?]0;PWNED??[2J"), std::string::npos) << both;
    for (char c : both) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << both;
}

}  // namespace
