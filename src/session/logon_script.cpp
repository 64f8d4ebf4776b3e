#include "session/logon_script.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/host.h"
#include "platform/secret.h"

namespace {

// chat's expect buffer is small; more than this waiting for it is a flood.
constexpr std::size_t to_chat_limit = 4096;
constexpr std::size_t log_line_limit = 200;
constexpr std::size_t script_limit = 64 * 1024;
constexpr const char* masked = "********";

void close_fd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

bool write_all(int fd, const char* bytes, std::size_t count) {
    while (count > 0) {
        ssize_t n = write(fd, bytes, count);
        if (n <= 0) return false;
        bytes += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

// Writes the script to fd with the password put in for \P, as chat reads
// it in a send string: every byte as an octal escape (nothing in it is then
// quoting, an escape or a ^ control), behind \q, which keeps the string out
// of chat's log.  The password passes through this stack buffer only, which
// is wiped before it is left.
bool write_with_password(int fd, std::string_view script, const secret& password) {
    char out[1024];
    std::size_t used = 0;
    bool ok = true;
    auto put = [&](std::string_view piece) {
        for (char c : piece) {
            if (used == sizeof out) {
                ok = ok && write_all(fd, out, used);
                used = 0;
            }
            out[used++] = c;
        }
    };
    for (std::size_t i = 0; i < script.size(); ++i) {
        if (script[i] != '\\' || i + 1 == script.size()) {
            put(script.substr(i, 1));
            continue;
        }
        if (script[i + 1] != 'P') {
            put(script.substr(i++, 2));  // another escape, kept whole
            continue;
        }
        put("\\q");
        for (std::size_t k = 0; k < password.length; ++k) {
            unsigned char c = static_cast<unsigned char>(password.bytes[k]);
            char octal[4] = {'\\', static_cast<char>('0' + (c >> 6)),
                             static_cast<char>('0' + ((c >> 3) & 7)),
                             static_cast<char>('0' + (c & 7))};
            put(std::string_view(octal, sizeof octal));
            explicit_bzero(octal, sizeof octal);
        }
        ++i;
    }
    ok = ok && write_all(fd, out, used);
    explicit_bzero(out, sizeof out);
    return ok;
}

std::string read_script(const std::string& path, std::string& script) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "cannot read the log-on script " + path + ": " + std::strerror(errno);
    std::ostringstream text;
    text << in.rdbuf();
    script = text.str();
    if (script.size() > script_limit) return "the log-on script " + path + " is over 64 KiB";
    return "";
}

// The script, password put in, in a memory file chat reads as /dev/fd/3.
std::string script_file(const logon_settings& options, const secret& password, int& fd) {
    std::string script;
    std::string problem = read_script(options.script, script);
    if (!problem.empty()) return problem;
    fd = memfd_create("wirebar-logon", MFD_CLOEXEC);
    if (fd < 0) return std::string("cannot hold the log-on script: ") + std::strerror(errno);
    if (!write_with_password(fd, script, password)) {
        close_fd(fd);
        return std::string("cannot hold the log-on script: ") + std::strerror(errno);
    }
    lseek(fd, 0, SEEK_SET);
    return "";
}

[[noreturn]] void exec_chat(const char* chat, int terminal, int log, int script) {
    setsid();  // away from Wirebar's terminal and its keys' signals
    hand_back_signals();
    dup2(terminal, 0);
    dup2(terminal, 1);
    dup2(log, 2);
    dup2(script, 3);
    close_range(4, ~0U, 0);
    const char* argv[] = {chat, "-v", "-s", "-S", "-f", "/dev/fd/3", nullptr};
    execv(chat, const_cast<char* const*>(argv));
    dprintf(2, "cannot start %s: %s\n", chat, std::strerror(errno));
    _exit(2);
}

std::string without_password(std::string text, const secret& s) {
    if (s.length == 0) return text;
    std::string_view password(s.bytes, s.length);
    for (auto at = text.find(password); at != std::string::npos; at = text.find(password, at))
        text.replace(at, password.size(), masked);
    return text;
}

// What chat's log says it waits for and aborts on, to name a failure.
void learn_from_log(logon_run& run, const std::string& line) {
    auto inner = [&](std::string_view head) -> std::string {
        if (line.compare(0, head.size(), head) != 0 || line.back() != ')') return "";
        return line.substr(head.size(), line.size() - head.size() - 1);
    };
    std::string what = inner("expect (");
    if (!what.empty()) run.last_expect = what;
    what = inner("abort on (");
    if (!what.empty() && run.abort_strings < 16) run.aborts[run.abort_strings++] = what;
}

bool starts_with(const std::string& line, std::string_view head) {
    return line.compare(0, head.size(), head) == 0;
}

// The lines chat writes of its own, as against the text it received.
bool chat_own_line(const std::string& line) {
    for (std::string_view head : {"expect (", "send (", " -- got it", "abort on (", "alarm",
                                  "Failed", "timeout set to ", "report (", "clr_report ("})
        if (starts_with(line, head)) return true;
    return false;
}

// chat logs what the remote sends while it waits for an expect string, cut
// into lines wherever chat wraps its log.  After a send kept out of the log
// (\q, as the password is sent) that text is where the remote's echo of the
// password would be, in pieces no mask can match, so none of it is shown
// until chat finds the next expect string.
bool hidden_after_quiet_send(logon_run& run, const std::string& line) {
    if (line == "send (\?\?\?\?\?\?)") {  // how chat logs a \q send
        run.hiding = true;
        run.password_sent = true;
        run.hiding_expect = false;
        run.hid_some = false;
        return false;
    }
    if (!run.hiding) return false;
    if (chat_own_line(line)) {
        if (starts_with(line, "expect (") && line != "expect ()") run.hiding_expect = true;
        if (starts_with(line, " -- got it") && run.hiding_expect) run.hiding = false;
        return false;
    }
    if (!run.hid_some)
        run.log_lines.push_back("(what the remote sent after that is not shown)");
    run.hid_some = true;
    return true;
}

void report_log_line(logon_run& run, std::string line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.empty()) return;
    if (hidden_after_quiet_send(run, line)) return;
    line = without_password(line, run.password);
    learn_from_log(run, line);
    run.log_lines.push_back(line);
}

void read_log(logon_run& run) {
    char chunk[1024];
    ssize_t n;
    while ((n = read(run.log, chunk, sizeof chunk)) > 0) {
        for (ssize_t i = 0; i < n; ++i) {
            char c = chunk[i];
            if (c == '\n') {
                report_log_line(run, run.log_line);
                run.log_line.clear();
            } else if (run.log_line.size() < log_line_limit) {
                run.log_line += c;
            }
        }
    }
}

void move_bytes(logon_run& run, std::string_view received, std::string& to_send) {
    std::size_t room = to_chat_limit - std::min(to_chat_limit, run.to_chat.size());
    run.to_chat.append(received.substr(0, room));
    while (!run.to_chat.empty()) {
        ssize_t n = write(run.terminal, run.to_chat.data(), run.to_chat.size());
        if (n <= 0) break;
        run.to_chat.erase(0, static_cast<std::size_t>(n));
    }
    char chunk[4096];
    ssize_t n;
    while ((n = read(run.terminal, chunk, sizeof chunk)) > 0)
        to_send.append(chunk, static_cast<std::size_t>(n));
}

std::string failure_of(const logon_run& run, int status) {
    if (WIFSIGNALED(status)) return "chat was ended by signal " + std::to_string(WTERMSIG(status));
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 2;
    switch (code) {
    case 1: return "the log-on script is not valid for chat";
    case 2: return "chat failed (see its log above)";
    case 3:
        return run.last_expect.empty() ? "the log-on script timed out"
                                       : "no \"" + run.last_expect + "\" in time";
    default:
        if (code - 4 < run.abort_strings)
            return "the remote answered \"" + run.aborts[code - 4] + "\"";
        return "the log-on script aborted (chat exit code " + std::to_string(code) + ")";
    }
}

}  // namespace

std::string chat_program() {
    for (const char* path : {"/usr/sbin/chat", "/usr/bin/chat", "/sbin/chat", "/bin/chat"})
        if (access(path, X_OK) == 0) return path;
    return "";
}

bool script_uses_password(std::string_view script) {
    for (std::size_t i = 0; i + 1 < script.size(); ++i) {
        if (script[i] != '\\') continue;
        if (script[i + 1] == 'P') return true;
        ++i;
    }
    return false;
}

std::string read_password(const std::string& path, secret& password) {
    std::string problem = read_secret_file(path, password);
    if (problem.empty() && password.length == 0) problem = path + " has an empty first line";
    if (!problem.empty()) wipe_secret(password);
    return problem;
}

std::string start_logon(logon_run& run, const logon_settings& options) {
    stop_logon(run);
    std::string chat = chat_program();
    if (chat.empty()) return "chat is not installed (Debian package ppp)";
    if (!options.password_file.empty()) {
        std::string problem = read_password(options.password_file, run.password);
        if (!problem.empty()) return problem;
    }
    int script = -1;
    std::string problem = script_file(options, run.password, script);
    if (!problem.empty()) return problem;
    int terminal = -1, other_end = -1, log[2];
    if (openpty(&terminal, &other_end, nullptr, nullptr, nullptr) != 0) {
        close_fd(script);
        return std::string("cannot make a terminal for chat: ") + std::strerror(errno);
    }
    termios raw{};
    tcgetattr(other_end, &raw);
    cfmakeraw(&raw);
    tcsetattr(other_end, TCSANOW, &raw);
    if (pipe2(log, O_CLOEXEC) != 0) {
        close_fd(script);
        close_fd(terminal);
        close_fd(other_end);
        return std::string("cannot start chat: ") + std::strerror(errno);
    }
    pid_t pid = fork();
    if (pid == 0) exec_chat(chat.c_str(), other_end, log[1], script);
    // chat reads a byte at a time and stops right after its last expect
    // string: what the remote sent after it stays in this end's input, to
    // be taken once chat has ended.
    // (Not made non-blocking while chat runs: that would be chat's input.)
    run.chat_end = other_end;
    fcntl(run.chat_end, F_SETFD, FD_CLOEXEC);
    close_fd(log[1]);
    close_fd(script);
    run.terminal = terminal;
    run.log = log[0];
    fcntl(run.terminal, F_SETFL, O_NONBLOCK);
    fcntl(run.terminal, F_SETFD, FD_CLOEXEC);
    fcntl(run.log, F_SETFL, O_NONBLOCK);
    if (pid < 0) {
        stop_logon(run);
        return std::string("cannot start chat: ") + std::strerror(errno);
    }
    run.pid = pid;
    return "";
}

logon_state step_logon(logon_run& run, std::string_view received, std::string& to_send,
                       std::string& why) {
    if (!logon_running(run)) return logon_state::failed;
    move_bytes(run, received, to_send);
    read_log(run);
    int status = 0;
    if (waitpid(run.pid, &status, WNOHANG) != run.pid) return logon_state::running;
    run.pid = -1;
    // What chat wrote last (its final send) is still in the terminal.
    move_bytes(run, "", to_send);
    read_log(run);
    if (!run.log_line.empty()) report_log_line(run, run.log_line);
    bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    // chat's exit codes from 4 on are its ABORT strings, the first 4.
    bool refused = WIFEXITED(status) && WEXITSTATUS(status) >= 4 && run.password_sent;
    if (!ok) why = failure_of(run, status);
    std::string left_over;
    char chunk[4096];
    ssize_t n;
    fcntl(run.chat_end, F_SETFL, O_NONBLOCK);
    while (ok && (n = read(run.chat_end, chunk, sizeof chunk)) > 0)
        left_over.append(chunk, static_cast<std::size_t>(n));
    // Unless the last expect string ended a line, the rest of its line is
    // still the log-on's (", Wirebar!" after "Welcome"): the traffic starts
    // with the next line.
    bool ended_a_line = run.last_expect.ends_with("^M") || run.last_expect.ends_with("^J");
    if (!ended_a_line) {
        std::size_t end = left_over.find_first_of("\r\n");
        if (end != std::string::npos && left_over[end] == '\r' && end + 1 < left_over.size() &&
            left_over[end + 1] == '\n')
            ++end;
        left_over.erase(0, end == std::string::npos ? left_over.size() : end + 1);
    }
    stop_logon(run);
    run.left_over = std::move(left_over);
    return ok ? logon_state::succeeded : refused ? logon_state::refused : logon_state::failed;
}

void stop_logon(logon_run& run) {
    if (run.pid > 0) {
        kill(run.pid, SIGTERM);
        int status;
        // chat ends on SIGTERM at once; one that does not is killed.
        for (int i = 0; i < 50 && waitpid(run.pid, &status, WNOHANG) == 0; ++i) usleep(10000);
        if (waitpid(run.pid, &status, WNOHANG) == 0) {
            kill(run.pid, SIGKILL);
            waitpid(run.pid, &status, 0);
        }
    }
    close_fd(run.terminal);
    close_fd(run.chat_end);
    close_fd(run.log);
    wipe_secret(run.password);
    // What chat logged last is still the line's to report.
    std::vector<std::string> log_lines = std::move(run.log_lines);
    run = logon_run{};
    run.log_lines = std::move(log_lines);
}
