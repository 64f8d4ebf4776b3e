// A line held in memory, for tests of the code above the port.
//
// A test owns a memory_line and hands it to use_memory_line(); from then on
// init_port opens it instead of the device that WIREBAR_COM<n> names: what
// the program sends is appended to sent, and what the test feeds is what
// data_ready / receive_char deliver.
#pragma once

#include <string>
#include <string_view>

struct memory_line;
// The port stops using line if it does (the line is going away).
void forget_memory_line(const memory_line& line);

struct memory_line {
    memory_line() = default;
    memory_line(const memory_line&) = default;
    memory_line& operator=(const memory_line&) = default;
    ~memory_line() { forget_memory_line(*this); }

    std::string sent;     // everything the program sent, in order
    std::string waiting;  // what arrives next, as if from the remote side

    // Everything sent since the last call, in order.
    std::string take_sent() {
        std::string taken;
        taken.swap(sent);
        return taken;
    }
    // Queues bytes as if they had arrived from the remote side.
    void feed(std::string_view bytes) { waiting.append(bytes); }
};

// The port's line until use_host_line: line must outlive that use.
void use_memory_line(memory_line& line);
// The next init_port opens what WIREBAR_COM<n> names again.
void use_host_line();
