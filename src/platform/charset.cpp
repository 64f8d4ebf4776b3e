/*
 * Converts between UTF-8 and CP437. Incoming bytes run through a state machine held in
 * utf8_decoder: a lead byte sets the first bits, the count of bytes to come and the range of the
 * second byte, and each continuation byte adds six bits. A finished code is looked up as ASCII,
 * then as a CP437 glyph, then among the replacements. One decoder must stay with one stream, and
 * finish_utf8 closes it; the other direction keeps no state.
 */
#include "platform/charset.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "platform/cp437.h"

namespace {

// Latin Extended-A (U+0100 to U+017F): each letter without its mark.
constexpr std::string_view latin_extended_a =
    "AaAaAaCcCcCcCcDd" "DdEeEeEeEeEeGgGg" "GgGgHhHhIiIiIiIi" "IiIiJjKkkLlLlLlL"
    "lLlNnNnNnnNnOoOo" "OoOoRrRrRrSsSsSs" "SsTtTtTtUuUuUuUu" "UuUuWwYyYZzZzZzs";

// The replacement may be longer than one character (U+2026 gives three) or empty, in which case
// the character vanishes, as U+200B does.
struct ascii_form {
    char32_t code;
    std::string_view ascii;
};

// Close ASCII forms of characters CP437 lacks, sorted by code.
constexpr ascii_form ascii_forms[] = {
    {0x00A4, "?"},   {0x00A6, "|"},   {0x00A8, "\""},  {0x00A9, "(c)"}, {0x00AD, "-"},
    {0x00AE, "(R)"}, {0x00AF, "-"},   {0x00B3, "3"},   {0x00B4, "'"},   {0x00B8, ","},
    {0x00B9, "1"},   {0x00BE, "3/4"}, {0x00C0, "A"},   {0x00C1, "A"},   {0x00C2, "A"},
    {0x00C3, "A"},   {0x00C8, "E"},   {0x00CA, "E"},   {0x00CB, "E"},   {0x00CC, "I"},
    {0x00CD, "I"},   {0x00CE, "I"},   {0x00CF, "I"},   {0x00D0, "D"},   {0x00D2, "O"},
    {0x00D3, "O"},   {0x00D4, "O"},   {0x00D5, "O"},   {0x00D7, "x"},   {0x00D8, "O"},
    {0x00D9, "U"},   {0x00DA, "U"},   {0x00DB, "U"},   {0x00DD, "Y"},   {0x00DE, "Th"},
    {0x00E3, "a"},   {0x00F0, "d"},   {0x00F5, "o"},   {0x00F8, "o"},   {0x00FD, "y"},
    {0x00FE, "th"},  {0x2000, " "},   {0x2001, " "},   {0x2002, " "},   {0x2003, " "},
    {0x2004, " "},   {0x2005, " "},   {0x2006, " "},   {0x2007, " "},   {0x2008, " "},
    {0x2009, " "},   {0x200A, " "},   {0x200B, ""},    {0x2010, "-"},   {0x2011, "-"},
    {0x2012, "-"},   {0x2013, "-"},   {0x2014, "-"},   {0x2015, "-"},   {0x2018, "'"},
    {0x2019, "'"},   {0x201A, ","},   {0x201B, "'"},   {0x201C, "\""},  {0x201D, "\""},
    {0x201E, "\""},  {0x201F, "\""},  {0x2020, "+"},   {0x2022, "*"},   {0x2026, "..."},
    {0x2032, "'"},   {0x2033, "\""},  {0x2039, "<"},   {0x203A, ">"},   {0x2044, "/"},
    {0x20AC, "EUR"}, {0x2122, "TM"},  {0x2190, "<"},   {0x2191, "^"},   {0x2192, ">"},
    {0x2193, "v"},   {0x2212, "-"},   {0x2215, "/"},   {0xFEFF, ""},
};

// The CP437 byte (80h-FFh) of each glyph, sorted by glyph, made once.
using glyph_byte = std::pair<char32_t, unsigned char>;
// Pairs compare by glyph first, so sorting them turns the byte-ordered table into one that can be
// searched by glyph.
const std::array<glyph_byte, 128>& high_glyphs() {
    static const std::array<glyph_byte, 128> table = [] {
        std::array<glyph_byte, 128> t{};
        for (int c = 0x80; c < 0x100; ++c)
            t[c - 0x80] = {cp437_glyphs[c], static_cast<unsigned char>(c)};
        std::sort(t.begin(), t.end());
        return t;
    }();
    return table;
}

void append_character(char32_t u, std::string& out) {
    if (u < 0x80) {
        out += static_cast<char>(u);
        return;
    }
    const auto& glyphs = high_glyphs();
    // Byte 0 is below every stored byte (80h and up), so the search stops at the pair for u itself
    // and not after it.
    auto g = std::lower_bound(glyphs.begin(), glyphs.end(), glyph_byte{u, 0});
    if (g != glyphs.end() && g->first == u) {
        out += static_cast<char>(g->second);
        return;
    }
    // The string holds 128 letters, one per code: U+0141 is index 65, "L". Letters that CP437 has
    // were already taken by the glyph search.
    if (u >= 0x100 && u < 0x180) {
        out += latin_extended_a[u - 0x100];
        return;
    }
    auto f = std::lower_bound(std::begin(ascii_forms), std::end(ascii_forms), u,
                              [](const ascii_form& a, char32_t code) { return a.code < code; });
    if (f != std::end(ascii_forms) && f->code == u)
        out += f->ascii;
    else
        out += '?';
}

// Starts a character at lead byte b; false when b cannot start one.  The
// bounds on the second byte keep out overlong forms, surrogates and codes
// beyond U+10FFFF.
bool start_character(utf8_decoder& d, unsigned char b) {
    d.low = 0x80;
    d.high = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        d.code = b & 0x1F;
        d.missing = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
        d.code = b & 0x0F;
        d.missing = 2;
        // E0 A0 80 is U+0800, the first code that needs three bytes; a second byte below A0h would
        // fit in two.
        if (b == 0xE0) d.low = 0xA0;
        // ED A0 80 would be U+D800, the first surrogate.
        if (b == 0xED) d.high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        d.code = b & 0x07;
        d.missing = 3;
        if (b == 0xF0) d.low = 0x90;
        if (b == 0xF4) d.high = 0x8F;
    } else {
        return false;
    }
    return true;
}

}  // namespace

void utf8_to_cp437(utf8_decoder& d, std::string_view bytes, std::string& out) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        auto b = static_cast<unsigned char>(bytes[i]);
        if (d.missing > 0) {
            if (b >= d.low && b <= d.high) {
                // For E2 82 AC the code goes from 2 to 82h to 20ACh, which is then written as
                // "EUR".
                d.code = (d.code << 6) | (b & 0x3F);
                // The narrowed range applies to the second byte only; later ones may be anything
                // from 80h to BFh.
                d.low = 0x80;
                d.high = 0xBF;
                if (--d.missing == 0) append_character(d.code, out);
                continue;
            }
            // The character was cut short: it counts as one bad character,
            // and this byte starts afresh.
            out += '?';
            // With the count cleared, the byte is handled below as a first byte: E2 82 41 gives
            // "?A", while ED A0 80 gives three "?", since neither A0h nor 80h can start a
            // character.
            d.missing = 0;
        }
        if (b < 0x80)
            out += static_cast<char>(b);
        else if (!start_character(d, b))
            out += '?';
    }
}

void finish_utf8(utf8_decoder& d, std::string& out) {
    if (d.missing > 0) out += '?';
    d = utf8_decoder{};
}

void cp437_to_utf8(std::string_view cp437, std::string& out) {
    for (char c : cp437) {
        // Plain char may be signed, and 80h to FFh would then compare as negative and pass for
        // ASCII.
        auto b = static_cast<unsigned char>(c);
        if (b < 0x80)
            out += c;
        else
            append_glyph_utf8(out, b);
    }
}
