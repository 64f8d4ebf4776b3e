/*
 * Builds and edits strings held in a fixed 255-byte buffer, cutting whatever does not fit instead
 * of growing. Each edit first limits its byte count, then moves bytes, then stores the new length,
 * so the length always fits its single byte. The free functions convert through std::string or
 * join pieces under the same limit.
 */
#include "platform/text.h"

#include <algorithm>
#include <cstring>

void Text::assign(std::string_view s) {
    std::size_t n = std::min(s.size(), max_length);
    // memmove, since s may be a view into these same bytes; the zero test keeps an empty view's
    // null pointer out of the call.
    if (n != 0) std::memmove(bytes_.data(), s.data(), n);
    length_ = static_cast<std::uint8_t>(n);
}

Text& Text::operator+=(std::string_view s) {
    std::size_t n = std::min(s.size(), max_length - length_);
    if (n != 0) std::memmove(bytes_.data() + length_, s.data(), n);
    length_ = static_cast<std::uint8_t>(length_ + n);
    return *this;
}

Text& Text::operator+=(char c) {
    if (length_ < max_length) bytes_[length_++] = c;
    return *this;
}

void Text::erase(std::size_t pos, std::size_t count) {
    if (pos >= length_) return;
    // Limiting count first keeps pos + count from overflowing when count is npos.
    count = std::min(count, length_ - pos);
    std::memmove(bytes_.data() + pos, bytes_.data() + pos + count, length_ - pos - count);
    length_ = static_cast<std::uint8_t>(length_ - count);
}

void Text::insert(std::size_t pos, std::string_view s) {
    // s may be a view into this text; take a copy before moving bytes.
    std::array<char, max_length> copy;
    std::size_t given = std::min(s.size(), max_length);
    std::memcpy(copy.data(), s.data(), given);
    s = std::string_view(copy.data(), given);
    pos = std::min<std::size_t>(pos, length_);
    // Bytes that would be pushed past 255 are lost, as when joining.
    std::size_t n = std::min(s.size(), max_length - pos);
    // With length 250, pos 100 and 10 new bytes, n is 10 and tail is min(150, 145), so 5 old bytes
    // fall off and the length becomes 255.
    std::size_t tail = std::min<std::size_t>(length_ - pos, max_length - pos - n);
    std::memmove(bytes_.data() + pos + n, bytes_.data() + pos, tail);
    std::memmove(bytes_.data() + pos, s.data(), n);
    length_ = static_cast<std::uint8_t>(pos + n + tail);
}

void Text::trim_trailing_spaces() {
    while (length_ > 0 && bytes_[length_ - 1] == ' ') --length_;
}

Text upper_case(const Text& t) {
    std::string s = t.str();
    for (char& c : s) c = upper_case(c);
    return Text(s);
}

Text decimal_text(long value) { return Text(std::to_string(value)); }

std::string count_of(unsigned long long n, std::string_view noun) {
    std::string s = std::to_string(n);
    s += ' ';
    s += noun;
    if (n != 1) s += 's';
    return s;
}

std::string printable(std::string s) {
    for (char& c : s)
        if (static_cast<unsigned char>(c) < ' ' || c == 0x7F) c = '?';
    return s;
}

Text ended_line(std::string_view body, std::string_view tail) {
    tail = tail.substr(0, Text::max_length - 1);
    // A 4-byte tail leaves 250 bytes for the body: 250 + 4 + 1 is 255.
    Text line(body.substr(0, Text::max_length - 1 - tail.size()));
    line += tail;
    line += '\r';
    return line;
}
