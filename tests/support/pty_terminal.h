// A pseudo-terminal as the program's terminal, inside the test process.
//
// Standard input and output are moved to the pty's slave side (80 x 25,
// TERM as given), and a reader thread drains the master side, keeping (or
// only counting) every byte the program wrote to its terminal.  detach()
// puts standard input and output back and waits for the reader to see the
// end of the stream.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

class pty_terminal {
public:
    explicit pty_terminal(bool keep_bytes = true, const char* term = "xterm-256color")
        : keep_(keep_bytes) {
        winsize size{};
        size.ws_row = 25;
        size.ws_col = 80;
        if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) return;
        std::fflush(stdout);
        saved_in_ = dup(0);
        saved_out_ = dup(1);
        dup2(slave_, 0);
        dup2(slave_, 1);
        saved_term_ = std::getenv("TERM") ? std::getenv("TERM") : "";
        setenv("TERM", term, 1);
        unsetenv("LINES");
        unsetenv("COLUMNS");
        reader_ = std::thread([this] { drain(); });
        ok_ = true;
    }
    ~pty_terminal() { detach(); }

    bool ok() const { return ok_; }
    // Types bytes as if on the keyboard.
    void type(std::string_view keys) {
        if (ok_) (void)!::write(master_, keys.data(), keys.size());
    }
    void detach() {
        if (!ok_) return;
        ok_ = false;
        std::fflush(stdout);
        dup2(saved_in_, 0);
        dup2(saved_out_, 1);
        close(saved_in_);
        close(saved_out_);
        close(slave_);  // the reader now sees the end of the stream
        reader_.join();
        close(master_);
        if (saved_term_.empty()) {
            unsetenv("TERM");
        } else {
            setenv("TERM", saved_term_.c_str(), 1);
        }
    }
    // What the program wrote to the terminal (when kept) and how much.
    const std::string& bytes() const { return bytes_; }
    unsigned long long byte_count() const { return count_; }

private:
    void drain() {
        char buffer[65536];
        for (;;) {
            ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0) break;  // EIO once the slave side is closed
            count_ += static_cast<unsigned long long>(n);
            if (keep_) bytes_.append(buffer, static_cast<std::size_t>(n));
        }
    }

    bool keep_;
    bool ok_ = false;
    int master_ = -1, slave_ = -1, saved_in_ = -1, saved_out_ = -1;
    std::string saved_term_;
    std::thread reader_;
    std::string bytes_;
    std::atomic<unsigned long long> count_{0};
};
