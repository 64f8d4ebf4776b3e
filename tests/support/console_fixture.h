// Shared helpers of the console tests: a fresh screen model and keyboard,
// and standard output captured into a string.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "console/console.h"
#include "console/terminal.h"

// Puts the model back as it is at start-up and empties the keyboard.
inline void reset_console() {
    end_screen_mode();
    screen = text_screen{};
    clear_keys();
}

// The characters of screen row `row` (1-based), columns from..to.
inline std::string row_text(int row, int from = 1, int to = screen_columns) {
    std::string s;
    for (int c = from; c <= to; ++c) s += static_cast<char>(screen.cells[row - 1][c - 1].ch);
    return s;
}

inline std::uint8_t attr_at(int column, int row) { return screen.cells[row - 1][column - 1].attr; }

// Runs f with file descriptor 1 sent to a temporary file; returns what was
// written there.
template <class F>
std::string capture_standard_output(F f) {
    std::fflush(stdout);
    char name[] = "/tmp/wirebar_console_XXXXXX";
    int fd = mkstemp(name);
    int saved = dup(1);
    dup2(fd, 1);
    try {
        f();
    } catch (...) {
        dup2(saved, 1);
        close(saved);
        close(fd);
        unlink(name);
        throw;
    }
    dup2(saved, 1);
    close(saved);
    std::string out;
    lseek(fd, 0, SEEK_SET);
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
    close(fd);
    unlink(name);
    return out;
}
