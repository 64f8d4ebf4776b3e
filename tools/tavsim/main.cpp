// tavsim: a stand-in for the teleconference, for Wirebar's tests and demos.
//
// It makes a work directory in the teleconference's file formats, puts
// callers on its nodes and makes them talk, and prints what arrives at a
// node.  It is not TAV: it knows only the files and the order of writes the
// link relies on.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/run_time_error.h"
#include "platform/settings.h"
#include "callers.h"

namespace {

const char* const usage_text =
    "tavsim: a teleconference stand-in for Wirebar's tests and demos. It is not TAV.\n"
    "\n"
    "  tavsim init DIR [--nodes N]          work directory for N nodes (default 16)\n"
    "  tavsim join DIR NODE HANDLE [--female]\n"
    "  tavsim say DIR NODE TEXT             type 1 to every node in use\n"
    "  tavsim act DIR NODE TEXT             type 7 to every node in use\n"
    "  tavsim handle DIR NODE NEWHANDLE     type 14, then the new handle\n"
    "  tavsim direct DIR NODE TO TEXT       type 6 \"*TEXT\" to node TO\n"
    "  tavsim leave DIR NODE                type 3, then the node is free\n"
    "  tavsim watch DIR NODE [--once | --for SECONDS]\n"
    "                                       print what arrives at NODE: type, sender,\n"
    "                                       name and text, one line per record\n"
    "  tavsim chat DIR --callers N --rate R --duration S\n"
    "                                       N callers say R lines a second in all\n";

// The handler only sets this flag, which the loops of watch and chat test. An interrupted chat
// therefore still gets to its leave calls and its summary.
volatile std::sig_atomic_t stop_requested = 0;
void request_stop(int) { stop_requested = 1; }

// Does not return, so callers need no path for a bad argument after calling it. Status 2 keeps
// these errors apart from the 1 that main returns for a work directory that cannot be used.
[[noreturn]] void usage_error(const std::string& why) {
    std::fprintf(stderr, "tavsim: %s\n\n%s", why.c_str(), usage_text);
    std::exit(2);
}

long number_of(const std::string& arg, long low, long high, const char* what) {
    char* end = nullptr;
    long value = std::strtol(arg.c_str(), &end, 10);
    // The whole argument must be a number: "12x" stops strtol at the x and is refused, and an
    // empty argument is tested for itself because strtol would give 0. A number too large for long
    // comes back as the largest long, which is above the limits used here.
    if (arg.empty() || *end != '\0' || value < low || value > high)
        usage_error(std::string(what) + " must be a number from " + std::to_string(low) +
                    " to " + std::to_string(high) + ", not \"" + arg + "\"");
    return value;
}

struct arguments {
    std::vector<std::string> words;  // positional, after the command
    // Pairs of name and value in the order given; a flag that stands alone has an empty value.
    // When a name is given twice, the first one counts.
    std::vector<std::pair<std::string, std::string>> options;
    bool has(const std::string& name) const {
        for (auto& o : options)
            if (o.first == name) return true;
        return false;
    }
    std::string option(const std::string& name, const std::string& fallback) const {
        for (auto& o : options)
            if (o.first == name) return o.second;
        return fallback;
    }
};

// --female and --once stand alone; every other option takes a value.
arguments parse(int argc, char** argv) {
    arguments a;
    // Starts at 2 to pass over the program name and the command.
    for (int i = 2; i < argc; ++i) {
        std::string w = argv[i];
        if (w == "--female" || w == "--once") {
            a.options.emplace_back(w, "");
        } else if (w.rfind("--", 0) == 0) {
            if (i + 1 >= argc) usage_error(w + " needs a value");
            // The next argument is taken as the value whatever it looks like, so in "--for --once"
            // the second word becomes the value of --for and does not count as a flag.
            a.options.emplace_back(w, argv[++i]);
        } else {
            a.words.push_back(w);
        }
    }
    return a;
}

// The count includes DIR: "say DIR NODE TEXT" needs 3.
void need_words(const arguments& a, std::size_t n) {
    if (a.words.size() != n) usage_error("wrong number of arguments");
}

// The upper limit comes from the in-use table of the work directory, so work_path must be set
// before this is called. The limit is at most 255, which makes the cast lossless.
std::uint8_t node_argument(const std::string& arg) {
    long listed = static_cast<long>(nodes_listed());
    if (listed == 0) usage_error("the work directory has no nodes");
    return static_cast<std::uint8_t>(number_of(arg, 1, listed, "NODE"));
}

void watch(std::uint8_t node, const arguments& a) {
    if (a.has("--once")) {
        print_arrivals(node);
        return;
    }
    // 0, also the default without --for, means watching until a signal comes; the loop then leaves
    // the clock out of its condition.
    long seconds = number_of(a.option("--for", "0"), 0, 86400, "--for");
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!stop_requested && (seconds == 0 || std::chrono::steady_clock::now() < until)) {
        print_arrivals(node);
        // Polling every 20 milliseconds sets how late a message can be noticed and keeps the loop
        // from using a whole processor.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

const char* const chat_lines[] = {
    "hi all", "anyone here from the other board?", "brb", "lol", "what's new tonight?",
    "the weather is awful here", "^^0Ecolour test^^07", "who is on the link?",
};
const char* const chat_actions[] = {"waves.", "grins.", "orders a round.", "yawns."};

void chat(const arguments& a) {
    long callers = number_of(a.option("--callers", "3"), 1, 254, "--callers");
    long rate = number_of(a.option("--rate", "2"), 1, 10000, "--rate");
    long seconds = number_of(a.option("--duration", "10"), 1, 86400, "--duration");
    std::vector<std::uint8_t> nodes;
    for (long i = 0; i < callers; ++i) {
        // Finding and joining alternate because join marks the node in use; the next search then
        // passes over it and each caller gets a node of its own.
        std::uint8_t node = first_free_node();
        if (node == 0) usage_error("no free node for caller " + std::to_string(i + 1));
        // Every second caller is female: i is 1 for Caller2 and 3 for Caller4.
        join(node, Text("Caller" + std::to_string(i + 1)), i % 2 == 1);
        nodes.push_back(node);
    }
    // A fixed seed makes the sequence of picks the same in each run, so runs with the same callers
    // on the same nodes say the same things in the same order.
    std::mt19937 pick(12345);
    // Whole microseconds, rounded down: a rate of 3 gives 333333. The limits on rate rule out a
    // division by zero and keep the gap at 100 or more.
    auto gap = std::chrono::microseconds(1000000 / rate);
    auto next = std::chrono::steady_clock::now();
    auto until = next + std::chrono::seconds(seconds);
    unsigned long lines = 0;
    // The loop follows the planned time and not the clock. When posting falls behind, sleep_until
    // returns at once and the loop catches up, so a rate of 200 for 1 second still gives 200 lines
    // unless a signal ends it early.
    while (!stop_requested && next < until) {
        std::uint8_t node = nodes[pick() % nodes.size()];
        // About one line in five is an action, the others are plain talk.
        if (pick() % 5 == 0)
            act(node, chat_actions[pick() % std::size(chat_actions)]);
        else
            say(node, chat_lines[pick() % std::size(chat_lines)]);
        ++lines;
        next += gap;
        std::this_thread::sleep_until(next);
    }
    // Runs after a signal as well, so the nodes are free again and the others get the leaving
    // notices.
    for (std::uint8_t node : nodes) leave(node);
    // The end-to-end test reads the number of lines out of this summary, so its wording has to
    // stay in step with the test.
    std::printf("chat: %ld callers said %lu lines\n", callers, lines);
}

int run(const std::string& command, const arguments& a) {
    // The first word is DIR for all commands, so it is checked before the command itself is looked
    // at; a missing DIR is reported even when the command is unknown.
    if (a.words.empty()) usage_error("DIR is missing");
    // Set before anything else because the operations, and the check of a NODE argument, find
    // their files through it. The slash is added here: "demo" becomes "demo/".
    work_path = Text(a.words[0] + "/");
    if (command == "init") {
        need_words(a, 1);
        // The limit of 255 matches the largest node number a std::uint8_t can hold.
        create_work_directory(
            static_cast<unsigned>(number_of(a.option("--nodes", "16"), 1, 255, "--nodes")));
    } else if (command == "join") {
        need_words(a, 3);
        join(node_argument(a.words[1]), Text(a.words[2]), a.has("--female"));
    } else if (command == "say" || command == "act" || command == "handle") {
        need_words(a, 3);
        std::uint8_t node = node_argument(a.words[1]);
        Text text(a.words[2]);
        if (command == "say") say(node, text);
        else if (command == "act") act(node, text);
        else change_handle(node, text);
    } else if (command == "direct") {
        need_words(a, 4);
        direct_text(node_argument(a.words[1]), node_argument(a.words[2]), Text(a.words[3]));
    } else if (command == "leave") {
        need_words(a, 2);
        leave(node_argument(a.words[1]));
    } else if (command == "watch") {
        need_words(a, 2);
        watch(node_argument(a.words[1]), a);
    } else if (command == "chat") {
        need_words(a, 1);
        chat(a);
    } else {
        usage_error("unknown command \"" + command + "\"");
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The count is tested first, so argv[1] is read only when it is there. Asking for help
    // succeeds and prints to standard output; giving no command prints the same text to standard
    // error and returns 2.
    if (argc < 2 || std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h") {
        std::fputs(usage_text, argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    std::signal(SIGINT, request_stop);
    std::signal(SIGTERM, request_stop);
    try {
        return run(argv[1], parse(argc, argv));
    } catch (const run_time_error& e) {
        std::fprintf(stderr,
                     "tavsim: cannot use the work directory %s (DOS error %u); "
                     "was it made by \"tavsim init\"?\n",
                     argc > 2 ? argv[2] : "", e.code);
        return 1;
    }
}
