// Every way the real program ends, on a work directory made by the
// teleconference stand-in: the exit code, what standard error says, that
// nothing is written where nothing may be, and that no node stays taken
// (the in-use table read back).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/exit_codes.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/temporary_directory.h"

namespace {

namespace fs = std::filesystem;

const std::string program = WIREBAR_BINARY_DIR "/wirebar";
const std::string tavsim = WIREBAR_BINARY_DIR "/tools/tavsim/tavsim";

// Four nodes; Bob is on node 3, so the link takes node 1 and tells Bob.
struct teleconference {
    temporary_directory temp{"exits"};
    std::string work = temp.path + "/tav/";

    teleconference() {
        fs::create_directory(work);
        tav({"init", work, "--nodes", "4"});
        tav({"join", work, "3", "Bob"});
    }
    static void tav(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), tavsim);
        child_result r = run_program_captured(arguments);
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    }
    std::map<std::string, std::string> snapshot() const {
        std::map<std::string, std::string> files;
        for (const auto& e : fs::directory_iterator(work))
            files[e.path().filename().string()] = fs::is_directory(e) ? "<dir>" : read_file(e.path());
        return files;
    }
    // The types of the records that reached node 3, in slot order.
    std::vector<int> types_at_bob() const {
        std::string slots = read_file(work + "MIDX003.TAV");
        std::string records = read_file(work + "NODE003.TAV");
        std::vector<int> types;
        for (std::size_t k = 0; k < slots.size() && (k + 1) * 297 <= records.size(); ++k)
            if (slots[k] == 1) types.push_back(static_cast<unsigned char>(records[k * 297]));
        return types;
    }
};

enum class writes { nothing, own_files_only };

struct ending {
    const char* name;
    std::function<std::vector<std::string>(teleconference&)> arguments;
    std::function<std::vector<std::string>(teleconference&)> environment;
    std::function<void(teleconference&)> prepare;
    int code;
    writes written;
    std::vector<std::string> stderr_holds;
    // The program to run when not the build's own: a copy it makes.
    std::function<std::string(teleconference&)> copy = {};
};

auto link_to(std::vector<std::string> extra = {}) {
    return [extra](teleconference& t) {
        std::vector<std::string> a = {"1", "Bayside", t.work};
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    };
}
auto just(std::vector<std::string> a) {
    return [a](teleconference&) { return a; };
}
auto env(std::vector<std::string> e) {
    return [e](teleconference&) { return e; };
}
auto with_settings(std::string text) {
    return [text](teleconference& t) {
        std::string path = t.temp.path + "/bayside.ini";
        if (!text.empty()) write_file(path, text);
        return std::vector<std::string>{"WIREBAR_SETTINGS=" + path,
                                        "WIREBAR_COM1=/nonexistent/tty"};
    };
}
void nothing(teleconference&) {}

// A copy of the program in a bin/ folder of its own, with module (the bytes
// of its TLS and SSH module) beside it, or none when module is empty.
auto program_with_module(std::string module) {
    return [module](teleconference& t) {
        std::string bin = t.temp.path + "/bin/";
        fs::create_directory(bin);
        fs::copy_file(program, bin + "wirebar");
        if (!module.empty()) write_file(bin + "wirebar-secure.so", module);
        return bin + "wirebar";
    };
}

// A line of a kind that needs the TLS and SSH module, on a copy of the
// program whose module is module (none when empty): refused before the claim,
// as a line that can never be opened so, saying what is wrong with the module.
ending secure_line_without_module(const char* name, std::string line, std::string module,
                                  std::vector<std::string> stderr_holds) {
    stderr_holds.insert(stderr_holds.begin(), "cannot load the TLS and SSH module: ");
    return {name, link_to(), env({"WIREBAR_COM1=" + line}), nothing, exit_code::line_configuration,
            writes::nothing, stderr_holds, program_with_module(module)};
}

// Where the module is looked for, as the message names the paths: beside the
// copy, then where an installation puts it.
const std::string module_missing = "/bin/wirebar-secure.so: cannot open shared object file";
const std::string installed_missing = "/wirebar/wirebar-secure.so: cannot open shared object file";

const std::vector<ending> endings = {
    {"usage", just({}), env({}), nothing, exit_code::command_line, writes::nothing, {}},
    {"com port not a number",
     [](teleconference& t) { return std::vector<std::string>{"x", "Bayside", t.work}; }, env({}),
     nothing, exit_code::command_line,
     writes::nothing, {}},
    {"unknown option", just({"--frobnicate"}), env({}), nothing, exit_code::command_line,
     writes::nothing, {"wirebar: unknown option --frobnicate"}},
    {"forced node out of range", link_to({"0"}), env({}), nothing, exit_code::command_line,
     writes::nothing, {}},
    {"forced node not listed", link_to({"9"}), env({}), nothing, exit_code::command_line,
     writes::nothing, {}},
    {"release mode without a node", just({"/NODEKILL"}), env({}), nothing,
     exit_code::command_line, writes::nothing, {}},
    {"release mode on a node the table does not list",
     [](teleconference& t) { return std::vector<std::string>{"/NODEKILL", "9", t.work}; },
     env({}), nothing, exit_code::command_line, writes::nothing, {}},
    {"node records missing", link_to(), env({}),
     [](teleconference& t) { fs::remove(t.work + "NODEIDX.TAV"); }, exit_code::work_directory,
     writes::nothing, {}},
    {"in-use table missing", link_to(), env({}),
     [](teleconference& t) { fs::remove(t.work + "NODEIDX2.TAV"); }, exit_code::work_directory,
     writes::nothing, {}},
    {"no free node", link_to(), env({}),
     [](teleconference& t) {
         for (const char* node : {"1", "2", "4"}) teleconference::tav({"join", t.work, node, "X"});
     },
     exit_code::no_free_node, writes::nothing, {}},
    {"settings file missing", link_to(), with_settings(""), nothing, exit_code::settings,
     writes::nothing, {"bayside.ini: the settings file cannot be read: No such file"}},
    {"settings key unknown", link_to(), with_settings("[wirebar]\nsendig_delay = 0\n"), nothing,
     exit_code::settings, writes::nothing, {"bayside.ini:2: sendig_delay: unknown key"}},
    {"settings section unknown and empty", link_to(), with_settings("[wirebar]\n[other]\n"),
     nothing, exit_code::settings, writes::nothing,
     {"bayside.ini:2: an unknown section [other]"}},
    {"settings file a FIFO", link_to(), with_settings(""),
     [](teleconference& t) { mkfifo((t.temp.path + "/bayside.ini").c_str(), 0600); },
     exit_code::settings, writes::nothing,
     {"bayside.ini: the settings file cannot be read: it is not a regular file"}},
    {"settings value bad", link_to(), with_settings("[wirebar]\n\nchecking_delay = 9\n"),
     nothing, exit_code::settings, writes::nothing,
     {"bayside.ini:3: checking_delay: \"9\" is not a number from 0 to 5"}},
    {"line address malformed", link_to(), env({"WIREBAR_COM1=tcp:nowhere"}), nothing,
     exit_code::line_configuration, writes::nothing, {"malformed value"}},
    {"line option unknown", link_to(), env({"WIREBAR_COM1=tcp:127.0.0.1:1,frobnicate=1"}),
     nothing, exit_code::line_configuration, writes::nothing, {"unknown option frobnicate"}},
    {"log-on script missing", link_to(),
     env({"WIREBAR_COM1=tcp:127.0.0.1:1,logon=/nonexistent/bayside.chat"}), nothing,
     exit_code::line_configuration, writes::nothing, {"option logon: cannot find"}},
    secure_line_without_module("tls: without the module", "tls:127.0.0.1:1", "",
                               {module_missing, installed_missing}),
    secure_line_without_module("tls-listen: without the module", "tls-listen:127.0.0.1:1", "",
                               {module_missing}),
    secure_line_without_module("ssh: without the module", "ssh:127.0.0.1:1", "",
                               {module_missing}),
    secure_line_without_module("ircs: without the module", "ircs:127.0.0.1:1/#pub", "",
                               {module_missing}),
    // A file that is there but is no module is reported, not passed over.
    secure_line_without_module("tls: with a module that is no library", "tls:127.0.0.1:1",
                               std::string(4096, 'x'), {"/bin/wirebar-secure.so: invalid ELF header"}),
    secure_line_without_module("ssh: with a module of another build", "ssh:127.0.0.1:1",
                               read_file(OTHER_BUILD_MODULE),
                               {"/bin/wirebar-secure.so is from another build (0.9 plain "
                                "0000000000000000; this program is 1.0 "}),
    {"line cannot be opened", link_to(), env({"WIREBAR_COM1=/nonexistent/tty"}), nothing,
     exit_code::line_not_opened, writes::own_files_only, {"cannot open /nonexistent/tty"}},
    // Bob's slot table is a folder: the entry notice passes him over, and
    // the start goes on to the line.  (A fatal error once the node is taken
    // is shown releasing the node in the fault cases of a running link.)
    {"a caller's node damaged at the claim", link_to(), env({"WIREBAR_COM1=/nonexistent/tty"}),
     [](teleconference& t) {
         fs::remove(t.work + "MIDX003.TAV");
         fs::create_directory(t.work + "MIDX003.TAV");
     },
     exit_code::line_not_opened, writes::own_files_only, {"cannot open /nonexistent/tty"}},
    {"fatal error in the release mode",
     [](teleconference& t) {
         return std::vector<std::string>{"/NODEKILL", "3", t.work.substr(0, t.work.size() - 1)};
     },
     env({}), nothing, exit_code::fatal_error, writes::nothing,
     {"tavNODEIDX2.TAV: fatal run-time error #2: File not found."}},
    {"/CONFIG without a terminal", just({"/CONFIG"}), env({}), nothing, exit_code::command_line,
     writes::nothing, {"wirebar: /CONFIG needs a terminal"}},
    // An executable dpkg installed is not rewritten: dpkg --verify would
    // fail, and the next upgrade would put the shipped settings back.
    {"/CONFIG on an executable a package installed", just({"/CONFIG"}),
     [](teleconference& t) {
         fs::create_directories(t.temp.path + "/dpkg/info");
         write_file(t.temp.path + "/dpkg/info/wirebar.list",
                    "/.\n/usr/bin\n" + t.temp.path + "/bin/wirebar\n");
         return std::vector<std::string>{"DPKG_ADMINDIR=" + t.temp.path + "/dpkg"};
     },
     nothing, exit_code::command_line, writes::nothing,
     {"/bin/wirebar belongs to the package wirebar, so /CONFIG does not rewrite it; keep the "
      "settings in a file instead: WIREBAR_SETTINGS="},
     program_with_module("")},
    {"--help", just({"--help"}), env({}), nothing, exit_code::orderly, writes::nothing, {}},
    {"--version", just({"--version"}), env({}), nothing, exit_code::orderly, writes::nothing, {}},
    {"--version with more", just({"--version", "extra"}), env({}), nothing,
     exit_code::command_line, writes::nothing, {"wirebar: --version takes nothing after it"}},
};

TEST(ExitCodes, EveryEndingTellsTheTruthAndLeavesNoNodeTaken) {
    std::string executable = read_file(program);
    for (const ending& e : endings) {
        teleconference t;
        e.prepare(t);
        std::string in_use_before = read_file(t.work + "NODEIDX2.TAV");
        auto before = t.snapshot();
        std::vector<std::string> arguments = e.arguments(t);
        arguments.insert(arguments.begin(), e.copy ? e.copy(t) : program);
        child_result r = run_program_captured(arguments, e.environment(t));

        EXPECT_TRUE(r.exited) << e.name << ": signal " << r.signal;
        EXPECT_EQ(r.exit_code, e.code) << e.name << "\n" << r.out << r.err;
        for (const std::string& text : e.stderr_holds)
            EXPECT_NE(r.err.find(text), std::string::npos) << e.name << ": " << r.err;
        EXPECT_EQ(read_file(t.work + "NODEIDX2.TAV"), in_use_before)
            << e.name << ": a node stays taken";
        if (e.written == writes::nothing) {
            EXPECT_EQ(t.snapshot(), before) << e.name << ": the work directory was written";
        }
        EXPECT_EQ(read_file(program), executable) << e.name << ": the executable was written";
    }
}

// A start that claimed the node and then could not open its line tells the
// callers who heard the entry that the link left again.
TEST(ExitCodes, AFailedStartTellsTheCallersOfTheLeave) {
    teleconference t;
    child_result r = run_program_captured({program, "1", "Bayside", t.work},
                                          {"WIREBAR_COM1=/nonexistent/tty"});
    EXPECT_EQ(r.exit_code, exit_code::line_not_opened) << r.out << r.err;
    EXPECT_EQ(t.types_at_bob(), (std::vector<int>{2, 3})) << "entry, then leave";
}

// A library planted where the program looks for its module, by another user
// or where others may write, must not be loaded: its constructors would run
// as the user running the link.  Each case plants it beside a copy of the
// program and gives the file or its folder away; the one the program may
// trust shows that the plant does run when loaded.
TEST(ExitCodes, APlantedModuleIsNotLoaded) {
    const uid_t nobody = 65534;
    struct plant {
        const char* name;
        std::function<void(const std::string& bin, const std::string& module)> give_away;
        const char* refusal;  // nullptr: trusted, so loaded (and its table refused)
    } cases[] = {
        {"owned by this user", [](const std::string&, const std::string&) {}, nullptr},
        {"owned by another user",
         [&](const std::string&, const std::string& m) {
             ASSERT_EQ(::chown(m.c_str(), nobody, -1), 0);
         },
         "it belongs to user 65534, not to root or to this user"},
        {"written by its group",
         [](const std::string&, const std::string& m) { ::chmod(m.c_str(), 0775); },
         "it can be written by its group"},
        {"written by others",
         [](const std::string&, const std::string& m) { ::chmod(m.c_str(), 0757); },
         "it can be written by others"},
        {"in a folder its group writes",
         [](const std::string& bin, const std::string&) { ::chmod(bin.c_str(), 0775); },
         "/bin can be written by its group"},
        {"in a folder of another user",
         [&](const std::string& bin, const std::string&) {
             ASSERT_EQ(::chown(bin.c_str(), nobody, -1), 0);
         },
         "/bin belongs to user 65534"},
        {"a symbolic link",
         [](const std::string& bin, const std::string& m) {
             fs::rename(m, bin + "elsewhere.so");
             fs::create_symlink(bin + "elsewhere.so", m);
         },
         "is a symbolic link"},
        {"a FIFO",
         [](const std::string&, const std::string& m) {
             fs::remove(m);
             ASSERT_EQ(::mkfifo(m.c_str(), 0600), 0);
         },
         "is not a regular file"},
    };
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
    for (const plant& c : cases) {
        teleconference t;
        std::string mark = t.temp.path + "/ran";
        std::string copy = program_with_module(read_file(PLANTED_MODULE))(t);
        std::string bin = copy.substr(0, copy.size() - std::string("wirebar").size());
        std::string module = bin + "wirebar-secure.so";
        ::chmod(module.c_str(), 0755);
        c.give_away(bin, module);
        child_result r = run_program_captured({copy, "1", "Bayside", t.work},
                                              {"WIREBAR_COM1=tls:127.0.0.1:1",
                                               "WIREBAR_PLANTED_MARK=" + mark});
        EXPECT_EQ(r.exit_code, exit_code::line_configuration) << c.name << "\n" << r.err;
        if (!c.refusal) {
            EXPECT_TRUE(fs::exists(mark)) << c.name << ": the plant never ran, so proves nothing";
            continue;
        }
        EXPECT_FALSE(fs::exists(mark)) << c.name << ": the planted module ran";
        EXPECT_NE(r.err.find(module + " is refused: "), std::string::npos)
            << c.name << ": " << r.err;
        EXPECT_NE(r.err.find(c.refusal), std::string::npos) << c.name << ": " << r.err;
    }
}

// --- The one table of exit codes and its copies --------------------------------

std::string squeezed(const std::string& text) {
    std::string out;
    std::istringstream words(text);
    for (std::string w; words >> w;) out += (out.empty() ? "" : " ") + w;
    return out;
}

std::string without(std::string text, const std::string& what) {
    for (std::size_t at; (at = text.find(what)) != std::string::npos;) text.erase(at, what.size());
    return text;
}

// The README's table: each row's meaning, code quoting taken out.
std::map<int, std::string> readme_meanings() {
    std::map<int, std::string> rows;
    std::istringstream in(read_file(WIREBAR_SOURCE_DIR "/README.md"));
    static const std::regex row(R"(^\| ([0-9]+) \| (.*) \|$)");
    bool in_table = false;
    for (std::string line; std::getline(in, line);) {
        if (line == "| exit code | meaning |") in_table = true;
        std::smatch m;
        if (in_table && line.empty()) break;
        if (in_table && std::regex_match(line, m, row))
            rows[std::stoi(m[1])] = without(m[2], "`");
    }
    return rows;
}

// The words of one line of manual page source, font macros and escapes taken
// out: .B and .I join their arguments with blanks, .BR and its kind without.
std::string man_words(const std::string& line) {
    std::string text = line;
    if (!line.empty() && line[0] == '.') {
        std::size_t space = line.find(' ');
        std::string macro = line.substr(1, space == std::string::npos ? space : space - 1);
        std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
        std::vector<std::string> arguments;
        static const std::regex argument(R"re("([^"]*)"|(\S+))re");
        for (std::sregex_iterator i(rest.begin(), rest.end(), argument), end; i != end; ++i)
            arguments.push_back((*i)[1].matched ? (*i)[1].str() : (*i)[2].str());
        std::string glue = macro.size() == 1 ? " " : "";
        text.clear();
        for (const std::string& a : arguments) text += (text.empty() ? "" : glue) + a;
    }
    text = std::regex_replace(text, std::regex(R"(\\f[BIR])"), "");
    return std::regex_replace(text, std::regex(R"(\\-)"), "-");
}

// The manual page's EXIT STATUS: each code's paragraph.
std::map<int, std::string> manual_meanings() {
    std::map<int, std::string> paragraphs;
    std::istringstream in(read_file(WIREBAR_SOURCE_DIR "/doc/wirebar.1"));
    bool in_section = false;
    int code = -1;
    std::string previous;
    for (std::string line; std::getline(in, line); previous = line) {
        if (line.rfind(".SH", 0) == 0) {
            if (in_section) break;
            in_section = line == ".SH EXIT STATUS";
            continue;
        }
        if (!in_section || line == ".TP") continue;
        if (previous == ".TP" && line.rfind(".B ", 0) == 0) {
            code = std::stoi(line.substr(3));
            continue;
        }
        if (code >= 0) paragraphs[code] = squeezed(paragraphs[code] + " " + man_words(line));
    }
    return paragraphs;
}

// What --help prints under "Exit codes:", each code's lines joined.
std::map<int, std::string> help_meanings() {
    child_result r = run_program_captured({program, "--help"});
    std::map<int, std::string> entries;
    static const std::regex first(R"(^  ([0-9]+)  (.*)$)");
    bool in_list = false;
    int code = -1;
    for (const std::string& line : r.lines()) {
        std::smatch m;
        if (line == "Exit codes:") in_list = true;
        else if (in_list && std::regex_match(line, m, first)) entries[code = std::stoi(m[1])] = m[2];
        else if (in_list && code >= 0 && line.rfind("     ", 0) == 0)
            entries[code] = squeezed(entries[code] + " " + line);
        else if (in_list && code >= 0) break;
    }
    return entries;
}

// The codes the service unit does not restart after.
std::set<int> unit_restart_prevented() {
    std::istringstream in(read_file(WIREBAR_SOURCE_DIR "/packaging/wirebar@.service.in"));
    std::set<int> codes;
    const std::string key = "RestartPreventExitStatus=";
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key, 0) == 0) {
            std::istringstream list(line.substr(key.size()));
            for (int c; list >> c;) codes.insert(c);
        }
    return codes;
}

TEST(ExitCodes, TheReadmeTheManualHelpAndTheUnitAgreeWithTheTable) {
    auto readme = readme_meanings();
    auto manual = manual_meanings();
    auto help = help_meanings();
    std::set<int> kept;
    std::set<int> codes;
    for (const auto& m : exit_code::meanings) {
        codes.insert(m.code);
        if (m.needs_sysop) kept.insert(m.code);
        std::string text = m.text;
        EXPECT_EQ(readme[m.code], text) << "README, code " << m.code;
        EXPECT_EQ(help[m.code], text) << "--help, code " << m.code;
        // The manual writes a sentence, and may add more; WIREBAR_COM<n> is
        // WIREBAR_COMn in italics there.
        std::string sentence = std::regex_replace(text, std::regex("<(.)>"), "$1") + ".";
        sentence[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(sentence[0])));
        EXPECT_EQ(manual[m.code].substr(0, sentence.size()), sentence)
            << "manual page, code " << m.code;
    }
    EXPECT_EQ(readme.size(), codes.size()) << "README rows for codes the table lacks";
    EXPECT_EQ(manual.size(), codes.size()) << "manual entries for codes the table lacks";
    EXPECT_EQ(unit_restart_prevented(), kept) << "the unit's RestartPreventExitStatus";
    // The codes are distinct: a service manager tells each ending by its code.
    EXPECT_EQ(codes.size(), std::size(exit_code::meanings));
}



// --- wirebar --check ------------------------------------------------------------

// A listening socket on loopback that counts the calls it got.
struct counting_listener {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    int port = 0;
    counting_listener() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd, 8);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
        port = ntohs(a.sin_port);
    }
    ~counting_listener() { ::close(fd); }
    int calls() const {
        int n = 0;
        for (int c; (c = ::accept(fd, nullptr, nullptr)) >= 0; ++n) ::close(c);
        return n;
    }
};

// Each case: what --check says and its exit code; where the link would not
// start, the real link on the same files ends with the same code.  Nothing
// is claimed or written in the work directory, and the line is not dialled.
TEST(ExitCodes, TheCheckTellsWhatTheLinkWouldDoAndEndsAsItWould) {
    counting_listener peer;
    const std::string tcp = "WIREBAR_COM1=tcp:127.0.0.1:" + std::to_string(peer.port);
    struct check_case {
        const char* name;
        std::function<std::vector<std::string>(teleconference&)> arguments;
        std::function<std::vector<std::string>(teleconference&)> environment;
        std::function<void(teleconference&)> prepare;
        int code;
        std::vector<std::string> stdout_holds;
    } cases[] = {
        {"a line that would run", link_to(), env({tcp + ",tries=3"}), nothing, exit_code::orderly,
         {"Settings: those inside the executable (WIREBAR_SETTINGS is not set)",
          "node 1 (the first free)",
          "): dial 127.0.0.1 port " + std::to_string(peer.port) +
              "; end after 3 failures in a row",
          "DONTSHOW.TXT cannot be read: the link would show all text",
          "Check passed: nothing was claimed, written or dialled."}},
        {"a forced node", link_to({"3"}), env({tcp}), nothing, exit_code::orderly,
         {"node 3 (forced)"}},
        {"a settings file and its ignore list", link_to(),
         [&](teleconference& t) {
             write_file(t.temp.path + "/bayside.ini", "[wirebar]\nignore_list = bayside.dontshow\n");
             write_file(t.temp.path + "/bayside.dontshow", "spam\n");
             return std::vector<std::string>{"WIREBAR_SETTINGS=" + t.temp.path + "/bayside.ini",
                                             tcp};
         },
         nothing, exit_code::orderly,
         {"/bayside.ini, read", "/bayside.dontshow, readable", "Check passed"}},
        {"a malformed line", link_to(), env({"WIREBAR_COM1=tcp:nowhere"}), nothing,
         exit_code::line_configuration,
         {"malformed value: expected HOST:PORT",
          "Check failed: the link would end with exit code 7."}},
        {"a device that is not there", link_to(), env({"WIREBAR_COM1=/nonexistent/tty"}), nothing,
         exit_code::line_not_opened, {"cannot open /nonexistent/tty: No such file or directory"}},
        {"a device that is no terminal", link_to(),
         [](teleconference& t) {
             write_file(t.temp.path + "/plain", "");
             return std::vector<std::string>{"WIREBAR_COM1=" + t.temp.path + "/plain"};
         },
         nothing, exit_code::line_not_opened, {"/plain is not a terminal device"}},
        {"a bad settings value", link_to(), with_settings("[wirebar]\nchecking_delay = 9\n"),
         nothing, exit_code::settings, {"Check failed: the link would end with exit code 5."}},
        {"no free node", link_to(), env({tcp}),
         [](teleconference& t) {
             for (const char* node : {"1", "2", "4"}) teleconference::tav({"join", t.work, node, "X"});
         },
         exit_code::no_free_node, {"exit code 4"}},
        {"a forced node not listed", link_to({"9"}), env({tcp}), nothing, exit_code::command_line,
         {"Node 9 is not in this teleconference"}},
        {"no work directory", [](teleconference& t) {
             return std::vector<std::string>{"1", "Bayside", t.temp.path + "/none"};
         },
         env({tcp}), nothing, exit_code::work_directory, {"NODEIDX.TAV file was not found"}},
        {"parameters missing", just({}), env({}), nothing, exit_code::command_line,
         {"Command line parameter(s) missing!"}},
    };
    for (const check_case& c : cases) {
        teleconference t;
        c.prepare(t);
        auto before = t.snapshot();
        std::vector<std::string> arguments = c.arguments(t);
        std::vector<std::string> environment = c.environment(t);
        std::vector<std::string> checked = arguments;
        checked.insert(checked.begin(), {program, "--check"});
        child_result r = run_program_captured(checked, environment);
        EXPECT_EQ(r.exit_code, c.code) << c.name << "\n" << r.out << r.err;
        for (const std::string& text : c.stdout_holds)
            EXPECT_NE(r.out.find(text), std::string::npos) << c.name << ": " << r.out;
        EXPECT_EQ(t.snapshot(), before) << c.name << ": the check wrote the work directory";
        EXPECT_EQ(peer.calls(), 0) << c.name << ": the check dialled the line";
        if (c.code == exit_code::orderly) continue;
        arguments.insert(arguments.begin(), program);
        child_result link = run_program_captured(arguments, environment);
        EXPECT_EQ(link.exit_code, c.code) << c.name << ": the link ends otherwise\n" << link.out;
    }
}

}  // namespace
