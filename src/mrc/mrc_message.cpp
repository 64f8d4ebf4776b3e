#include "mrc/mrc_message.h"

#include <array>

namespace {

bool is_code_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool in_range(char c, unsigned char low, unsigned char high) {
    unsigned char u = static_cast<unsigned char>(c);
    return u >= low && u <= high;
}

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

void append_field(std::string& out, std::string_view field, unsigned char low) {
    for (char c : field)
        if (in_range(c, low, 125)) out += c;
    out += '~';
}

// How CP437's upper half is spelled in ASCII; "" drops the character.
const std::array<const char*, 128> upper_half = {
    // 80h-8Fh: C u e a a a a c e e e i i i A A
    "C", "u", "e", "a", "a", "a", "a", "c", "e", "e", "e", "i", "i", "i", "A", "A",
    // 90h-9Fh: E ae AE o o o u u y O U cent pound yen peseta florin
    "E", "ae", "AE", "o", "o", "o", "u", "u", "y", "O", "U", "c", "L", "Y", "Pt", "f",
    // A0h-AFh: a i o u n N ordinals, inverted ?, not signs, halves, inverted !, guillemets
    "a", "i", "o", "u", "n", "N", "a", "o", "?", "-", "-", "1/2", "1/4", "!", "<<", ">>",
    // B0h-BFh: shades, then the box lines
    "#", "#", "#", "|", "+", "+", "+", "+", "+", "+", "|", "+", "+", "+", "+", "+",
    // C0h-CFh
    "+", "+", "+", "+", "-", "+", "+", "+", "+", "+", "+", "+", "+", "-", "+", "+",
    // D0h-DFh: the last box lines, then blocks
    "+", "+", "+", "+", "+", "+", "+", "+", "+", "+", "+", "#", "#", "#", "#", "#",
    // E0h-EFh: Greek letters and a few signs
    "a", "ss", "G", "pi", "S", "s", "u", "t", "F", "Th", "O", "d", "oo", "f", "e", "n",
    // F0h-FFh: = +/- >= <= integral halves / = degree dots root n 2 square, no-break space
    "=", "+/-", ">=", "<=", "", "", "/", "=", "o", ".", ".", "v", "n", "2", "*", " ",
};

}  // namespace

bool parse_mrc_packet(std::string_view line, mrc_packet& p) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string* fields[] = {&p.from_user, &p.from_site, &p.from_room, &p.to_user,
                             &p.to_site,   &p.to_room,   &p.body};
    std::size_t at = 0;
    for (std::size_t i = 0; i < 7; ++i) {
        std::size_t end = line.find('~', at);
        if (end == std::string_view::npos) {
            // The seventh field may end the line without its '~'.
            if (i < 6) return false;
            end = line.size();
        }
        fields[i]->assign(line.substr(at, end - at));
        at = end + 1;
    }
    return true;
}

std::string mrc_line(const mrc_packet& p) {
    std::string out;
    out.reserve(p.from_user.size() + p.from_site.size() + p.from_room.size() + p.to_user.size() +
                p.to_site.size() + p.to_room.size() + p.body.size() + 8);
    for (const std::string* name : {&p.from_user, &p.from_site, &p.from_room, &p.to_user, &p.to_site, &p.to_room})
        append_field(out, *name, 33);
    append_field(out, p.body, 32);
    out += '\n';
    return out;
}

bool mrc_pipe_code_at(std::string_view t, std::size_t at) {
    return at + 2 < t.size() && t[at] == '|' && is_code_char(t[at + 1]) && is_code_char(t[at + 2]);
}

namespace {

// Appends c to out; when that completes a pipe colour code (one left by
// removing another, "||0707"), the code goes.
void append_outside_codes(std::string& out, char c) {
    out += c;
    if (out.size() >= 3 && mrc_pipe_code_at(out, out.size() - 3)) out.resize(out.size() - 3);
}

}  // namespace

std::string mrc_name_from(std::string_view text) {
    std::string name;
    for (std::size_t i = 0; i < text.size() && name.size() < mrc_longest_name;) {
        if (mrc_pipe_code_at(text, i)) {
            i += 3;
            continue;
        }
        char c = text[i++];
        if (c == ' ' || c == '\t') append_outside_codes(name, '_');
        else if (in_range(c, 33, 125)) append_outside_codes(name, c);
    }
    return name;
}

std::string mrc_room_from(std::string_view text) {
    while (!text.empty() && (text.front() == '#' || text.front() == ' ')) text.remove_prefix(1);
    return mrc_name_from(text);
}

bool mrc_names_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
    return true;
}

std::string mrc_plain_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (mrc_pipe_code_at(text, i)) {
            i += 3;
            continue;
        }
        char c = text[i++];
        if (in_range(c, 32, 125)) append_outside_codes(out, c);
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::string mrc_body_from_cp437(std::string_view cp437) {
    std::string out;
    out.reserve(cp437.size());
    for (std::size_t i = 0; i < cp437.size(); ++i) {
        // A teleconference colour code, "^^" and two characters, means
        // nothing to the room.
        if (cp437.compare(i, 2, "^^") == 0) {
            i += 3;
            continue;
        }
        char c = cp437[i];
        unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0x80) out += upper_half[u - 0x80];
        else if (u == '~') out += '-';
        else if (u == '\t') out += ' ';
        else if (u >= 32 && u <= 125) out += c;
    }
    return out;
}

std::size_t mrc_cut_point(std::string_view text, std::size_t limit) {
    if (limit == 0) limit = 1;
    if (text.size() <= limit) return text.size();
    std::size_t cut = limit;
    // A cut one or two characters into a colour code moves to its start.
    for (std::size_t back = 1; back <= 2 && back <= cut; ++back)
        if (mrc_pipe_code_at(text, cut - back)) {
            if (cut - back > 0) cut -= back;
            break;
        }
    std::size_t blank = text.rfind(' ', cut - 1);
    if (blank != std::string_view::npos && blank + 1 > cut / 2) return blank + 1;
    return cut;
}
