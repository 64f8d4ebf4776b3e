/*
 * Runs a function or a program in a forked child and gathers its output and the way it ended into
 * a child_result. The captured runs share one path: fork, point standard output at a pipe and
 * standard error at a temporary file, then let collect drain the pipe and reap the child under a
 * single deadline. Sending output to a named file skips the pipe, so collect then only waits.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <regex>

namespace {

// The monotonic clock keeps deadlines unaffected by changes to the system time.
long long now_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

// Reads the pipe until it closes, then reaps the child; kills it on timeout.
child_result collect(pid_t pid, int read_fd, int timeout_ms) {
    child_result r;
    long long deadline = now_ms() + timeout_ms;
    bool killed = false;
    for (;;) {
        long long left = deadline - now_ms();
        if (left <= 0 && !killed) {
            ::kill(pid, SIGKILL);
            killed = true;
        }
        if (read_fd < 0) break;
        pollfd p{read_fd, POLLIN, 0};
        // Before the kill, left is above zero here, so poll never gets a negative timeout, which
        // would wait without limit. After it, each wait of up to 1000 ms picks up output still in
        // the pipe.
        int ready = ::poll(&p, 1, killed ? 1000 : static_cast<int>(left));
        if (ready <= 0) {
            if (killed) break;
            continue;
        }
        char buffer[4096];
        ssize_t n = ::read(read_fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        r.out.append(buffer, static_cast<std::size_t>(n));
    }
    if (read_fd >= 0) ::close(read_fd);
    int status = 0;
    // Polling with WNOHANG keeps the deadline in force for a child that has closed its output but
    // runs on.
    for (;;) {
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (now_ms() > deadline && !killed) {
            ::kill(pid, SIGKILL);
            killed = true;
        }
        ::usleep(2000);
    }
    // A child killed here counts as not exited, even if it managed to exit just before the signal.
    if (WIFEXITED(status) && !killed) {
        r.exited = true;
        r.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        r.signal = WTERMSIG(status);
    }
    return r;
}

[[noreturn]] void exec_program(const std::vector<std::string>& argv,
                               const std::vector<std::string>& extra_environment) {
    int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    // putenv keeps the pointer itself, so the strings must live until execv; the caller's vector
    // ensures that.
    for (const std::string& e : extra_environment) ::putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(126);
}

}  // namespace

// A final newline adds no empty line, but inner ones count: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> child_result::lines() const {
    std::vector<std::string> result;
    std::size_t start = 0;
    while (start < out.size()) {
        std::size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        result.push_back(out.substr(start, end - start));
        start = end + 1;
    }
    return result;
}

// Forks; the child sends its standard output into a pipe and runs body,
// which must not return.  Standard error goes to an unnamed file, read once
// the child has ended.
child_result run_with_output_captured(const std::function<void()>& body, int timeout_ms) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return {};
    std::FILE* err = std::tmpfile();
    if (err == nullptr) return {};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe_fds[0]);
        ::dup2(pipe_fds[1], 1);
        ::close(pipe_fds[1]);
        ::dup2(::fileno(err), 2);
        body();
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    // The parent's write end must be closed by now, or the pipe would not report its end when the
    // child exits.
    child_result r = collect(pid, pipe_fds[0], timeout_ms);
    // The child's writes moved the file offset both processes share, hence the rewind.
    std::rewind(err);
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, err)) > 0;) r.err.append(buffer, n);
    std::fclose(err);
    return r;
}

child_result run_in_child(const std::function<void()>& body, int timeout_ms) {
    return run_with_output_captured(body, timeout_ms);
}

child_result run_program_captured(const std::vector<std::string>& argv,
                                  const std::vector<std::string>& extra_environment,
                                  int timeout_ms) {
    return run_with_output_captured([&] { exec_program(argv, extra_environment); }, timeout_ms);
}

child_result run_program_to(const std::vector<std::string>& argv, const std::string& out_path,
                            int timeout_ms) {
    pid_t pid = ::fork();
    if (pid == 0) {
        // Without O_CREAT the path must already exist.
        int out = ::open(out_path.c_str(), O_WRONLY);
        ::dup2(out, 1);
        exec_program(argv, {});
    }
    return collect(pid, -1, timeout_ms);
}

std::vector<std::string> without_log_stamps(const std::vector<std::string>& lines) {
    static const std::regex stamp("^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ");
    std::vector<std::string> plain;
    for (const std::string& line : lines) plain.push_back(std::regex_replace(line, stamp, ""));
    return plain;
}
