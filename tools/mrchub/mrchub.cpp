// mrchub: a stand-in Multi Relay Chat hub for the tests and the demo.
//
// It listens on a TCP port (127.0.0.1 unless told otherwise) and speaks the
// hub's side of the protocol to any number of sites at once: each site sends
// its handshake (SITE~SOFTWARE/PLATFORM/VERSION) and is greeted with HELLO;
// its users enter rooms with NEWROOM, say IAMHERE to stay, and talk.  Room
// messages go to every site with a user in the room, the sender's own site
// included, as hubs do (--no-echo leaves the sender out).  The hub PINGs every
// site now and then and drops one that does not answer with IMALIVE in time;
// it drops a user it has not heard from for a while.  It keeps the user list
// of each room (USERLIST), the topic (ROOMTOPIC, NEWTOPIC), and announces
// joins and leaves as SERVER.  It refuses a banned site (--ban) and a user
// name another site already uses with TERMINATE and a reason, then hangs up.
//
// For tests: --log prints every line in and out ("SITE < line", "SITE >
// line"); --say ROOM:USER:TEXT adds a scripted user who says TEXT every
// --say-every milliseconds; --control reads commands on standard input
// (say, notice, pm, raw, kick, quit: see --help), so a test can inject
// traffic and observe what the sites send.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mrc/mrc_message.h"

namespace {

// The settings of one run, filled by parse_options and then only read. The hub keeps a reference
// to them, so they must outlive it. usage() states the defaults as text of its own, so a default
// changed here has to be changed there too.
struct options {
    std::string bind_address = "127.0.0.1";
    int port = 5000;
    std::string port_file;
    int ping_every_s = 60;
    int ping_timeout_s = 30;
    int user_timeout_s = 180;
    std::vector<std::string> banned;
    std::map<std::string, std::string> topics;
    struct say { std::string room, user, text; };
    std::vector<say> says;
    int say_every_ms = 5000;
    std::string bot_site = "StandIn";
    bool echo = true;
    bool control = false;
    bool log = false;
};

constexpr std::size_t most_sites = 64;
// Bounds both a site's unfinished line and a control line, so input without a newline cannot grow
// a buffer without end.
constexpr std::size_t longest_line = 4096;
// 1048576 bytes queued for one site; write_line hangs up on a site that would go past it.
constexpr std::size_t most_pending_output = 1 << 20;
constexpr long long handshake_timeout_ms = 10000;

void usage() {
    std::printf(
        "Usage: mrchub [options]\n"
        "A stand-in Multi Relay Chat hub on a TCP port, for tests and the demo.\n"
        "\n"
        "  --listen ADDR        address to listen on (default 127.0.0.1)\n"
        "  --port N             port (default 5000; 0 takes a free one)\n"
        "  --port-file FILE     write the port there once listening\n"
        "  --ping-every S       PING every site every S seconds (default 60)\n"
        "  --ping-timeout S     drop a site that has not answered a PING in S s (default 30)\n"
        "  --user-timeout S     drop a user not heard from for S s (default 180)\n"
        "  --ban SITE           refuse this site (may be given again)\n"
        "  --topic ROOM:TEXT    the topic of a room\n"
        "  --say ROOM:USER:TEXT a scripted user in ROOM who says TEXT (may be given again)\n"
        "  --say-every MS       how often each scripted user talks (default 5000)\n"
        "  --bot-site NAME      the site of the scripted users (default StandIn)\n"
        "  --no-echo            do not send a site its own room messages back\n"
        "  --control            read commands on standard input:\n"
        "                         say ROOM USER TEXT   a scripted user says TEXT once\n"
        "                         notice ROOM TEXT     the hub says TEXT in ROOM\n"
        "                         pm USER FROM TEXT    FROM sends USER a private message\n"
        "                         raw SITE LINE        LINE as it is, to SITE\n"
        "                         kick SITE REASON     refuse SITE and hang up\n"
        "                         quit                 end the hub\n"
        "  --log                print every line in and out on standard output\n"
        "  --help               this text\n");
}

// Returns false once it has printed what is wrong, and main then ends with status 2. A plain
// option given twice keeps its last value; --ban and --say add up, and --topic keeps one text per
// room.
bool parse_options(int argc, char** argv, options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto text = [&](std::string& out) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "mrchub: %s needs a value\n", a.c_str());
                return false;
            }
            out = argv[++i];
            return true;
        };
        // "12x" fails because strtol stops at the x. An empty value leaves end on the terminating
        // zero and would pass that test, so it is checked apart. The upper bound keeps the cast to
        // int in range and also catches the LONG_MAX that strtol gives on overflow.
        auto number = [&](int& out, int low) {
            std::string v;
            if (!text(v)) return false;
            char* end = nullptr;
            long n = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || *end != '\0' || n < low || n > 1000000000) {
                std::fprintf(stderr, "mrchub: %s wants a number of at least %d, not %s\n", a.c_str(), low,
                             v.c_str());
                return false;
            }
            out = static_cast<int>(n);
            return true;
        };
        std::string v;
        if (a == "--listen") {
            if (!text(o.bind_address)) return false;
        } else if (a == "--port") {
            if (!number(o.port, 0)) return false;
        } else if (a == "--port-file") {
            if (!text(o.port_file)) return false;
        } else if (a == "--ping-every") {
            if (!number(o.ping_every_s, 1)) return false;
        } else if (a == "--ping-timeout") {
            if (!number(o.ping_timeout_s, 1)) return false;
        } else if (a == "--user-timeout") {
            if (!number(o.user_timeout_s, 1)) return false;
        } else if (a == "--ban") {
            if (!text(v)) return false;
            // Kept in the form mrc_name_from gives, the same form handshake compares against.
            o.banned.push_back(mrc_name_from(v));
        } else if (a == "--topic") {
            if (!text(v)) return false;
            std::size_t colon = v.find(':');
            if (colon == std::string::npos) {
                std::fprintf(stderr, "mrchub: --topic wants ROOM:TEXT, not %s\n", v.c_str());
                return false;
            }
            // Only the first colon splits, so the topic may hold more of them: "lobby:News: today"
            // gives the text "News: today".
            o.topics[mrc_room_from(v.substr(0, colon))] = v.substr(colon + 1);
        } else if (a == "--say") {
            if (!text(v)) return false;
            std::size_t first = v.find(':');
            // A missing first colon makes second npos as well, so the one test below covers both.
            // For "lobby:Ann:hi: all", first is 5 and second is 9: the user is the 3 characters
            // from 6, and the text is "hi: all".
            std::size_t second = first == std::string::npos ? first : v.find(':', first + 1);
            if (second == std::string::npos) {
                std::fprintf(stderr, "mrchub: --say wants ROOM:USER:TEXT, not %s\n", v.c_str());
                return false;
            }
            o.says.push_back({mrc_room_from(v.substr(0, first)), mrc_name_from(v.substr(first + 1, second - first - 1)),
                              v.substr(second + 1)});
        } else if (a == "--say-every") {
            if (!number(o.say_every_ms, 10)) return false;
        } else if (a == "--bot-site") {
            if (!text(v)) return false;
            o.bot_site = mrc_name_from(v);
        } else if (a == "--no-echo") {
            o.echo = false;
        } else if (a == "--control") {
            o.control = true;
        } else if (a == "--log") {
            o.log = true;
        } else if (a == "--help" || a == "-h") {
            usage();
            std::exit(0);
        } else {
            std::fprintf(stderr, "mrchub: unknown option %s (see --help)\n", a.c_str());
            return false;
        }
    }
    if (o.bot_site.empty()) o.bot_site = "StandIn";
    return true;
}

// From the steady clock, so setting the system time neither fires nor delays a timeout. The value
// means something only as a difference from another now_ms().
long long now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// A line as it may be printed: bytes outside ASCII 32-126 as \xNN.
std::string printable(const std::string& line) {
    std::string out;
    // Read as unsigned: a byte of 128 or more in a signed char would be negative and print as a
    // long run of F digits. Byte 27 comes out as \x1B.
    for (unsigned char c : line) {
        if (c >= 32 && c < 127) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

// A user as the hub knows him, held by the site that brought him in. last_seen_ms is renewed by
// NEWROOM and IAMHERE, not by talking; scripted users keep 0, as timers passes over their site.
struct user_entry {
    std::string name;
    std::string room;
    long long last_seen_ms;
};

// One connection and its users. fd tells its state: 0 or more is connected, -1 is the site of the
// scripted users, which has no socket, and -2 is closed and waiting to be erased at the end of the
// pass.
struct site {
    int fd = -1;
    std::string name;  // "" until the handshake
    // The line received so far without its newline, carried over from one recv to the next.
    std::string in;
    // Set while the rest of an overlong line is being thrown away, up to its newline.
    bool skipping = false;
    // Lines queued by write_line; flush sends them, as far as the socket takes them, at the end of
    // each pass.
    std::string out;
    long long connected_ms = 0;
    long long ping_sent_ms = 0;  // 0: no PING outstanding
    bool hanging_up = false;     // close once out is written
    std::vector<user_entry> users;
};

// All the hub's state, worked by one thread from run(). Handling a line only queues output and
// sets flags; sockets are written and closed at the end of the pass. Sites are held by unique_ptr,
// so a site pointer stays good when sites_ grows, and entries are erased only as the last step of
// a pass.
class hub {
public:
    // The scripted users are entered at once, so they stand in USERLIST before they have said
    // anything. Nobody is connected yet to hear them join.
    explicit hub(const options& o) : o_(o) {
        for (const auto& [room, topic] : o.topics) topics_[room] = topic;
        for (const options::say& s : o.says) add_bot(s.room, s.user);
    }

    void run(int listener);

private:
    // --- sending ----------------------------------------------------------

    void write_line(site& s, const std::string& line) {
        // Drops the line for the scripted users' site and for a site already hanging up. Whatever
        // a site must still read, such as TERMINATE, therefore has to be queued before hanging_up
        // is set.
        if (s.fd < 0 || s.hanging_up) return;
        // The queue is thrown away so that the site can be closed in the flush step without
        // waiting for a slow reader. Its users are left for close_site to sign off.
        if (s.out.size() + line.size() > most_pending_output) {
            std::printf("mrchub: %s reads too slowly; hanging up\n", s.name.c_str());
            s.out.clear();
            s.hanging_up = true;
            return;
        }
        // The line must carry its closing newline, as the last character is cut off for the log.
        if (o_.log) std::printf("%s > %s\n", s.name.empty() ? "-" : s.name.c_str(), printable(line.substr(0, line.size() - 1)).c_str());
        s.out += line;
    }

    void send(site& s, const mrc_packet& p) { write_line(s, mrc_line(p)); }

    // A line from SERVER to one site. The callers pass "CLIENT" as the user when the line is meant
    // for the site and not for one of its users.
    void server_to(site& s, const std::string& user, const std::string& room, const std::string& body) {
        send(s, {"SERVER", "", "", user, "", room, body});
    }

    // Everyone with a user in room hears it; skip is a site left out.
    void to_room(const std::string& room, const mrc_packet& p, const site* skip = nullptr) {
        // A site gets one copy however many of its users are in the room. The scripted users' site
        // can match too, but write_line drops what is sent to it.
        for (auto& s : sites_)
            if (s.get() != skip && has_user_in(*s, room)) send(*s, p);
    }

    void announce(const std::string& room, const std::string& text) {
        to_room(room, {"SERVER", "", "", "", "", room, text});
    }

    // Refuses a site with a reason and hangs up once it is written.
    void refuse(site& s, const std::string& why) {
        std::printf("mrchub: refusing %s: %s\n", s.name.empty() ? "a site" : s.name.c_str(), why.c_str());
        // Queued before the flag below is set, since write_line takes nothing more for a site that
        // is hanging up. close_site follows once the queue is empty.
        server_to(s, "CLIENT", "", "TERMINATE:" + why);
        leave_all(s, "Leaving", "just left the server");
        s.hanging_up = true;
    }

    // --- users and rooms --------------------------------------------------

    static bool has_user_in(const site& s, const std::string& room) {
        for (const user_entry& u : s.users)
            if (mrc_names_equal(u.room, room)) return true;
        return false;
    }

    // The pointer goes into s.users and is good only until an entry is added or erased there.
    user_entry* find_user(site& s, const std::string& name) {
        for (user_entry& u : s.users)
            if (mrc_names_equal(u.name, name)) return &u;
        return nullptr;
    }

    // The site that has a user of this name, or nullptr.
    site* holder_of(const std::string& name) {
        // A site that is hanging up no longer holds its names, so another can take them in the
        // same pass. Scripted users do count as holders.
        for (auto& s : sites_)
            if (!s->hanging_up && find_user(*s, name)) return s.get();
        return nullptr;
    }

    // Finds the scripted users' site by its negative fd, or makes it on first need. A closed
    // site's -2 cannot be mistaken for it, because such sites are erased before the pass that
    // closed them ends.
    site& bot_site() {
        for (auto& s : sites_)
            if (s->fd < 0) return *s;
        auto bots = std::make_unique<site>();
        bots->name = o_.bot_site;
        sites_.push_back(std::move(bots));
        return *sites_.back();
    }

    // Joins and is announced only when the name is new among the scripted users; a known one is
    // returned as it is, with its room unchanged.
    user_entry& add_bot(const std::string& room, const std::string& user) {
        site& bots = bot_site();
        user_entry* u = find_user(bots, user);
        if (u == nullptr) {
            bots.users.push_back({user, room, 0});
            u = &bots.users.back();
            announce(room, "|07* |10(Joining) |15" + user + "|07@|11" + bots.name + " |07just joined room #" + room);
        }
        return *u;
    }

    // Makes the speaker on demand, so a control command can use a name no --say gave. It goes
    // straight to to_room with no site left out, so --no-echo has no effect on it.
    void bot_says(const std::string& room, const std::string& user, const std::string& text) {
        add_bot(room, user);
        mrc_packet p{user, o_.bot_site, room, "", "", room, "|03<|11" + user + "|03>|07 " + text};
        to_room(room, p);
    }

    // Names joined by commas, in the order of the sites and then of their users, scripted ones
    // included: "Ann,Bob". An empty room gives an empty string.
    std::string user_list(const std::string& room) {
        std::string names;
        for (auto& s : sites_)
            for (const user_entry& u : s->users)
                if (mrc_names_equal(u.room, room)) names += (names.empty() ? "" : ",") + u.name;
        return names;
    }

    void enter_room(site& s, const std::string& name, const std::string& room, long long now) {
        user_entry* u = find_user(s, name);
        // Entering the room one is already in only renews the time: no announcement, and the topic
        // is not sent again.
        if (u != nullptr && mrc_names_equal(u->room, room)) {
            u->last_seen_ms = now;
            return;
        }
        if (u != nullptr) {
            // Copied before it is overwritten, as the parting goes to the old room. The user has
            // moved by then, so his own site hears it only if another of its users is still there.
            std::string old = u->room;
            u->room = room;
            announce(old, "|07* |12(Parting) |15" + name + "|07@|11" + s.name + " |07has left room #" + old);
        } else {
            s.users.push_back({name, room, now});
            u = &s.users.back();
        }
        u->last_seen_ms = now;
        // Announced once the user is in the room, so his own site hears the join as well.
        announce(room, "|07* |10(Joining) |15" + name + "|07@|11" + s.name + " |07just joined room #" + room);
        // Looked up with find, because [] would add an empty topic for every room entered. A room
        // without one still gets the line, with nothing after its last colon.
        auto topic = topics_.find(room);
        server_to(s, name, room, "ROOMTOPIC:" + room + ":" + (topic == topics_.end() ? "" : topic->second));
    }

    void leave(site& s, std::size_t i, const char* how, const char* what) {
        // A copy, since the announcement needs the name and room after the entry is gone. Erasing
        // shifts the later entries down, so a caller looping over users must go backwards or stop
        // after the call.
        user_entry u = s.users[i];
        s.users.erase(s.users.begin() + static_cast<long>(i));
        announce(u.room, std::string("|07* |12(") + how + ") |15" + u.name + "|07@|11" + s.name + " |07" + what);
    }

    void leave_all(site& s, const char* how, const char* what) {
        while (!s.users.empty()) leave(s, s.users.size() - 1, how, what);
    }

    // --- what a site says -------------------------------------------------

    void handshake(site& s, const std::string& line) {
        // The first line of a connection is taken as the handshake whatever it holds.
        // "Alpha~Prog/Linux/1" splits into the name "Alpha" and the software "Prog/Linux/1";
        // without a tilde the software is empty and the site is refused.
        std::size_t tilde = line.find('~');
        std::string name = mrc_name_from(line.substr(0, tilde));
        std::string software = tilde == std::string::npos ? "" : line.substr(tilde + 1);
        // Set before the checks, so that the log and the refusals below can name the site.
        s.name = name.empty() ? "-" : name;
        if (name.empty() || software.empty()) return refuse(s, "Handshake not understood");
        for (const std::string& b : o_.banned)
            if (mrc_names_equal(b, name)) return refuse(s, "Site " + name + " is banned from this hub");
        // The newcomer is refused and the older connection stays. The site itself has to be left
        // out, as its name is already set. The scripted users' site counts, so its name is taken
        // once it exists.
        for (auto& other : sites_)
            if (other.get() != &s && !other->hanging_up && mrc_names_equal(other->name, name))
                return refuse(s, "Site " + name + " is already connected");
        std::printf("mrchub: %s connected (%s)\n", name.c_str(), printable(software).c_str());
        server_to(s, "CLIENT", "", "HELLO");
        server_to(s, "CLIENT", "", "BANNER:|11Welcome to the stand-in hub|07, " + name);
    }

    // Splits the body at its first colon and puts the verb in capitals, so verbs match in either
    // case. "newtopic:lobby:Hi: all" gives NEWTOPIC with the rest "lobby:Hi: all", in which later
    // colons are left to the branch.
    void command(site& s, const mrc_packet& p, long long now) {
        std::string body = p.body;
        std::size_t colon = body.find(':');
        std::string verb = body.substr(0, colon);
        std::string rest = colon == std::string::npos ? "" : body.substr(colon + 1);
        for (char& c : verb)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        std::string user = mrc_name_from(p.from_user);
        if (verb == "IMALIVE") {
            // Marks the PING as answered, which also lets timers send this site the next one.
            s.ping_sent_ms = 0;
        } else if (verb == "SHUTDOWN") {
            leave_all(s, "Leaving", "just left the server");
            s.hanging_up = true;
        } else if (verb == "NEWROOM") {
            std::string room = mrc_room_from(rest.substr(rest.find(':') == std::string::npos ? rest.size() : rest.find(':') + 1));
            // CLIENT and SERVER are used as addresses in the hub's own lines, so no user may carry
            // them.
            if (user.empty() || room.empty() || mrc_names_equal(user, "CLIENT") || mrc_names_equal(user, "SERVER"))
                return server_to(s, "CLIENT", "", "|12Cannot enter a room: no user or room given");
            site* holder = holder_of(user);
            // The whole site is refused, not just this user. A holder that is this same site is
            // the plain case of a user changing rooms.
            if (holder != nullptr && holder != &s) return refuse(s, "The name " + user + " is taken");
            enter_room(s, user, room, now);
        } else if (verb == "IAMHERE") {
            // Besides renewing the time, this brings back a user the hub no longer has, for
            // instance after a timeout, into the room the packet names. If another site holds the
            // name by now, nothing happens.
            if (user_entry* u = find_user(s, user)) u->last_seen_ms = now;
            else if (!mrc_room_from(p.from_room).empty() && holder_of(user) == nullptr)
                enter_room(s, user, mrc_room_from(p.from_room), now);
        } else if (verb == "LOGOFF") {
            // The break is needed: leave has erased entry i, and the loop must not go on over the
            // shifted list.
            for (std::size_t i = 0; i < s.users.size(); ++i)
                if (mrc_names_equal(s.users[i].name, user)) {
                    leave(s, i, "Leaving", "just left the server");
                    break;
                }
        } else if (verb == "USERLIST") {
            user_entry* u = find_user(s, user);
            // The room the hub has for the user wins; for a user it does not know, the packet's
            // from_room is used, then its to_room.
            std::string room = u ? u->room : mrc_room_from(p.from_room.empty() ? p.to_room : p.from_room);
            server_to(s, u ? user : "CLIENT", room, "USERLIST:" + user_list(room));
        } else if (verb == "NEWTOPIC") {
            std::size_t c = rest.find(':');
            std::string room = mrc_room_from(rest.substr(0, c));
            if (room.empty() || c == std::string::npos) return;
            // Kept even when nobody is in the room; enter_room hands it to whoever comes next.
            topics_[room] = rest.substr(c + 1);
            to_room(room, {"SERVER", "", "", "", "", room, "ROOMTOPIC:" + room + ":" + topics_[room]});
        } else if (verb == "STATS") {
            // Counts only sites that have users, the scripted one included. Two sites with 2 users
            // and 1 user, all in one room, give "STATS:2 1 3 0".
            std::size_t users = 0, sites = 0;
            std::map<std::string, int> rooms;
            for (auto& other : sites_) {
                sites += other->users.empty() ? 0 : 1;
                users += other->users.size();
                for (const user_entry& u : other->users) ++rooms[u.room];
            }
            server_to(s, "CLIENT", "", "STATS:" + std::to_string(sites) + " " + std::to_string(rooms.size()) + " " +
                                           std::to_string(users) + " 0");
        } else if (verb.rfind("INFO", 0) == 0 || verb == "CAPABILITIES") {
            // Facts about the site for INFO: nothing to do here.
        } else {
            server_to(s, user.empty() ? "CLIENT" : user, "", "|12Unknown command: " + verb);
        }
    }

    // Takes the packet by value because it rewrites the sender's site before passing it on.
    void chat(site& s, mrc_packet p) {
        std::string user = mrc_name_from(p.from_user);
        // The speaker must be among this site's own users, so a site cannot talk under a name that
        // another one holds.
        if (find_user(s, user) == nullptr)
            return server_to(s, "CLIENT", "", "|12" + user + " has not entered a room");
        p.from_site = s.name;  // the hub says where a message comes from
        bool to_everyone = p.to_user.empty() || mrc_names_equal(p.to_user, "ALL") || mrc_names_equal(p.to_user, "NOTME");
        if (to_everyone) {
            std::string room = mrc_room_from(p.to_room);
            // NOTME leaves out the sender's whole site, other users of it included, just as
            // --no-echo does for every room message.
            bool skip_sender = !o_.echo || mrc_names_equal(p.to_user, "NOTME");
            if (!room.empty()) to_room(room, p, skip_sender ? &s : nullptr);
            return;
        }
        // The holder may be the sender's own site, which then gets the message back whatever
        // --no-echo says. A message to a scripted user is found a holder but dropped by
        // write_line.
        site* holder = holder_of(p.to_user);
        if (holder == nullptr) return server_to(s, user, "", "|12No user " + p.to_user + " is on");
        send(*holder, p);
    }

    void handle_line(site& s, const std::string& line, long long now) {
        if (o_.log) std::printf("%s < %s\n", s.name.empty() ? "-" : s.name.c_str(), printable(line).c_str());
        if (s.name.empty()) return handshake(s, line);
        mrc_packet p;
        // A line that does not parse is dropped without an answer; with --log it has been printed
        // above.
        if (!parse_mrc_packet(line, p)) return;
        if (mrc_names_equal(p.to_user, "SERVER")) command(s, p, now);
        else chat(s, std::move(p));
    }

    void receive(site& s, const char* bytes, std::size_t n, long long now) {
        // Stops as soon as the site is hanging up, so lines that came in the same read after a
        // SHUTDOWN or a refused handshake are not acted on.
        for (std::size_t i = 0; i < n && !s.hanging_up; ++i) {
            char c = bytes[i];
            if (c == '\n') {
                // A line may arrive in pieces: "IAM" stays in s.in until "HERE" and the newline
                // come with a later read.
                if (!s.skipping) handle_line(s, s.in, now);
                s.in.clear();
                s.skipping = false;
            } else if (!s.skipping) {
                if (c == '\r') continue;
                // A line of 4096 bytes still passes. One byte more drops the whole line, not just
                // its tail, and reading starts afresh after the next newline.
                if (s.in.size() >= longest_line) {
                    s.in.clear();
                    s.skipping = true;
                } else {
                    s.in += c;
                }
            }
        }
    }

    // --- time and control -------------------------------------------------

    void timers(long long now) {
        for (auto& sp : sites_) {
            site& s = *sp;
            if (s.fd < 0 || s.hanging_up) continue;
            // Before the handshake there are no users and no PING to look after, only the time
            // limit.
            if (s.name.empty()) {
                if (now - s.connected_ms > handshake_timeout_ms) refuse(s, "No handshake within 10 s");
                continue;
            }
            if (s.ping_sent_ms != 0 && now - s.ping_sent_ms > o_.ping_timeout_s * 1000LL) {
                // Signed off here with the timeout wording; refuse then finds no users left and
                // does not announce them a second time as leaving.
                leave_all(s, "Timeout", "client session has timed-out");
                refuse(s, "No answer to PING");
                continue;
            }
            // One round serves every site, so last_ping_ms_ moves only after the loop; moved
            // inside it, the first site would use up the round. A site still owing an answer gets
            // no second PING. With the defaults, one PINGed at 60 s is dropped soon after 90 s.
            if (s.ping_sent_ms == 0 && now - last_ping_ms_ >= o_.ping_every_s * 1000LL) {
                server_to(s, "CLIENT", "", "PING");
                s.ping_sent_ms = now;
            }
            // Runs backwards because leave erases entry i; with three users it visits 2, 1 and 0,
            // and the test before the decrement ends it there.
            for (std::size_t i = s.users.size(); i-- > 0;)
                if (now - s.users[i].last_seen_ms > o_.user_timeout_s * 1000LL)
                    leave(s, i, "Timeout", "client session has timed-out");
        }
        if (now - last_ping_ms_ >= o_.ping_every_s * 1000LL) last_ping_ms_ = now;
        if (!o_.says.empty() && now - last_say_ms_ >= o_.say_every_ms) {
            last_say_ms_ = now;
            for (const options::say& s : o_.says) bot_says(s.room, s.user, s.text);
        }
    }

    // Finds connected sites only, so raw and kick cannot reach the scripted users' site.
    site* site_named(const std::string& name) {
        for (auto& s : sites_)
            if (s->fd >= 0 && mrc_names_equal(s->name, name)) return s.get();
        return nullptr;
    }

    // One command line from standard input; false for quit.
    bool control(const std::string& line) {
        // Cuts the next word off rest, skipping spaces before it and taking one space after it, so
        // the text left over keeps its own spacing. "say lobby Ann hi  there" yields three words
        // and leaves "hi  there". With no word left, both rest and the result are empty.
        auto word = [](std::string& rest) {
            std::size_t start = rest.find_first_not_of(' ');
            if (start == std::string::npos) return rest = "", std::string();
            std::size_t end = rest.find(' ', start);
            std::string w = rest.substr(start, end - start);
            rest = end == std::string::npos ? "" : rest.substr(end + 1);
            return w;
        };
        std::string rest = line;
        std::string verb = word(rest);
        if (verb == "quit") return false;
        if (verb == "say") {
            std::string room = mrc_room_from(word(rest));
            std::string user = mrc_name_from(word(rest));
            if (!room.empty() && !user.empty()) bot_says(room, user, rest);
        } else if (verb == "notice") {
            std::string room = mrc_room_from(word(rest));
            if (!room.empty()) announce(room, rest);
        } else if (verb == "pm") {
            std::string to = word(rest);
            std::string from = mrc_name_from(word(rest));
            site* holder = holder_of(to);
            // The sender needs no entry anywhere: any name mrc_name_from accepts will do, and it
            // is not added to a user list.
            if (holder && !from.empty()) send(*holder, {from, o_.bot_site, "", to, "", "", "|03<|11" + from + "|03>|07 " + rest});
        } else if (verb == "raw") {
            site* s = site_named(word(rest));
            // The newline was taken off when the command was read, and write_line expects one. The
            // line is not checked as a packet, so malformed ones can be sent on purpose.
            if (s) write_line(*s, rest + "\n");
        } else if (verb == "kick") {
            site* s = site_named(word(rest));
            if (s) refuse(*s, rest.empty() ? "Kicked by the hub" : rest);
        } else if (!verb.empty()) {
            std::printf("mrchub: unknown control command %s\n", verb.c_str());
        }
        return true;
    }

    void flush(site& s) {
        while (!s.out.empty()) {
            // Written with :: because the class's own send would be found first.
            ssize_t n = ::send(s.fd, s.out.data(), s.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n <= 0) {
                // The socket takes no more for now. The remainder stays queued, and run asks poll
                // for POLLOUT while there is any.
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
                s.out.clear();
                // Any other failure means the connection is lost. With the queue emptied too, run
                // closes the site right after this call.
                s.hanging_up = true;
                return;
            }
            s.out.erase(0, static_cast<std::size_t>(n));
        }
    }

    void close_site(site& s) {
        // Covers connections that were simply lost; after refuse or SHUTDOWN the users are already
        // gone. Sites flushed earlier in this pass get these announcements in the next one.
        if (!s.users.empty()) leave_all(s, "Leaving", "just left the server");
        if (!s.name.empty()) std::printf("mrchub: %s disconnected\n", s.name.c_str());
        ::close(s.fd);
        s.fd = -2;  // gone: removed after this pass
    }

    const options& o_;
    std::vector<std::unique_ptr<site>> sites_;  // the scripted users' site has fd -1
    std::map<std::string, std::string> topics_;
    // Started at the present time, so the first PING round comes a full interval after the start.
    long long last_ping_ms_ = now_ms();
    long long last_say_ms_ = now_ms();
};

// The type a signal handler may write. run tests it once a pass; the quit command sets it as well.
volatile std::sig_atomic_t stop_requested = 0;
void on_stop(int) { stop_requested = 1; }

// Each pass polls, then takes control commands, input from the sites, a new connection, the
// timers, and last the writing and closing. Ends on a stop request or when poll fails for a reason
// other than a signal.
void hub::run(int listener) {
    bool reading_control = o_.control;
    std::string control_line;
    while (!stop_requested) {
        std::vector<pollfd> fds;
        // The order matters: the listener is entry 0, standard input follows while it is read,
        // then the sites as listed in polled. The index at walks the results in this same order.
        fds.push_back({listener, POLLIN, 0});
        if (reading_control) fds.push_back({0, POLLIN, 0});
        std::vector<site*> polled;
        for (auto& s : sites_) {
            if (s->fd < 0) continue;
            // A site hanging up is no longer read, only written to until its queue is empty.
            short events = s->hanging_up ? 0 : POLLIN;
            if (!s->out.empty()) events |= POLLOUT;
            fds.push_back({s->fd, events, 0});
            polled.push_back(s.get());
        }
        // The 100 ms limit keeps the timers running, and a stop request noticed, when no traffic
        // comes.
        int ready = ::poll(fds.data(), fds.size(), 100);
        long long now = now_ms();
        if (ready < 0 && errno != EINTR) break;
        std::size_t at = 1;
        if (reading_control) {
            if (fds[at].revents & (POLLIN | POLLHUP)) {
                char buf[4096];
                ssize_t n = ::read(0, buf, sizeof buf);
                // The end of standard input only ends the reading of commands; the hub goes on.
                // The ++at below still runs in this pass, as the entry for standard input is in
                // fds.
                if (n <= 0) reading_control = false;
                for (ssize_t i = 0; i < n; ++i) {
                    if (buf[i] == '\n') {
                        // The pass is still finished after quit, so what the last commands queued
                        // gets one flush.
                        if (!control(control_line)) stop_requested = 1;
                        control_line.clear();
                    } else if (control_line.size() < longest_line) {
                        control_line += buf[i];
                    }
                }
            }
            ++at;
        }
        for (std::size_t i = 0; i < polled.size(); ++i, ++at) {
            site& s = *polled[i];
            short revents = fds[at].revents;
            // Tested before the hang-up flags, so that what a site sent just before closing is
            // read first. recv then returns 0 on a later pass.
            if (revents & POLLIN) {
                char buf[8192];
                ssize_t n = ::recv(s.fd, buf, sizeof buf, MSG_DONTWAIT);
                if (n > 0) receive(s, buf, static_cast<std::size_t>(n), now);
                else if (n == 0 || (errno != EAGAIN && errno != EINTR)) s.hanging_up = true, s.out.clear();
            } else if (revents & (POLLHUP | POLLERR)) {
                s.hanging_up = true;
                s.out.clear();
            }
        }
        // Comes after the loop over polled, as a new site has no entry in fds. One connection is
        // taken per pass; if more are waiting, the next poll returns at once.
        if (fds[0].revents & POLLIN) {
            int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            std::size_t live = 0;
            for (auto& s : sites_) live += s->fd >= 0 ? 1 : 0;
            // With 64 sites connected a further one is closed without a word. The scripted users'
            // site is not counted.
            if (fd >= 0 && live >= most_sites) {
                ::close(fd);
            } else if (fd >= 0) {
                auto s = std::make_unique<site>();
                s->fd = fd;
                s->connected_ms = now;
                sites_.push_back(std::move(s));
            }
        }
        // After the reading, so an IMALIVE or IAMHERE that came in this pass counts before anyone
        // is timed out.
        timers(now);
        for (auto& s : sites_) {
            if (s->fd < 0) continue;
            flush(*s);
            if (s->hanging_up && s->out.empty()) close_site(*s);
        }
        // Erased only here, because the loops above walk sites_ and polled holds plain pointers
        // into it.
        std::erase_if(sites_, [](const std::unique_ptr<site>& s) { return s->fd == -2; });
        // Output to a pipe or file is otherwise held in a buffer, and a test following the log
        // would not see the lines in time.
        std::fflush(stdout);
    }
}

// Returns -1 only when no socket can be made, which main reports. A bad address or a port that
// cannot be had ends the program here with status 2.
int listen_on(const options& o) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // Lets a restarted hub take the port while old connections on it are still in TIME_WAIT.
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(o.port));
    // Takes numeric IPv4 only, so a name such as localhost is refused.
    if (::inet_pton(AF_INET, o.bind_address.c_str(), &a.sin_addr) != 1) {
        std::fprintf(stderr, "mrchub: not an IPv4 address: %s\n", o.bind_address.c_str());
        std::exit(2);
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0) {
        std::fprintf(stderr, "mrchub: cannot listen on %s:%d: %s\n", o.bind_address.c_str(), o.port,
                     std::strerror(errno));
        std::exit(2);
    }
    return fd;
}

// Asked of the socket because with --port 0 the system picks the number, and o.port still says 0.
int bound_port(int fd) {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    return ntohs(a.sin_port);
}

void write_port_file(const std::string& path, int port) {
    // Written whole under a temporary name, so a reader never sees half.
    std::string tmp = path + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "w");
    if (f == nullptr) {
        std::fprintf(stderr, "mrchub: cannot write %s: %s\n", tmp.c_str(), std::strerror(errno));
        std::exit(2);
    }
    std::fprintf(f, "%d\n", port);
    std::fclose(f);
    // The temporary file lies in the same directory, so the rename replaces the old file in one
    // step. As main calls this after listening has begun, whoever finds the new port can connect.
    std::rename(tmp.c_str(), path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    options o;
    if (!parse_options(argc, argv, o)) return 2;
    // Without this, a log reader that closes its end of the pipe would end the hub at the next
    // print.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGINT, on_stop);
    std::signal(SIGTERM, on_stop);
    int listener = listen_on(o);
    if (listener < 0) {
        std::fprintf(stderr, "mrchub: cannot make a socket: %s\n", std::strerror(errno));
        return 2;
    }
    int port = bound_port(listener);
    if (!o.port_file.empty()) write_port_file(o.port_file, port);
    std::printf("mrchub: listening on %s:%d\n", o.bind_address.c_str(), port);
    // Sent out at once, so a script waiting for this line sees it before the first pass.
    std::fflush(stdout);
    hub h(o);
    h.run(listener);
    ::close(listener);
    return 0;
}
