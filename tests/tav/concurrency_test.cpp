// Several processes posting into one teleconference at once: no message may
// be lost, overwritten or delivered twice.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <sstream>
#include <vector>

#include "console/console.h"
#include "console/link_screen.h"
#include "link/outgoing.h"
#include "line/memory_line.h"
#include "line/port.h"
#include "tav/inbox.h"
#include "tav/post.h"
#include "tav_fixture.h"

namespace {

// Runs body in a child process; the child ends with 0 when body returns.
pid_t spawn(const std::function<void()>& body) {
    pid_t pid = fork();
    if (pid == 0) {
        try {
            body();
        } catch (...) {
            _exit(1);
        }
        _exit(0);
    }
    return pid;
}

void expect_clean_exit(pid_t pid) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child " << pid;
}

bool any_running(std::vector<pid_t>& children) {
    for (pid_t& pid : children) {
        if (pid != 0 && waitpid(pid, nullptr, WNOHANG) == pid) pid = 0;
    }
    for (pid_t pid : children)
        if (pid != 0) return true;
    return false;
}

// How often each text arrived.
using tally = std::map<std::string, int>;

void expect_each_once(const tally& got, const std::vector<std::string>& sent, const char* where) {
    std::size_t missing = 0, repeated = 0;
    for (const std::string& s : sent) {
        auto it = got.find(s);
        if (it == got.end()) ++missing;
        else if (it->second != 1) ++repeated;
    }
    EXPECT_EQ(missing, 0u) << where;
    EXPECT_EQ(repeated, 0u) << where;
    EXPECT_EQ(got.size(), sent.size()) << where << ": unexpected texts";
}

class ConcurrencyTest : public tav_fixture {};

TEST_F(ConcurrencyTest, PostersIntoTheLinkNodeWhileItFetches) {
    constexpr int posters = 4, messages_each = 750;
    make_teleconference(8);
    set_own_node(1);
    use_memory_link();

    std::vector<std::string> sent;
    std::vector<pid_t> children;
    for (int p = 0; p < posters; ++p) {
        for (int m = 0; m < messages_each; ++m)
            sent.push_back("p" + std::to_string(p) + " m" + std::to_string(m));
        children.push_back(spawn([p] {
            for (int m = 0; m < messages_each; ++m)
                post_message(1, make_message(1, static_cast<std::int16_t>(p + 1), 0, "Poster",
                                             "p" + std::to_string(p) + " m" + std::to_string(m)));
        }));
    }

    tally got;
    auto fetch_what_waits = [&] {
        while (has_new_messages()) fetch_messages();
        std::istringstream lines(remote.take_sent());
        std::string line;
        while (std::getline(lines, line, '\r')) {
            ASSERT_EQ(line.rfind("[From Poster: ", 0), 0u) << line;
            ++got[line.substr(14, line.size() - 15)];
        }
    };
    testing::internal::CaptureStdout();
    while (any_running(children)) fetch_what_waits();
    // A message posted into a slot the last walk had passed, whose flag the
    // walk then cleared, waits for the next post: one more post flushes it.
    post_message(1, make_message(1, 7, 0, "Poster", "flush"));
    sent.push_back("flush");
    fetch_what_waits();
    testing::internal::GetCapturedStdout();

    expect_each_once(got, sent, "link node");
    EXPECT_EQ(read(slots_of(1)).find('\1'), std::string::npos);
    EXPECT_EQ(byte_of(change_flags_name, 1), 0);
}

// What a process fetches goes to its own log file, one text a line, so the
// test can count it after the process has ended.
int log_fd = -1;
void open_log(const std::string& file) {
    log_fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
}
void log_delivery(const message_record& r) {
    std::string line = c_field_to_text(r.text).str() + "\n";
    if (::write(log_fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(3);
}

tally* final_tally = nullptr;
void count_delivery(const message_record& r) { ++(*final_tally)[c_field_to_text(r.text).str()]; }

TEST_F(ConcurrencyTest, TwoLinksBroadcastingFloodsLoseNothingAtAnyNode) {
    constexpr int floods = 1000;
    make_teleconference(4);
    for (unsigned n = 1; n <= 4; ++n) set_byte(in_use_table_name, n, 1);

    // Nodes 1 and 2 are two links, each broadcasting a flood and fetching
    // its own node between broadcasts.  Node 3 is fetched all the time, node
    // 4 now and then, so its slot table grows long and is reused.
    std::vector<pid_t> links;
    std::map<unsigned, std::vector<std::string>> expected;
    for (std::uint8_t link : {1, 2}) {
        for (int m = 0; m < floods; ++m) {
            std::string text = "w" + std::to_string(link) + " " + std::to_string(m);
            for (unsigned node = 1; node <= 4; ++node)
                if (node != link) expected[node].push_back(text);
        }
        links.push_back(spawn([&, link] {
            set_own_node(link);
            open_log(path("log" + std::to_string(link)));
            for (int m = 0; m < floods; ++m) {
                broadcast_message(23, "Link",
                                  Text("w" + std::to_string(link) + " " + std::to_string(m)));
                if (m % 8 == 0 && has_new_messages()) fetch_messages_of(link, log_delivery);
            }
        }));
    }
    pid_t fetcher = spawn([&] {
        int log3 = -1, log4 = -1;
        open_log(path("log4"));
        log4 = log_fd;
        open_log(path("log3"));
        log3 = log_fd;
        for (unsigned pass = 0; !exists("stop"); ++pass) {
            if (has_new_messages_of(3)) fetch_messages_of(3, log_delivery);
            if (pass % 200 == 0 && has_new_messages_of(4)) {
                log_fd = log4;
                fetch_messages_of(4, log_delivery);
                log_fd = log3;
            }
        }
    });
    for (pid_t pid : links) expect_clean_exit(pid);
    write("stop", "");
    expect_clean_exit(fetcher);

    for (unsigned node = 1; node <= 4; ++node) {
        tally got;
        std::istringstream lines(exists("log" + std::to_string(node))
                                     ? read("log" + std::to_string(node))
                                     : std::string());
        for (std::string line; std::getline(lines, line);) ++got[line];
        // Nobody posts any more, so one walk finds every slot still marked.
        final_tally = &got;
        fetch_messages_of(static_cast<std::uint8_t>(node), count_delivery);
        expect_each_once(got, expected[node], ("node " + std::to_string(node)).c_str());
    }
}

}  // namespace
