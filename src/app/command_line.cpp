#include "app/command_line.h"

#include <unistd.h>

#include <charconv>
#include <climits>
#include <cstdio>
#include <filesystem>

#include "app/check_mode.h"
#include "config/config_editor.h"
#include "config/settings_file.h"
#include "console/console.h"
#include "platform/dos_file.h"
#include "platform/exit_codes.h"
#include "platform/host.h"
#include "platform/settings.h"
#include "platform/text.h"
#include "tav/node_claim.h"
#include "tav/records.h"

const std::vector<std::string_view> usage_text = {
    "Command line parameter(s) missing!",
    "",
    "Usage: WIREBAR <comport> <BBS Name> <work path> [<node>]",
    "",
    "<comport>    Is the com port you are going to use.",
    "             COM1 = 1, COM2 = 2, etc.",
    "<BBS Name>   Is the name of the BBS you are linking too",
    "<work path>  Is the path to TAV's work directory.",
    "<node>       Is optional and if given will FORCE Wirebar to use the node even",
    "             if it is already taken.",
    "             (Good for re-claiming a node after a session crash)",
    "",
    "Eg: WIREBAR 4 Bayside d:\\tav\\workdir",
    "For further help refer to WIREBAR.DOC",
};

namespace {

// What --help adds to the usage text: the forms of this host.
const std::vector<std::string_view> host_help_text = {
    "Other modes:",
    "  wirebar /NODEKILL <node> <work path>  free a node left taken (path as typed, ending in /)",
    "  wirebar /CONFIG                       edit the settings (needs a terminal)",
    "  wirebar --check <comport> <BBS Name> <work path> [<node>]",
    "                              the link's checks, claiming and dialling nothing",
    "  wirebar --help | --version",
    "",
    "The line: COM port n is what WIREBAR_COM<n> names (default /dev/ttyS<n-1>),",
    "ADDRESS[,OPTION=VALUE]...:",
    "  /dev/ttyUSB0                 a serial device, in raw mode",
    "  tcp:HOST:PORT                dial out over TCP (redialled when it drops)",
    "  telnet:HOST:PORT             the same, speaking telnet",
    "  tcp-listen:[ADDR:]PORT       answer calls on ADDR (default 127.0.0.1)",
    "  telnet-listen:[ADDR:]PORT    the same, speaking telnet",
    "  tls:HOST:PORT                dial out over TLS",
    "  tls-listen:[ADDR:]PORT       answer calls over TLS (needs cert= and key=)",
    "  ssh:[USER@]HOST[:PORT]       log on to an SSH server",
    "  irc:HOST[:PORT]/CHANNEL      join an IRC channel (ircs: over TLS)",
    "  mrc:HOST[:PORT]/ROOM         enter a Multi Relay Chat room (mrcs: over TLS)",
    "Options: logon=FILE password-file=FILE tries=N charset=cp437|utf-8",
    "eol=cr|crlf; for devices: flow=none|xonxoff|rtscts carrier=on|off speed=BAUD",
    "framing=8N1; for tls: ca=FILE cert=FILE key=FILE telnet=on|off; for ssh:",
    "identity=FILE passphrase-file=FILE",
    "known-hosts=FILE command=TEXT; for irc: and ircs: nick=NICK password-file=FILE",
    "channel-key-file=FILE flood=BURST/MS joins=callers|window (ircs: also ca=",
    "cert= key=); for mrc: and mrcs: user=NAME site=NAME flood=BURST/MS",
    "joins=callers|window (mrcs: also ca= cert= key=).",
    "",
    "Settings: WIREBAR_SETTINGS=FILE keeps them in an INI file instead of inside",
    "the executable, and /CONFIG edits that file.",
    "",
    "Exit codes:",
};

constexpr std::size_t link_name_length = 30;

void print_lines(std::initializer_list<std::string_view> lines) {
    for (std::string_view line : lines) write_line(line);
}

void print_banner() {
    write_line();
    write_text(std::string_view(program_name_and_version));
    write_line(" - Links TAV to another teleconference over the modem!");
    write_line(maker_notice);
    write_line();
}

// Parameter n (counted from 1), or nothing when it was not given.
const std::string* parameter(const parameter_list& p, std::size_t n) {
    return n <= p.size() ? &p[n - 1] : nullptr;
}

// A node number of 1 to 255 from a parameter.
bool node_number_of(const std::string* text, std::uint8_t& node) {
    long value = 0;
    if (text == nullptr || !whole_number_of(*text, value) || value < 1 || value > 255) return false;
    node = static_cast<std::uint8_t>(value);
    return true;
}

// A work path must fit a text whole, or the file names built from it would
// name some other directory's files.
bool work_path_fits(const std::string& path) {
    if (path.size() <= Text::max_length) return true;
    print_lines({"Work path too long!",
                 "The work path must be at most 255 characters, its final slash included."});
    return false;
}

// The release mode checks its node and its path: a node outside 1 to 255
// (or none) would name a byte outside the in-use table's entries.
int run_release_mode(const parameter_list& p) {
    std::uint8_t node = 0;
    if (!node_number_of(parameter(p, 2), node)) {
        print_lines({"Invalid node passed!", "Node must be from 1 to 255"});
        return exit_code::command_line;
    }
    const std::string* path = parameter(p, 3);
    if (path == nullptr || path->empty()) {
        print_lines({"Work path missing!", "Usage: WIREBAR /NODEKILL <node> <work path>"});
        return exit_code::command_line;
    }
    if (!work_path_fits(*path)) return exit_code::command_line;
    work_path = Text(*path);  // as typed: no slash is appended
    // A running link's node is not freed under it: only a node left by a
    // crash has no running link.
    if (std::string held = node_kill_refusal(node); !held.empty()) {
        write_line(held);
        return exit_code::command_line;
    }
    write_text(std::string_view("Killing node #"));
    write_number(node);
    write_line();
    // A node the teleconference does not list is a wrong command line.
    std::string refusal = release_node(node);
    if (refusal.empty()) return exit_code::orderly;
    write_line(refusal);
    return exit_code::command_line;
}

// The editor draws a screen and reads keys: without a terminal it could do
// neither, and a save would be made of answers nobody gave.
int run_configuration_mode() {
    // Saved into the executable, the settings would change a file that dpkg
    // installed and checks (dpkg --verify), and the next upgrade would put
    // the shipped settings back.
    if (!settings_file_in_use()) {
        std::string own = own_executable_path();
        if (std::string package = package_owning(own); !package.empty()) {
            std::fprintf(stderr,
                         "wirebar: %s belongs to the package %s, so /CONFIG does not rewrite "
                         "it; keep the settings in a file instead: %s=/etc/wirebar/NAME.ini "
                         "wirebar /CONFIG\n",
                         printable(own).c_str(), printable(package).c_str(), settings_variable);
            return exit_code::command_line;
        }
    }
    if (!::isatty(0) || !::isatty(1)) {
        std::fprintf(stderr,
                     "wirebar: /CONFIG needs a terminal to show its screen and read keys; "
                     "without one, edit the settings file that %s names instead\n",
                     settings_variable);
        return exit_code::command_line;
    }
    if (settings_file_in_use()) load_settings_file(true);
    run_configuration_editor();
    return exit_code::orderly;
}

// Names that differ from name only in case: a work directory copied from a
// system whose names ignore case may hold nodeidx.tav.
std::string name_in_other_case(const std::string& folder, std::string_view name) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        std::string found = entry.path().filename().string();
        if (found != name && upper_case(Text(found)) == name) return found;
    }
    return {};
}

// Something other than a regular file stands under the name: a symbolic
// link, a directory, a FIFO.  The files are never opened through one, and
// the sysop is told so rather than that the file is missing.
bool is_there_but_not_regular(const std::string& path) {
    std::error_code error;
    auto status = std::filesystem::symlink_status(path, error);
    return !error && std::filesystem::exists(status) &&
           !std::filesystem::is_regular_file(status);
}

// The path is shown as given: in capitals it would name another directory
// on this system.
bool index_file_found(const char* name) {
    std::string path = work_file(name);
    if (file_exists(path)) return true;
    write_text(std::string_view("Error: The "));
    write_text(std::string_view(name));
    if (is_there_but_not_regular(path)) {
        write_text(std::string_view(" file in the "));
        write_text(work_path);
        write_line(" directory is not a regular file!");
        print_lines({"Put TAV's own file there: a symbolic link, a directory or a FIFO in its",
                     "place is never opened, as every node can write the work directory."});
        return false;
    }
    write_text(std::string_view(" file was not found in the "));
    write_text(work_path);
    write_line(" directory!");
    print_lines({"Make sure TAV uses the same work path and has been previously run or is",
                 "currently running."});
    std::string other = name_in_other_case(work_path.str(), name);
    if (!other.empty())
        write_line("The directory holds " + other + ": names differ in case here, and TAV's "
                   "files are named " + name + ".");
    return false;
}

}  // namespace

// The link mode's checks, in their order; each failure prints its message
// and gives its exit code.  Orderly means every parameter is valid.
int link_parameters_check(const parameter_list& p) {
    if (p.size() < 3) {
        for (std::string_view line : usage_text) write_line(line);
        return exit_code::command_line;
    }
    long port = 0;
    if (!whole_number_of(p[0], port)) {
        write_line("Invalid COM port passed!");
        return exit_code::command_line;
    }
    com_port = static_cast<std::uint8_t>(port & 0xFF);
    link_name = Text(std::string_view(p[1]).substr(0, link_name_length));
    std::string path = p[2];
    if (path.empty() || path.back() != '/') path += '/';
    if (!work_path_fits(path)) return exit_code::command_line;
    work_path = Text(path);
    if (!index_file_found(node_records_name) || !index_file_found(in_use_table_name))
        return exit_code::work_directory;
    if (p.size() >= 4 && !node_number_of(&p[3], forced_node)) {
        forced_node = 0;
        print_lines({"Invalid forced node passed!", "Node must be from 1 to 255"});
        return exit_code::command_line;
    }
    return exit_code::orderly;
}

namespace {

// The text in lines of at most 78 columns, the first after lead, the others
// indented as far.
void print_wrapped(const std::string& lead, std::string_view text) {
    constexpr std::size_t width = 78;
    std::string line = lead;
    while (!text.empty()) {
        std::size_t word_end = text.find(' ');
        std::string_view word = text.substr(0, word_end);
        if (line.size() > lead.size() && line.size() + 1 + word.size() > width) {
            write_line(line);
            line = std::string(lead.size(), ' ');
        }
        if (line.size() > lead.size()) line += ' ';
        line += word;
        text = word_end == std::string_view::npos ? std::string_view() : text.substr(word_end + 1);
    }
    write_line(line);
}

// The usage text from its third line on: its first says that parameters are
// missing, which is not what --help asked.
void print_help() {
    for (std::size_t i = 2; i < usage_text.size(); ++i) write_line(usage_text[i]);
    write_line();
    for (std::string_view line : host_help_text) write_line(line);
    for (const auto& m : exit_code::meanings)
        print_wrapped("  " + std::to_string(m.code) + "  ", m.text);
    std::vector<std::string> kept;
    for (const auto& m : exit_code::meanings)
        if (m.needs_sysop) kept.push_back(std::to_string(m.code));
    std::string listed;
    for (std::size_t i = 0; i < kept.size(); ++i)
        listed += (i == 0 ? "" : i + 1 == kept.size() ? " and " : ", ") + kept[i];
    print_wrapped("", "The service unit does not start a link again after " + listed +
                          ": only the sysop can mend what they report.");
    write_line();
    write_line("The manual: man wirebar");
}

#if defined(__clang__)
constexpr const char* compiler = "clang " __clang_version__;
#else
constexpr const char* compiler = "GCC " __VERSION__;
#endif

void print_version() {
    write_line(program_name_and_version);
    write_line(std::string("wirebar ") + WIREBAR_VERSION + " (" + WIREBAR_BUILD + " build, " +
               compiler + ")");
}

// The host's own options come before the banner, as they are not modes of
// the program.  Anything else that looks like an option is a mistake, not
// a COM port.
bool host_option(const parameter_list& p, command_line_outcome& outcome) {
    if (p.empty() || p[0].size() < 2 || p[0][0] != '-') return false;
    const std::string& option = p[0];
    bool known = option == "--help" || option == "-h" || option == "--version";
    if (known && p.size() > 1) {
        std::fprintf(stderr, "wirebar: %s takes nothing after it; wirebar --help lists the forms\n",
                     option.c_str());
        outcome = {false, exit_code::command_line};
        return true;
    }
    if (option == "--check") {
        outcome = {false, run_check_mode(parameter_list(p.begin() + 1, p.end()))};
        return true;
    }
    if (option == "--help" || option == "-h") {
        print_help();
        outcome = {false, exit_code::orderly};
        return true;
    }
    if (option == "--version") {
        print_version();
        outcome = {false, exit_code::orderly};
        return true;
    }
    if (option[1] != '-') return false;  // -1 is a COM port
    std::fprintf(stderr, "wirebar: unknown option %s; wirebar --help lists the forms\n",
                 printable(option).c_str());
    outcome = {false, exit_code::command_line};
    return true;
}

}  // namespace

bool whole_number_of(std::string_view text, long& value) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return false;
    unsigned long magnitude = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (error != std::errc() || end != digits.data() + digits.size()) return false;
    constexpr unsigned long largest = static_cast<unsigned long>(LONG_MAX);
    if (magnitude > largest + (negative ? 1 : 0)) return false;
    value = negative ? static_cast<long>(0 - magnitude) : static_cast<long>(magnitude);
    return true;
}

bool file_exists(const std::string& name) {
    if (name.empty()) return false;
    int fd = -1;
    if (dos_open(name, fd) != 0) return false;
    return dos_close(fd) == 0;
}

command_line_outcome read_command_line(const parameter_list& p) {
    command_line_outcome outcome;
    if (host_option(p, outcome)) return outcome;
    print_banner();
    Text mode = p.empty() ? Text() : upper_case(Text(p[0]));
    if (mode == "/NODEKILL") return {false, run_release_mode(p)};
    if (mode == "/CONFIG") return {false, run_configuration_mode()};
    int status = link_parameters_check(p);
    if (status != exit_code::orderly) return {false, status};
    // The settings come before the node is claimed: a link never starts on
    // settings that are not what the sysop wrote.
    if (settings_file_in_use()) load_settings_file(false);
    return {true, exit_code::orderly};
}
