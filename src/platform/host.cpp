#include "platform/host.h"

#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <climits>
#include <cstdlib>
#include <string_view>

namespace {

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The signals whose disposition Wirebar (or the terminal library) may have
// changed and that a started program must get back in their default form.
// An ignored signal stays ignored across exec, so this must be undone by hand.
constexpr int handed_back_signals[] = {SIGINT,  SIGQUIT, SIGPIPE, SIGTERM, SIGHUP,
                                       SIGTSTP, SIGTTIN, SIGTTOU, SIGCHLD, SIGWINCH,
                                       SIGUSR1, SIGUSR2};

[[noreturn]] void exec_child(const std::string& path, int report_fd) {
    hand_back_signals();
    char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
    ::execvp(path.c_str(), argv);
    int e = errno;
    ssize_t ignored = ::write(report_fd, &e, sizeof e);
    (void)ignored;
    ::_exit(127);
}

// Reads what the child reported: nothing (end of file at exec) means started.
bool child_started(int report_fd) {
    int e = 0;
    ssize_t n;
    do {
        n = ::read(report_fd, &e, sizeof e);
    } while (n < 0 && errno == EINTR);
    return n == 0;
}

// Takes the terminal back after the program: our process group in the
// foreground again (a shell with job control may have kept it) and the
// terminal's modes as they were.  SIGTTOU is ignored meanwhile so that this
// works from a process group that is not (yet) in the foreground.
void take_back_terminal(const termios& modes) {
    struct sigaction ignore {}, old_ttou {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGTTOU, &ignore, &old_ttou);
    if (::tcgetpgrp(0) != ::getpgrp()) ::tcsetpgrp(0, ::getpgrp());
    ::tcsetattr(0, TCSANOW, &modes);
    ::sigaction(SIGTTOU, &old_ttou, nullptr);
}

void wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

namespace {

int note_first_object(dl_phdr_info* info, std::size_t, void* result) {
    // The first object the dynamic linker reports is the executable itself.
    *static_cast<std::uintptr_t*>(result) = info->dlpi_addr;
    return 1;
}

}  // namespace

std::uintptr_t executable_load_bias() {
    static std::uintptr_t bias = 0;
    static bool known = false;
    if (!known) {
        dl_iterate_phdr(note_first_object, &bias);
        known = true;
    }
    return bias;
}

std::string own_executable_path() {
    char buffer[PATH_MAX + 1];
    ssize_t n = ::readlink("/proc/self/exe", buffer, PATH_MAX);
    if (n <= 0) return {};
    std::string path(buffer, static_cast<std::size_t>(n));
    // Once the file has been renamed over, the link names the old inode with
    // " (deleted)" appended; the program's name is still the file without it.
    constexpr std::string_view deleted = " (deleted)";
    if (path.size() > deleted.size() && path.ends_with(deleted) && !exists(path)) {
        std::string name = path.substr(0, path.size() - deleted.size());
        if (exists(name)) return name;
    }
    return path;
}

std::string path_of_descriptor(int fd) {
    char buffer[PATH_MAX + 1];
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    ssize_t n = ::readlink(link.c_str(), buffer, PATH_MAX);
    if (n <= 0) return {};
    return std::string(buffer, static_cast<std::size_t>(n));
}

bool run_program(const std::string& path) {
    if (path.empty()) return false;
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return false;

    termios saved_modes{};
    bool have_terminal = ::isatty(0) && ::tcgetattr(0, &saved_modes) == 0;
    // While the program runs, the interrupt and quit keys are its own.
    struct sigaction ignore {}, old_int {}, old_quit {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGINT, &ignore, &old_int);
    ::sigaction(SIGQUIT, &ignore, &old_quit);

    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(report[0]);
        exec_child(path, report[1]);
    }
    ::close(report[1]);
    bool started = false;
    if (pid > 0) {
        started = child_started(report[0]);
        wait_for(pid);
    }
    ::close(report[0]);

    ::sigaction(SIGINT, &old_int, nullptr);
    ::sigaction(SIGQUIT, &old_quit, nullptr);
    if (have_terminal) take_back_terminal(saved_modes);
    return started;
}

void hand_back_signals() {
    for (int s : handed_back_signals) ::signal(s, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

fault_context context_of(void* context) {
    fault_context fc;
    auto* uc = static_cast<ucontext_t*>(context);
    if (uc == nullptr) return fc;
#if defined(__x86_64__)
    fc.pc = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
    fc.sp = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
#elif defined(__i386__)
    fc.pc = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_EIP]);
    fc.sp = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_ESP]);
#elif defined(__aarch64__)
    fc.pc = static_cast<std::uintptr_t>(uc->uc_mcontext.pc);
    fc.sp = static_cast<std::uintptr_t>(uc->uc_mcontext.sp);
#endif
    return fc;
}

std::string package_owning(const std::string& path) {
    const char* admin = std::getenv("DPKG_ADMINDIR");
    std::string info = std::string(admin != nullptr && *admin != '\0' ? admin : "/var/lib/dpkg") +
                       "/info";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(info, error)) {
        std::string name = entry.path().filename().string();
        if (!name.ends_with(".list")) continue;
        std::ifstream list(entry.path());
        for (std::string line; std::getline(list, line);)
            if (line == path) {
                name.resize(name.size() - 5);
                // A package of another architecture is listed as NAME:ARCH.
                return name;
            }
    }
    return "";
}
