#include "config/settings_file.h"

#include <fcntl.h>
#include <ini.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>
#include <vector>

#include "config/write_configuration.h"
#include "console/console.h"
#include "console/line_output.h"
#include "console/terminal.h"
#include "platform/config_block.h"
#include "platform/cp437.h"
#include "platform/dos_file.h"
#include "platform/exit_codes.h"
#include "platform/replace_file.h"
#include "platform/run_time_error.h"
#include "platform/settings.h"
#include "platform/text.h"

// Holds the path after it was resolved against the settings file's folder, while `loaded` keeps
// the path as written. Empty when the file names no list.
std::string ignore_list_file;

namespace {

constexpr std::string_view section_name = "wirebar";
// A settings file is a few hundred bytes; anything this large is some other
// file named by mistake.
constexpr std::size_t largest_file = 64 * 1024;
constexpr std::size_t name_length = 30;

enum class key_kind { name, toggle, inverted_toggle, delay, marker, path, count };

// The option and marker are pointers to members, so one table row serves whichever image is at
// hand: the one being read, the shipped one or the current one. Name and path rows leave both
// null, and their cases must not use them.
struct setting_key {
    const char* name;
    key_kind kind;
    std::uint8_t configuration_block::*option;  // toggles and delays
    char configuration_image::*marker;          // the two markers
    std::uint8_t top;                           // a delay's highest value
    const char* comment;                        // its line in a new file
};

// In the order of a new file: the editor's items, then what only the file
// holds.
const setting_key keys[] = {
    {"bbs_name", key_kind::name, nullptr, nullptr, 0,
     "# Your BBS's name, given in the answer to (TAV:WHO); at most 30 characters."},
    {"ansi_stripping", key_kind::toggle, &configuration_block::ansi_stripping, nullptr, 0,
     "# on: ANSI escape sequences are stripped from the lines that arrive on the line."},
    {"tav_code_sending", key_kind::inverted_toggle, &configuration_block::strip_tav_codes,
     nullptr, 0, "# on: TAV colour codes go out on the line; off: they are stripped from it."},
    {"show_bbs_name", key_kind::toggle, &configuration_block::show_bbs_name, nullptr, 0,
     "# on: lines from the line are posted under the link's name, shown in front of them."},
    {"sending_delay", key_kind::delay, &configuration_block::sending_delay, nullptr, 15,
     "# Milliseconds to wait after each character sent on the line, 0 to 15 (0 suits TCP)."},
    {"checking_delay", key_kind::delay, &configuration_block::checking_delay, nullptr, 5,
     "# Seconds between two looks at the link's inbox, 0 to 5."},
    {"direct_text", key_kind::toggle, &configuration_block::direct_text, nullptr, 0,
     "# on: direct text that callers address to the link's node is sent on the line."},
    {"bbs_commands", key_kind::toggle, &configuration_block::bbs_commands, nullptr, 0,
     "# on: the linked system may ask (TAV:WHO) and (TAV:VER) and gets the answers."},
    {"give_time_slices", key_kind::toggle, &configuration_block::give_time_slices, nullptr, 0,
     "# on: the link gives its idle time back to the system while it waits."},
    {"opening_marker", key_kind::marker, nullptr, &configuration_image::opening_marker, 0,
     "# The character in front of every line the link composes for the line."},
    {"closing_marker", key_kind::marker, nullptr, &configuration_image::closing_marker, 0,
     "# The character after every composed line; a line arriving with it last is an echo."},
    {"ignore_list", key_kind::path, nullptr, nullptr, 0,
     "# Lines shown but never passed on, one a line; empty: DONTSHOW.TXT by the executable."},
    {"unread_limit", key_kind::count, nullptr, nullptr, 0,
     "# Most lines left unread at one node, 1 to 1000000; more to that node are dropped."},
};
// A key's place in the table is also its index in `line_of` and `value_text`, so these arrays are
// sized by this count.
constexpr std::size_t key_count = std::size(keys);

// The settings as one reading of a file gives them.
struct settings_values {
    configuration_image image = shipped_configuration;
    std::string ignore_list;  // as the file gives it
    std::uint32_t unread_limit = default_unread_limit;
};

constexpr std::uint32_t largest_unread_limit = 1000000;

// One reading of a settings text with libinih.
struct reading {
    // Borrowed from the caller, whose string must live until the parse is over.
    const std::string* text = nullptr;
    std::size_t at = 0;          // where the next line starts
    std::size_t line_start = 0;  // where the current line started
    unsigned line = 0;           // the current line's number
    std::array<unsigned, key_count> line_of{};  // 0: not given
    // Line numbers count from 1, so 0 says that no key was seen.
    unsigned last_key_line = 0;
    settings_values values;
    // An empty `what` means no problem; once it is filled, `next_line` hands out no more text and
    // the parse ends.
    settings_problem problem;
};

// What the last file read or written holds, for the next save.
struct loaded_file {
    // Decides how a save builds its text: false writes a complete new file, true edits the
    // remembered one.
    bool exists = false;
    std::string text;
    std::array<unsigned, key_count> line_of{};
    unsigned last_key_line = 0;
    // The values in the form this code writes, not the file's own words: a file's "yes" is kept as
    // "on". A save therefore sees a difference only when the setting itself changed.
    std::array<std::string, key_count> value_text;
    std::string ignore_list;  // as the file gives it
};
loaded_file loaded;

bool same_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (upper_case(a[i]) != upper_case(b[i])) return false;
    return true;
}

// On a miss the result is null and `index` is left at `key_count`, one past the arrays, so test
// the pointer before using the index.
const setting_key* key_named(std::string_view name, std::size_t& index) {
    for (index = 0; index < key_count; ++index)
        if (same_ignoring_case(keys[index].name, name)) return &keys[index];
    return nullptr;
}

std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

// A value in double quotes keeps the blanks at its ends.
std::string_view unquoted(std::string_view value) {
    // The length test keeps a lone quote from counting as both the opening and the closing one.
    // One pair is removed: ""a"" becomes "a" with its quotes.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        return value.substr(1, value.size() - 2);
    return value;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Quotes a value the format would otherwise change: blanks at its ends are
// stripped, a leading ';' starts a comment, quotes at both ends are removed.
std::string written_form(const std::string& value) {
    // An empty value needs no quotes, since an empty right-hand side reads back as empty.
    if (value.empty()) return value;
    if (is_blank(value.front()) || is_blank(value.back()) || value.front() == ';' ||
        value.front() == '"')
        return quoted(value);
    return value;
}

std::string on_off(bool on) { return on ? "on" : "off"; }

// The value of a key as a file writes it.
std::string value_text(const settings_values& v, const setting_key& k) {
    const configuration_block& block = v.image.block;
    switch (k.kind) {
    case key_kind::name: {
        std::size_t n = std::min<std::size_t>(block.bbs_name_length, name_length);
        return written_form(glyphs_utf8(std::string_view(block.bbs_name, n)));
    }
    case key_kind::toggle: return on_off(block.*k.option != 0);
    case key_kind::inverted_toggle: return on_off(block.*k.option == 0);
    case key_kind::delay: return std::to_string(block.*k.option);
    case key_kind::marker: return written_form(glyphs_utf8(std::string_view(&(v.image.*k.marker), 1)));
    case key_kind::path: return written_form(v.ignore_list);
    case key_kind::count: return std::to_string(v.unread_limit);
    }
    return {};
}

// Leaves `on` untouched when the word is in neither list, so the caller must look at the result
// first.
bool toggle_of(std::string_view s, bool& on) {
    for (const char* word : {"on", "yes", "true", "1"}) {
        if (same_ignoring_case(s, word)) {
            on = true;
            return true;
        }
    }
    for (const char* word : {"off", "no", "false", "0"}) {
        if (same_ignoring_case(s, word)) {
            on = false;
            return true;
        }
    }
    return false;
}

// Digits only, from low to top.
bool number_of(std::string_view s, std::uint32_t low, std::uint32_t top, std::uint32_t& value) {
    if (s.empty() || s.size() > 7) return false;
    std::uint32_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (n < low || n > top) return false;
    value = n;
    return true;
}

bool delay_of(std::string_view s, std::uint8_t top, std::uint8_t& value) {
    std::uint32_t n = 0;
    if (s.size() > 3 || !number_of(s, 0, top, n)) return false;
    value = static_cast<std::uint8_t>(n);
    return true;
}

// Stores a key's value; "" when it is good, else what is wrong with it.
std::string store(const setting_key& k, std::string_view raw, settings_values& v) {
    std::string_view value = unquoted(raw);
    configuration_block& block = v.image.block;
    std::string cp437;
    bool on = false;
    switch (k.kind) {
    case key_kind::name:
        if (!cp437_from_utf8(value, cp437))
            return quoted(value) + " holds a character that code page 437 has not (or is not UTF-8)";
        if (cp437.size() > name_length) return "longer than 30 characters";
        std::memset(block.bbs_name, 0, sizeof block.bbs_name);
        std::memcpy(block.bbs_name, cp437.data(), cp437.size());
        block.bbs_name_length = static_cast<std::uint8_t>(cp437.size());
        return {};
    case key_kind::toggle:
    case key_kind::inverted_toggle:
        if (!toggle_of(value, on)) return quoted(value) + " is neither on nor off";
        block.*k.option = (k.kind == key_kind::toggle) == on ? 1 : 0;
        return {};
    case key_kind::delay:
        if (!delay_of(value, k.top, block.*k.option))
            return quoted(value) + " is not a number from 0 to " + std::to_string(k.top);
        return {};
    case key_kind::marker:
        if (!cp437_from_utf8(value, cp437) || cp437.size() != 1 ||
            static_cast<unsigned char>(cp437[0]) <= ' ' || cp437[0] == 0x7F)
            return quoted(value) + " is not one visible character";
        v.image.*k.marker = cp437[0];
        return {};
    case key_kind::path:
        if (value.find('\0') != std::string_view::npos) return "the path holds a NUL byte";
        v.ignore_list = std::string(value);
        return {};
    case key_kind::count:
        if (!number_of(value, 1, largest_unread_limit, v.unread_limit))
            return quoted(value) + " is not a number from 1 to " +
                   std::to_string(largest_unread_limit);
        return {};
    }
    return {};
}

void note_problem(reading& r, std::string key, std::string what) {
    if (!r.problem.what.empty()) return;  // the first problem is the one told
    // The number is that of the line last handed to libinih, which is the one its callback is
    // working on.
    r.problem = {r.line, std::move(key), std::move(what)};
}

// libinih asks for the text line by line; the lines are counted here, so
// that every setting and every problem has its line number.
char* next_line(char* into, int room, void* stream) {
    auto& r = *static_cast<reading*>(stream);
    const std::string& text = *r.text;
    // Null tells libinih that the text has ended, which is also how a noted problem stops the
    // parse.
    if (r.at >= text.size() || !r.problem.what.empty()) return nullptr;
    std::size_t end = text.find('\n', r.at);
    // The line end belongs to its line, and a last line without one runs to the end of the text.
    // For "a=1\nb=2" the lines start at 0 and 4, and the second ends at 7.
    std::size_t next = end == std::string::npos ? text.size() : end + 1;
    ++r.line;
    r.line_start = r.at;
    std::size_t length = next - r.at;
    // One byte is needed for the NUL. With a room of 200 a line may have 199 bytes including its
    // newline, hence the 198 characters named in the message. Handing out a long line in pieces
    // would put the line count out of step.
    if (length + 1 > static_cast<std::size_t>(room)) {
        note_problem(r, "", "the line is longer than " + std::to_string(room - 2) + " characters");
        return nullptr;
    }
    std::memcpy(into, text.data() + r.at, length);
    into[length] = '\0';
    // libinih works on C strings and would silently drop whatever follows the NUL on this line.
    if (std::memchr(into, '\0', length) != nullptr) {
        note_problem(r, "", "the line holds a NUL byte: this is not a text file");
        return nullptr;
    }
    r.at = next;
    return into;
}

// Called by libinih for each key and value it finds. Returning 0 marks the line as an error there,
// but the problem noted here has the better words and is the one that gets told.
int on_setting(void* user, const char* section, const char* name, const char* value) {
    auto& r = *static_cast<reading*>(user);
    if (!r.problem.what.empty()) return 1;
    if (!same_ignoring_case(section, section_name)) {
        note_problem(r, name, *section == '\0'
                                  ? "stands before the [wirebar] section line"
                                  : "in an unknown section [" + std::string(section) +
                                        "]; the settings belong in [wirebar]");
        return 0;
    }
    std::size_t index = 0;
    const setting_key* k = key_named(name, index);
    if (k == nullptr) {
        note_problem(r, name, "unknown key");
        return 0;
    }
    if (unsigned first = r.line_of[index]) {
        bool continued = is_blank((*r.text)[r.line_start]);
        note_problem(r, k->name,
                     continued ? "this line starts with a blank, which makes it go on with the "
                                 "value of line " + std::to_string(first) +
                                     "; remove the blanks at its start"
                               : "given twice (first on line " + std::to_string(first) + ")");
        return 0;
    }
    r.line_of[index] = r.line;
    r.last_key_line = r.line;
    std::string what = store(*k, value, r.values);
    if (!what.empty()) {
        note_problem(r, k->name, what);
        return 0;
    }
    return 1;
}

// A section of another name with no key in it never reaches on_setting,
// yet is as wrong as one with keys.
settings_problem unknown_empty_section(const std::string& text) {
    unsigned line = 0;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        ++line;
        std::string_view l(text.data() + at, end - at);
        std::size_t first = l.find_first_not_of(" \t");
        std::size_t close = l.find(']');
        if (first != std::string_view::npos && l[first] == '[' && close != std::string_view::npos) {
            std::string name(l.substr(first + 1, close - first - 1));
            if (!same_ignoring_case(name.c_str(), section_name))
                return {line, "", "an unknown section [" + name +
                                      "]; the settings belong in [wirebar]"};
        }
        at = end + 1;
    }
    return {};
}

settings_problem read_settings(const std::string& text, reading& r) {
    r.text = &text;
    // The result is 0, the number of the first bad line, or negative for a failure of the parse as
    // a whole. The steps below each fill the problem only while it is empty, so the most exact
    // message wins.
    int result = ini_parse_stream(next_line, &r, on_setting, &r);
    if (r.problem.what.empty() && result > 0)
        r.problem = {static_cast<unsigned>(result), "",
                     "not a setting: expected key = value, a [section] line or a # comment"};
    if (r.problem.what.empty() && result < 0) r.problem = {0, "", "could not be parsed"};
    if (r.problem.what.empty()) r.problem = unknown_empty_section(text);
    return r.problem;
}

// Keeps the slash, so "/etc/w.ini" gives "/etc/" and can be joined directly. A bare file name
// gives "", which leaves relative paths to the current directory.
std::string folder_of(const std::string& path) {
    std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string resolved(const std::string& path, const std::string& folder) {
    // An empty path must stay empty; joined with the folder it would name the folder itself as the
    // list.
    if (path.empty() || path.front() == '/') return path;
    return folder + path;
}

// Needs the text and the reading that came from it together: the line numbers are valid for that
// text alone.
void remember(const std::string& text, const reading& r) {
    loaded.exists = true;
    loaded.text = text;
    loaded.line_of = r.line_of;
    loaded.last_key_line = r.last_key_line;
    loaded.ignore_list = r.values.ignore_list;
    for (std::size_t i = 0; i < key_count; ++i)
        loaded.value_text[i] = value_text(r.values, keys[i]);
}

void remember_new_file() {
    // Clears `exists` as well, so the next save writes every key with its comment.
    loaded = loaded_file{};
    settings_values shipped;
    for (std::size_t i = 0; i < key_count; ++i)
        loaded.value_text[i] = value_text(shipped, keys[i]);
}

// "FILE:LINE: KEY: what is wrong", printable: the file's words may be
// anything.
std::string problem_text(const std::string& path, const settings_problem& p) {
    std::string line = path;
    if (p.line != 0) line += ":" + std::to_string(p.line);
    if (!p.key.empty()) line += ": " + p.key;
    return printable(line + ": " + p.what);
}

[[noreturn]] void refuse(const std::string& path, const settings_problem& p) {
    std::fprintf(stderr, "wirebar: %s\n", problem_text(path, p).c_str());
    std::fflush(stderr);
    end_program(exit_code::settings);
}

// read_whole's answer for a FIFO, a device or a socket.
constexpr int not_regular_file = -1;

// Reads the whole file; 0, not_regular_file or the system's error.
int read_whole(const std::string& path, std::string& text) {
    // Not blocking: a FIFO would hold the start until someone wrote to it.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return errno;
    struct stat st {};
    // Asks the open descriptor, not the path, so the answer is about the very file that is read.
    // The code -1 cannot be mistaken for a system error, as those are positive.
    int error = ::fstat(fd, &st) != 0     ? errno
                : S_ISDIR(st.st_mode)     ? EISDIR
                : !S_ISREG(st.st_mode)    ? not_regular_file
                                          : 0;
    char chunk[4096];
    while (error == 0) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        // A read interrupted by a signal is not a failure and is simply tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = errno;
        if (n <= 0) break;
        text.append(chunk, static_cast<std::size_t>(n));
        // Setting the error ends the loop, so an endless or huge file costs at most one chunk
        // beyond the limit. Exactly 64 KiB still passes.
        if (text.size() > largest_file) error = EFBIG;
    }
    ::close(fd);
    return error;
}

// The file's lines with their line ends.
std::vector<std::string> lines_of(const std::string& text) {
    // Must split exactly as `next_line` does: element n - 1 is then line n of the reading, and the
    // elements joined give the text back unchanged.
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        std::size_t next = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(at, next - at));
        at = next;
    }
    return lines;
}

bool starts_section(const std::string& line) {
    std::size_t first = line.find_first_not_of(" \t");
    return first != std::string::npos && line[first] == '[';
}

std::string setting_line(const setting_key& k, const std::string& value, std::string_view end) {
    return std::string(k.name) + " = " + value + std::string(end);
}

// The loaded file with the settings that changed since: on their own lines
// when the file held them, else added at its end.
std::string updated_text(const settings_values& now) {
    // Works on the remembered text and does not read the file again, so changes made to it on disk
    // since then are not taken over.
    std::vector<std::string> lines = lines_of(loaded.text);
    std::string added;
    for (std::size_t i = 0; i < key_count; ++i) {
        std::string value = value_text(now, keys[i]);
        // An unchanged setting keeps its line byte for byte, with the user's spelling and spacing.
        if (value == loaded.value_text[i]) continue;
        if (unsigned line = loaded.line_of[i]) {
            std::string& old = lines[line - 1];
            // Keeps the line end the old line had, so a file with CR LF ends stays that way. The
            // view points at a literal and not into `old`, which is overwritten next.
            std::string_view end = old.ends_with("\r\n") ? "\r\n" : old.ends_with('\n') ? "\n" : "";
            // The whole line is replaced, so a comment behind the old value goes with it.
            old = setting_line(keys[i], value, end);
        } else {
            added += std::string(keys[i].comment) + "\n" + setting_line(keys[i], value, "\n");
        }
    }
    std::string text;
    for (const std::string& line : lines) text += line;
    if (added.empty()) return text;
    // Without this the first added comment would be glued to an unfinished last line and become
    // part of its value or comment.
    if (!text.empty() && text.back() != '\n') text += '\n';
    // What is added must land in [wirebar]: after the last setting, a
    // section line of any other name would take it.
    bool in_section = loaded.last_key_line != 0;
    for (std::size_t n = loaded.last_key_line; n < lines.size(); ++n)
        if (starts_section(lines[n])) in_section = false;
    if (!in_section) text += "[wirebar]\n";
    return text + added;
}

settings_values current_values() {
    settings_values v;
    v.image = configuration;
    v.ignore_list = loaded.ignore_list;
    v.unread_limit = unread_limit;
    return v;
}

}  // namespace

// A variable that is set but empty counts as in use, so that loading refuses it instead of quietly
// falling back to the executable's block.
bool settings_file_in_use() { return std::getenv(settings_variable) != nullptr; }

std::string settings_file_path() {
    const char* value = std::getenv(settings_variable);
    return value != nullptr ? value : "";
}

settings_problem parse_settings_text(const std::string& text, const std::string& folder) {
    reading r;
    settings_problem p = read_settings(text, r);
    if (!p.what.empty()) return p;
    configuration = r.values.image;
    ignore_list_file = resolved(r.values.ignore_list, folder);
    unread_limit = r.values.unread_limit;
    remember(text, r);
    return p;
}

namespace {

// Reads and parses the file into the configuration; the problem, and the
// configuration unchanged, when it cannot be used.  error: read_whole's.
settings_problem read_settings_file(const std::string& path, int& error) {
    std::string text;
    error = read_whole(path, text);
    if (error != 0)
        return {0, "", std::string("the settings file cannot be read: ") +
                           (error == EFBIG              ? "it is larger than 64 KiB"
                            : error == not_regular_file ? "it is not a regular file"
                                                        : std::strerror(error))};
    return parse_settings_text(text, folder_of(path));
}

}  // namespace

void load_settings_file(bool missing_is_new) {
    std::string path = settings_file_path();
    if (path.empty())
        refuse("WIREBAR_SETTINGS", {0, "", "set but empty; it must name the settings file"});
    int error = 0;
    settings_problem p = read_settings_file(path, error);
    if (error == ENOENT && missing_is_new) {
        configuration = shipped_configuration;
        ignore_list_file.clear();
        unread_limit = default_unread_limit;
        remember_new_file();
        return;
    }
    if (!p.what.empty()) refuse(path, p);
}

std::string reload_settings_file() {
    std::string path = settings_file_path();
    if (path.empty()) return "WIREBAR_SETTINGS: set but empty; it must name the settings file";
    int error = 0;
    settings_problem p = read_settings_file(path, error);
    return p.what.empty() ? "" : problem_text(path, p);
}

std::string new_settings_text() {
    std::string text = "# Wirebar's settings, read when WIREBAR_SETTINGS names this file.\n[wirebar]\n";
    // Uses the current values, not the shipped ones, so changes made in the editor are in the new
    // file.
    settings_values v = current_values();
    for (const setting_key& k : keys)
        text += std::string(k.comment) + "\n" + setting_line(k, value_text(v, k), "\n");
    return text;
}

void write_settings_file() {
    std::string path = settings_file_path();
    std::string writing = "Writing configuration to " + path;
    write_line(writing);
    print_after_screen_mode(writing);
    // Taken once, so the text written and the check that follows compare the same values.
    settings_values now = current_values();
    std::string text = loaded.exists ? updated_text(now) : new_settings_text();

    // Read back before anything is replaced: what the format cannot hold
    // (a ';' after a blank starts a comment) is refused, not saved changed.
    reading check;
    settings_problem p = read_settings(text, check);
    // Stops at the first problem. A name "Fish ;Chips" needs no quotes by `written_form`, reads
    // back as "Fish", and so differs here and is refused.
    for (std::size_t i = 0; p.what.empty() && i < key_count; ++i) {
        if (value_text(check.values, keys[i]) != value_text(now, keys[i]))
            p = {0, keys[i].name,
                 quoted(value_text(now, keys[i])) +
                     " cannot be kept in a settings file (a ';' after a blank starts a "
                     "comment there); nothing was saved"};
    }
    if (!p.what.empty()) {
        // The line number is left out because it would count lines of the text that was never
        // saved.
        std::string line = "wirebar: " + path + ": " + p.key + ": " + p.what;
        write_line(line);
        print_after_screen_mode(line);
        end_program(exit_code::settings);
    }

    // A settings file reached through a symbolic link is replaced where it
    // lies, and the link stays.
    char real[PATH_MAX];
    // Resolving fails when the file does not exist yet; the path is then used as given.
    std::string target = ::realpath(path.c_str(), real) != nullptr ? std::string(real) : path;
    struct stat st {};
    bool exists = ::stat(target.c_str(), &st) == 0;
    // The old file's status is passed along when there is one, null for a new file. A code other
    // than 0 is raised with the path the user gave, not the resolved target.
    if (std::uint16_t code = replace_file(target, text, exists ? &st : nullptr))
        raise_run_time_error_on(code, path);
    // Comes after the replacement, so `loaded` matches what is on disk. The check's reading
    // supplies the new line numbers, which the next save needs because added lines have moved
    // things.
    remember(text, check);
}

void save_configuration() {
    if (settings_file_in_use())
        write_settings_file();
    else
        write_configuration();
}
