#include "app/command_line.h"

#include <charconv>
#include <climits>

#include "app/settings.h"
#include "config/config_editor.h"
#include "console/console.h"
#include "platform/dos_file.h"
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
void run_release_mode(const parameter_list& p) {
    std::uint8_t node = 0;
    if (!node_number_of(parameter(p, 2), node)) {
        print_lines({"Invalid node passed!", "Node must be from 1 to 255"});
        return;
    }
    const std::string* path = parameter(p, 3);
    if (path == nullptr || path->empty()) {
        print_lines({"Work path missing!", "Usage: WIREBAR /NODEKILL <node> <work path>"});
        return;
    }
    if (!work_path_fits(*path)) return;
    work_path = Text(*path);  // as typed: no slash is appended
    write_text(std::string_view("Killing node #"));
    write_number(node);
    write_line();
    release_node(node);
}

bool index_file_found(const char* name) {
    if (file_exists(work_file(name))) return true;
    write_text(std::string_view("Error: The "));
    write_text(std::string_view(name));
    write_text(std::string_view(" file was not found in the "));
    write_text(upper_case(work_path));
    write_line(" directory!");
    print_lines({"Make sure TAV uses the same work path and has been previously run or is",
                 "currently running."});
    return false;
}

// The link mode's checks, in their order; each failure prints its message.
bool link_parameters_valid(const parameter_list& p) {
    if (p.size() < 3) {
        for (std::string_view line : usage_text) write_line(line);
        return false;
    }
    long port = 0;
    if (!whole_number_of(p[0], port)) {
        write_line("Invalid COM port passed!");
        return false;
    }
    com_port = static_cast<std::uint8_t>(port & 0xFF);
    link_name = Text(std::string_view(p[1]).substr(0, link_name_length));
    std::string path = p[2];
    if (path.empty() || path.back() != '/') path += '/';
    if (!work_path_fits(path)) return false;
    work_path = Text(path);
    if (!index_file_found(node_records_name) || !index_file_found(in_use_table_name))
        return false;
    if (p.size() >= 4 && !node_number_of(&p[3], forced_node)) {
        forced_node = 0;
        print_lines({"Invalid forced node passed!", "Node must be from 1 to 255"});
        return false;
    }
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
    print_banner();
    Text mode = p.empty() ? Text() : upper_case(Text(p[0]));
    if (mode == "/NODEKILL") {
        run_release_mode(p);
        return command_line_outcome::done;
    }
    if (mode == "/CONFIG") {
        run_configuration_editor();
        return command_line_outcome::done;
    }
    return link_parameters_valid(p) ? command_line_outcome::link : command_line_outcome::done;
}
