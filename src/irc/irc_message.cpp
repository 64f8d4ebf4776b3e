/*
 * Takes a protocol line apart with a cursor that the helpers move forward, and builds lines out of
 * words. The parser copies what it keeps into the message, so the line's own buffer may go
 * afterwards. Lookups answer with a shared empty string for a parameter that is not there, so
 * callers need not check the count first. Building cleans each word by itself before the closing
 * CR LF is added.
 */
#include "irc/irc_message.h"

namespace {

// Skips the run of spaces at pos; servers may send more than one.
void skip_spaces(std::string_view line, std::size_t& pos) {
    while (pos < line.size() && line[pos] == ' ') ++pos;
}

// The word at pos, up to the next space; pos moves past it.
std::string_view take_word(std::string_view line, std::size_t& pos) {
    std::size_t end = line.find(' ', pos);
    if (end == std::string_view::npos) end = line.size();
    std::string_view word = line.substr(pos, end - pos);
    pos = end;
    return word;
}

// Both sides of a comparison are folded, so "[Bob]" and "{bob}" come out equal.
char folded(char c) {
    if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
    switch (c) {
    case '[': return '{';
    case ']': return '}';
    case '\\': return '|';
    case '~': return '^';
    default: return c;
    }
}

// The digits flag can stay true only for a word of three characters: "001" passes, while "12" and
// "A1B" reach the second loop and fail there.
bool is_command(std::string_view word) {
    if (word.empty()) return false;
    bool digits = word.size() == 3;
    for (char c : word) {
        bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        bool digit = c >= '0' && c <= '9';
        if (!letter && !digit) return false;
        if (!digit) digits = false;
    }
    // Either all letters or a three-digit numeric reply.
    if (digits) return true;
    for (char c : word)
        if (c >= '0' && c <= '9') return false;
    return true;
}

void append_clean(std::string& out, std::string_view word) {
    for (char c : word)
        if (c != '\r' && c != '\n' && c != '\0') out += c;
}

}  // namespace

bool parse_irc_message(std::string_view line, irc_message& message) {
    // A message used before starts empty again, so no old parameters survive. After a false return
    // it may still hold a prefix.
    message = irc_message{};
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t pos = 0;
    skip_spaces(line, pos);
    if (pos < line.size() && line[pos] == '@') take_word(line, pos);
    skip_spaces(line, pos);
    if (pos < line.size() && line[pos] == ':') {
        ++pos;
        message.prefix = take_word(line, pos);
        skip_spaces(line, pos);
    }
    std::string_view command = take_word(line, pos);
    if (!is_command(command)) return false;
    for (char c : command)
        message.command += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    for (;;) {
        skip_spaces(line, pos);
        if (pos >= line.size()) break;
        // With 14 parameters held, the next one takes the rest of the line even without a colon.
        if (line[pos] == ':' || message.params.size() + 1 == irc_max_params) {
            if (line[pos] == ':') ++pos;
            message.params.emplace_back(line.substr(pos));
            break;
        }
        message.params.emplace_back(take_word(line, pos));
    }
    return true;
}

std::string_view irc_nick_of(std::string_view prefix) {
    std::size_t bang = prefix.find('!');
    if (bang != std::string_view::npos) return prefix.substr(0, bang);
    std::size_t at = prefix.find('@');
    return at == std::string_view::npos ? prefix : prefix.substr(0, at);
}

const std::string& irc_param(const irc_message& message, std::size_t i) {
    // Static, because the function returns a reference that must outlive the call.
    static const std::string none;
    return i < message.params.size() ? message.params[i] : none;
}

const std::string& irc_last_param(const irc_message& message) {
    return message.params.empty() ? irc_param(message, 0) : message.params.back();
}

bool irc_names_equal(std::string_view a, std::string_view b) {
    // Folding maps one byte to one byte, so names of different lengths cannot match.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (folded(a[i]) != folded(b[i])) return false;
    return true;
}

std::string irc_line(std::initializer_list<std::string_view> words, bool trailing) {
    std::string out;
    irc_append_line(out, words, trailing);
    return out;
}

void irc_append_line(std::string& out, std::initializer_list<std::string_view> words, bool trailing) {
    std::size_t i = 0;
    for (std::string_view word : words) {
        if (i > 0) out += ' ';
        if (trailing && i + 1 == words.size()) out += ':';
        append_clean(out, word);
        ++i;
    }
    out += "\r\n";
}

std::size_t irc_line_room(std::initializer_list<std::string_view> words) {
    // Each word counts a space, one more than the line has: PING and x give 10, while the finished
    // line is 9 bytes.
    std::size_t room = 3;  // ':' and CR LF
    for (std::string_view word : words) room += word.size() + 1;
    return room;
}
