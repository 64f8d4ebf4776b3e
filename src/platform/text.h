// Text: the program's string of at most 255 single-byte characters.
//
// Every text Wirebar handles (names, lines from the line, rendered messages,
// record fields) is a run of CP437 bytes of at most 255 characters.  Joining
// keeps the first 255 characters and drops the rest; several behaviours of the
// link depend on that limit (a long rendered line loses its closing marker,
// an incoming line stops growing at 255).  Keeping the limit inside this one
// type means no call site can forget it.  The bytes live inline, so a Text
// never allocates.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class Text {
public:
    static constexpr std::size_t max_length = 255;
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    Text() = default;
    // Keeps the first 255 bytes of s.
    Text(std::string_view s) { assign(s); }  // NOLINT: implicit on purpose
    Text(const char* s) : Text(std::string_view(s)) {}  // NOLINT

    std::size_t length() const { return length_; }
    std::size_t size() const { return length_; }
    bool empty() const { return length_ == 0; }
    bool full() const { return length_ == max_length; }
    const char* data() const { return bytes_.data(); }
    std::string_view view() const { return {bytes_.data(), length_}; }
    std::string str() const { return std::string(view()); }

    // Byte i, counted from 0; i must be below length().
    unsigned char operator[](std::size_t i) const {
        return static_cast<unsigned char>(bytes_[i]);
    }
    unsigned char back() const { return (*this)[length_ - 1]; }

    // Replaces the content with the first 255 bytes of s.
    void assign(std::string_view s);
    void clear() { length_ = 0; }

    // Joins s (or c) at the end; what passes 255 characters is dropped.
    Text& operator+=(std::string_view s);
    Text& operator+=(const Text& t) { return *this += t.view(); }
    Text& operator+=(const char* s) { return *this += std::string_view(s); }
    Text& operator+=(char c);

    // Removes count bytes from pos (fewer when the text ends sooner).
    void erase(std::size_t pos, std::size_t count = npos);
    // Inserts s at pos; the result keeps its first 255 bytes.
    void insert(std::size_t pos, std::string_view s);
    // Cuts the text to its first n bytes (no change when it is shorter).
    void truncate(std::size_t n) {
        if (n < length_) length_ = static_cast<std::uint8_t>(n);
    }
    // Removes trailing blanks (character 32 only).
    void trim_trailing_spaces();

    std::size_t find(std::string_view s, std::size_t from = 0) const {
        return view().find(s, from);
    }
    std::size_t find(char c, std::size_t from = 0) const { return view().find(c, from); }
    bool contains(std::string_view s) const { return find(s) != npos; }

    friend bool operator==(const Text& a, const Text& b) { return a.view() == b.view(); }
    friend bool operator==(const Text& a, std::string_view b) { return a.view() == b; }
    friend bool operator==(const Text& a, const char* b) { return a.view() == b; }

private:
    std::uint8_t length_ = 0;
    std::array<char, max_length> bytes_{};
};

// Joins two texts, keeping the first 255 bytes.
inline Text operator+(Text a, std::string_view b) { return a += b; }
inline Text operator+(Text a, const Text& b) { return a += b.view(); }
inline Text operator+(Text a, const char* b) { return a += std::string_view(b); }
inline Text operator+(Text a, char c) { return a += c; }

// The letters a to z made A to Z; every other byte unchanged.
Text upper_case(const Text& t);
inline char upper_case(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
// The number in decimal, without leading zeros or blanks.
Text decimal_text(long value);

// s with every control byte (below 20h, and DEL, 7Fh) replaced by '?'.  For
// texts from outside (a value from the environment, a peer's address, an
// error text) that are shown or logged, where a control byte would act on
// the terminal instead of being read.
std::string printable(std::string s);

// A count with its noun, plural unless it is one: "1 byte", "12 bytes".
std::string count_of(unsigned long long n, std::string_view noun);

// A line as it goes on the wire: body, tail and a carriage return, with the
// body cut so that the tail and the carriage return always fit in 255
// characters.  A line that lost its end to the limit would run into the next
// one at the remote.
Text ended_line(std::string_view body, std::string_view tail = {});
