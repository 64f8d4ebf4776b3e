// The real program when its COM port cannot be opened: after log-on it
// prints the not-loaded message, names the port on standard error and
// ends with exit code 1 (no fatal error report).

#include <gtest/gtest.h>

#include <filesystem>

#include "line_peers.h"

using namespace line_peers;

namespace {

struct run_result {
    std::string out, err;
    int code = -1;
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

TEST(wirebar_port_failure, a_refused_connection_ends_the_program_with_exit_code_1) {
    std::filesystem::path bin = WIREBAR_BINARY_DIR;
    std::string wirebar = (bin / "wirebar").string(), tavsim = (bin / "tools/tavsim/tavsim").string();
    if (!std::filesystem::exists(wirebar) || !std::filesystem::exists(tavsim))
        GTEST_SKIP() << "wirebar or tavsim is not built";
    std::filesystem::path work =
        std::filesystem::temp_directory_path() / ("wirebar-port-" + std::to_string(getpid()));
    std::filesystem::create_directories(work);
    ASSERT_EQ(run({tavsim, "init", work.string(), "--nodes", "2"}, "").code, 0);
    int closed = free_port();
    std::string value = "tcp:127.0.0.1:" + std::to_string(closed);
    run_result r = run({wirebar, "1", "Test BBS", work.string() + "/"}, value);
    std::filesystem::remove_all(work);
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("Logging onto TAV as node 1"), std::string::npos) << r.out;
    // The message closes the output: an empty line, then the diamond.
    std::string tail = "\n\n\u2666 Fossil driver is not loaded.\n";
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
    EXPECT_EQ(r.out.find("Address = "), std::string::npos);  // no fatal report
    EXPECT_EQ(r.err, "wirebar: COM1 (WIREBAR_COM1=" + value + "): cannot connect to 127.0.0.1:" +
                         std::to_string(closed) + ": Connection refused\n");
}

}  // namespace
