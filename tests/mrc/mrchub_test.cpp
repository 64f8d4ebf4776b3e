// MRC sessions against the real stand-in hub on a loopback port: each site
// a real TCP connection driven by its session as a line would drive it, the
// hub scripted through its control on standard input.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mrc/mrc_session.h"
#include "support/temporary_directory.h"

namespace {

// Each test starts a hub child, connects one or more sites to its port, and lets run_until pump
// them until a condition on what they collected, or on the hub's log, comes true. Everything on
// the test's side runs in one thread, so a site sends and receives only while it is being pumped.
// What a session produces is moved into the site's own lists, where heard() and told() search it.
// This monotonic clock supplies both the times given to the sessions and the deadline of
// run_until.
long long clock_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The hub in a child process: its port from --port-file, its standard
// output in a file, its standard input a pipe for control commands.
class hub_process {
public:
    // The given arguments end up after the fixed ones. Any failure to start leaves port_ at 0,
    // which is why each test asserts on port() before it connects a site.
    explicit hub_process(std::vector<std::string> args) {
        std::string port_file = dir_.path + "/port";
        log_file_ = dir_.path + "/log";
        args.insert(args.begin(), {WIREBAR_BINARY_DIR "/tools/mrchub/mrchub", "--port", "0", "--port-file",
                                   port_file, "--control", "--log"});
        int control[2];
        // With no pipe, pid_ and control_ stay -1 and the destructor has nothing to close or kill.
        if (pipe(control) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(control[0], 0);
            int out = open(log_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, 1);
            // The pointers lead into the strings of args, so args must not change between here and
            // execv.
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            // Reached only if execv fails. Plain _exit keeps the child from running the test
            // program's exit handlers or flushing its copied output buffers.
            _exit(127);
        }
        close(control[0]);
        control_ = control[1];
        // Up to 500 tries 10 ms apart give the hub about five seconds. The file is opened afresh
        // each time because it may not exist yet, or may still be empty.
        for (int i = 0; i < 500 && port_ == 0; ++i) {
            std::ifstream in(port_file);
            if (!(in >> port_)) port_ = 0;
            if (port_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // waitpid reaps the child before the members are destroyed, so the hub has ended by the time
    // dir_ goes.
    ~hub_process() {
        if (control_ >= 0) close(control_);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    int port() const { return port_; }
    void command(const std::string& line) {
        std::string l = line + "\n";
        // A failed ASSERT leaves only this function: the test is marked failed but its body runs
        // on.
        ASSERT_EQ(write(control_, l.data(), l.size()), static_cast<ssize_t>(l.size()));
    }
    // Reads the whole file again on each call, so a condition that polls it sees what the hub has
    // added since.
    std::string log() const {
        std::ifstream in(log_file_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    temporary_directory dir_{"mrchub"};
    std::string log_file_;
    pid_t pid_ = -1;
    int control_ = -1;
    int port_ = 0;
};

// One site: a connection to the hub and the session that speaks for it.
struct site {
    mrc_session session;
    int fd = -1;
    bool closed = false;
    std::vector<std::string> lines;   // what reached the teleconference
    std::vector<std::string> events;  // what the message window showed

    site(int port, const std::string& name, const std::string& user, const std::string& room = "lobby") {
        mrc_settings settings;
        settings.site = name;
        settings.user = user;
        settings.room = room;
        settings.flood_burst = 5;
        settings.flood_interval_ms = 100;
        mrc_start(session, settings);
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        // The session hears of a connection only if there is one. Its handshake then waits in
        // wire_out for the first pump.
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) mrc_connected(session, clock_ms());
    }
    ~site() {
        if (fd >= 0) close(fd);
    }

    // One pass of the line: write, read for up to 20 ms, tick.
    void pump() {
        if (closed) return;
        long long now = clock_ms();
        if (!session.wire_out.empty()) {
            // MSG_NOSIGNAL turns a write to a connection the hub has closed into an error instead
            // of a SIGPIPE that would end the test program.
            ssize_t n = send(fd, session.wire_out.data(), session.wire_out.size(), MSG_NOSIGNAL);
            // A short send keeps the unsent rest for the next pass.
            if (n > 0) session.wire_out.erase(0, static_cast<std::size_t>(n));
        }
        pollfd p{fd, POLLIN, 0};
        // This wait is also what paces run_until, which has no sleep of its own: two quiet sites
        // make a round of about 40 ms.
        if (poll(&p, 1, 20) > 0) {
            char buf[4096];
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            // A result of 0 is the hub's orderly close; an error is treated the same way.
            if (n > 0) mrc_receive(session, buf, static_cast<std::size_t>(n), now);
            else gone("the hub hung up");
        }
        mrc_tick(session, clock_ms());
        // If the read above already ended the connection, gone() returns at once and the first
        // reason stands.
        if (mrc_wants_close(session)) gone(session.drop_reason);
        // Lines pile up over the passes, so a test can still find one that arrived several rounds
        // ago.
        for (std::string& l : session.lines_in) lines.push_back(std::move(l));
        session.lines_in.clear();
        for (mrc_event& e : session.events) events.push_back(std::move(e.text));
        session.events.clear();
    }
    void gone(const std::string& why) {
        if (closed) return;
        closed = true;
        mrc_disconnected(session, why, clock_ms());
        close(fd);
        // With -1 here the destructor does not close the number again, which by then could belong
        // to another descriptor.
        fd = -1;
        for (mrc_event& e : session.events) events.push_back(std::move(e.text));
        session.events.clear();
    }
    // Only hands the text to the session; it reaches the hub in later pumps.
    void say(const std::string& text) { mrc_take_text(session, text.data(), text.size(), clock_ms()); }
    // Compares the whole line, its final \r included, whereas told() is content with a piece of an
    // event.
    bool heard(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
    bool told(const std::string& piece) const {
        for (const std::string& e : events)
            if (e.find(piece) != std::string::npos) return true;
        return false;
    }
};

// Pumps every site until done() holds or the time is up; false then.
bool run_until(std::vector<site*> sites, const std::function<bool()>& done, int timeout_ms = 5000) {
    long long until = clock_ms() + timeout_ms;
    while (clock_ms() < until) {
        // Sites left out of the list stand still, so both ends of a conversation have to be in it.
        for (site* s : sites) s->pump();
        if (done()) return true;
    }
    return false;
}

TEST(MrcHub, TwoSitesTalkInARoom) {
    hub_process hub({});
    ASSERT_NE(hub.port(), 0);
    site bay(hub.port(), "Bayside", "Wirebar");
    // Bayside must be in the room before Harbour connects: the user list expected below has
    // Wirebar first, and the arrival notice needs someone there to hear it.
    ASSERT_TRUE(run_until({&bay}, [&] { return bay.told("#lobby as "); }));
    site harbour(hub.port(), "Harbour", "Anchor");
    ASSERT_TRUE(run_until({&bay, &harbour}, [&] { return harbour.told("In #lobby: Wirebar, Anchor"); }));
    // Bayside hears Harbour arrive; Harbour does not hear itself.
    EXPECT_TRUE(run_until({&bay, &harbour}, [&] { return bay.told("Anchor@Harbour just joined room #lobby"); }));
    EXPECT_FALSE(harbour.told("Anchor@Harbour just joined"));

    bay.say("Bob: good evening, Harbour\r");
    ASSERT_TRUE(run_until({&bay, &harbour},
                          [&] { return harbour.heard("Wirebar@Bayside: Bob: good evening, Harbour\r"); }));
    harbour.say("Ann: and to you\r");
    ASSERT_TRUE(run_until({&bay, &harbour}, [&] { return bay.heard("Anchor@Harbour: Ann: and to you\r"); }));
    // The hub sends each site its own message back; the session drops it.
    EXPECT_EQ(bay.lines, std::vector<std::string>{"Anchor@Harbour: Ann: and to you\r"});
    EXPECT_NE(hub.log().find("Bayside > Wirebar~Bayside~lobby~~~lobby~<Wirebar> Bob: good evening, Harbour~"),
              std::string::npos);

    mrc_closing(harbour.session);
    // One pass carries out whatever closing left to be sent; after it only Bayside is pumped.
    harbour.pump();
    EXPECT_TRUE(run_until({&bay}, [&] { return bay.told("Anchor@Harbour just left the server"); }));
}

TEST(MrcHub, RefusalsComeWithAReasonAndAPause) {
    struct refusal {
        const char* site_name;
        const char* user;
        const char* reason;
    };
    // The first case trips the --ban option. The other two collide with bay, one by its user name
    // and one by its site name, so bay has to stay connected throughout.
    const refusal refusals[] = {
        {"Badlands", "Rex", "the hub refused the link: Site Badlands is banned from this hub"},
        {"Other", "Wirebar", "the hub refused the link: The name Wirebar is taken"},
        {"Bayside", "Someone", "the hub refused the link: Site Bayside is already connected"},
    };
    hub_process hub({"--ban", "Badlands"});
    ASSERT_NE(hub.port(), 0);
    site bay(hub.port(), "Bayside", "Wirebar");
    ASSERT_TRUE(run_until({&bay}, [&] { return bay.told("#lobby as "); }));
    for (const refusal& r : refusals) {
        SCOPED_TRACE(r.site_name);
        site other(hub.port(), r.site_name, r.user);
        ASSERT_TRUE(run_until({&bay, &other}, [&] { return other.closed; }));
        // The fallback to an empty string matters because back() on an empty vector is undefined.
        EXPECT_TRUE(other.told(r.reason)) << (other.events.empty() ? "" : other.events.back());
        EXPECT_EQ(other.session.refusal_pause_s, 60);
    }
    EXPECT_FALSE(bay.closed);
}

TEST(MrcHub, ScriptedUsersAndPrivateMessages) {
    hub_process hub({"--say", "lobby:Zed:anyone about?", "--say-every", "200", "--topic", "lobby:Friday night"});
    ASSERT_NE(hub.port(), 0);
    site bay(hub.port(), "Bayside", "Wirebar");
    ASSERT_TRUE(run_until({&bay}, [&] { return bay.heard("Zed@StandIn: anyone about?\r"); }));
    EXPECT_TRUE(bay.told("Topic of #lobby: Friday night"));
    // Zed comes first in the list, so the scripted user was in the room before Wirebar joined.
    EXPECT_TRUE(bay.told("In #lobby: Zed, Wirebar"));
    hub.command("pm Wirebar Yan just between us");
    ASSERT_TRUE(run_until({&bay}, [&] { return bay.told("Private message from Yan@StandIn: just between us"); }));
    hub.command("notice lobby |14The hub restarts at midnight");
    // The piece looked for starts after the |14, so this check holds whether or not that prefix is
    // kept.
    ASSERT_TRUE(run_until({&bay}, [&] { return bay.told("The hub restarts at midnight"); }));
    // The private message was seen among the events; here it must not have leaked into the
    // teleconference lines.
    for (const std::string& l : bay.lines) EXPECT_EQ(l.find("between us"), std::string::npos);
}

TEST(MrcHub, PingsAreAnsweredAndSilentSitesDropped) {
    hub_process hub({"--ping-every", "1", "--ping-timeout", "1"});
    ASSERT_NE(hub.port(), 0);
    site bay(hub.port(), "Bayside", "Wirebar");
    // A site that shakes hands and then says nothing more.
    int mute = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(hub.port()));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    ASSERT_EQ(connect(mute, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // The 15 bytes are the 14 visible characters and the line end.
    ASSERT_EQ(send(mute, "Mute~X/Y/1.3.0\n", 15, MSG_NOSIGNAL), 15);
    // Bayside is pumped during the wait, so its session can answer while Mute's bare socket does
    // not.
    EXPECT_TRUE(run_until({&bay}, [&] { return hub.log().find("refusing Mute: No answer to PING") != std::string::npos; }));
    // Here running out of time is the success: Bayside must stay connected for another 2.5
    // seconds.
    EXPECT_FALSE(run_until({&bay}, [&] { return bay.closed; }, 2500));
    // Shows that Bayside stayed because it answered, not because it was never asked.
    EXPECT_NE(hub.log().find("Bayside < CLIENT~Bayside~~SERVER~ALL~~IMALIVE:Bayside~"), std::string::npos);
    close(mute);
}

}  // namespace
