// The smallest C++ program that starts ncursesw: the floor against which the
// link's peak resident memory is set.  It takes the terminal, draws one line,
// waits, gives the terminal back and writes its own peak resident memory
// (VmHWM, KiB) to the file named on its command line.
//
//   memory_floor OUT_FILE [MILLISECONDS]
#include <curses.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: memory_floor OUT_FILE [MILLISECONDS]\n";
        return 2;
    }
    int wait_ms = argc > 2 ? std::atoi(argv[2]) : 1000;
    std::setlocale(LC_ALL, "");
    initscr();
    std::string line = "memory floor";
    mvaddstr(0, 0, line.c_str());
    refresh();
    napms(wait_ms);
    endwin();

    long peak_kb = -1;
    if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
        char row[256];
        while (std::fgets(row, sizeof row, status))
            if (std::strncmp(row, "VmHWM:", 6) == 0) peak_kb = std::atol(row + 6);
        std::fclose(status);
    }
    std::FILE* out = std::fopen(argv[1], "w");
    if (out == nullptr || peak_kb < 0) return 1;
    std::fprintf(out, "%ld\n", peak_kb);
    std::fclose(out);
    return 0;
}
