// The line's UTF-8 form of CP437 text, both ways.
#include "platform/charset.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Converts between CP437 and UTF-8 and compares whole strings. The decoder object carries an
// unfinished character from one utf8_to_cp437 call to the next, and output is appended, so a text
// may arrive in pieces; finish_utf8 comes last and turns a character still incomplete into a
// question mark. Encoding needs no such state, as one CP437 byte is one whole character.
std::string decoded(std::string_view utf8) {
    utf8_decoder d;
    std::string out;
    utf8_to_cp437(d, utf8, out);
    finish_utf8(d, out);
    return out;
}

std::string encoded(std::string_view cp437) {
    std::string out;
    cp437_to_utf8(cp437, out);
    return out;
}

struct both_ways {
    const char* what;
    std::string cp437;
    std::string utf8;
};

// Text that CP437 holds goes out as its UTF-8 glyphs and comes back unchanged.
TEST(Charset, TextCp437HoldsGoesBothWays) {
    const both_ways cases[] = {
        {"ASCII", "Hello, world!", "Hello, world!"},
        {"accents", "Zo\x89: na\x8bve caf\x82", "Zo\u00eb: na\u00efve caf\u00e9"},
        {"capitals", "\x80\x8e\x8f\x90\x99\x9a\xa5", "\u00c7\u00c4\u00c5\u00c9\u00d6\u00dc\u00d1"},
        {"single box", "\xda\xc4\xbf\xb3\xc0\xd9", "\u250c\u2500\u2510\u2502\u2514\u2518"},
        {"double box", "\xc9\xcd\xbb\xba\xc8\xbc\xce", "\u2554\u2550\u2557\u2551\u255a\u255d\u256c"},
        {"shades and blocks", "\xb0\xb1\xb2\xdb\xdc\xdf", "\u2591\u2592\u2593\u2588\u2584\u2580"},
        {"Greek and maths", "\xe0\xe1\xe3\xf1\xf8\xfb", "\u03b1\u00df\u03c0\u00b1\u00b0\u221a"},
        {"no-break space", "a\xff" "b", "a\u00a0b"},
        {"controls stay controls", std::string("\x1b[1;33mhi\r\n\x01\x07\0", 13),
         std::string("\x1b[1;33mhi\r\n\x01\x07\0", 13)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encoded(c.cp437), c.utf8) << c.what;
        EXPECT_EQ(decoded(c.utf8), c.cp437) << c.what;
    }
}

TEST(Charset, EveryHighByteComesBackAsItself) {
    // The round trip also shows that no two high bytes share a UTF-8 form, for one of them would
    // then come back as the other.
    for (int b = 0x80; b < 0x100; ++b) {
        std::string one(1, static_cast<char>(b));
        EXPECT_EQ(decoded(encoded(one)), one) << "byte " << b;
    }
}

// Used where the way back is not checked, because the result no longer tells which character it
// came from.
struct one_way {
    const char* what;
    std::string utf8;
    std::string cp437;
};

TEST(Charset, WhatCp437LacksBecomesAnAsciiFormOrAQuestionMark) {
    // Lengths may change: the euro sign becomes three letters, a zero-width mark none. The left
    // arrow is the picture of byte 0x1B, so mapping it by picture would put an ESC into the text.
    const one_way cases[] = {
        {"Latin-1 without a CP437 form", "\u00c0\u00c3\u00d5\u00f8\u00fd", "AAOoy"},
        {"Latin Extended-A", "\u0141\u00f3d\u017a, \u0160koda, \u0150r\u0151", "L\xa2" "dz, Skoda, Oro"},
        {"typographic quotes and dashes", "\u201cyes\u201d \u2018no\u2019 \u2013 \u2014",
         "\"yes\" 'no' - -"},
        {"ellipsis and euro", "wait\u2026 5\u20ac", "wait... 5EUR"},
        {"signs", "\u00a9\u00ae\u2122", "(c)(R)TM"},
        {"zero-width and byte-order marks vanish", "\ufeffa\u200bb", "ab"},
        {"CJK", "\u65e5\u672c", "??"},
        {"emoji (four bytes)", "hi \U0001F600!", "hi ?!"},
        // The pictures CP437 draws for control codes do not become controls.
        {"control pictures", "\u263a\u2190\u2302", "?<?"},
    };
    for (const auto& c : cases) EXPECT_EQ(decoded(c.utf8), c.cp437) << c.what;
}

TEST(Charset, InvalidUtf8NeverPassesRaw) {
    // The number of question marks follows how far a sequence was still possible. E0 cannot be
    // followed by 80, so E0 80 AF gives three; F0 9F 98 is a good beginning, so it gives one when
    // C3 interrupts it, and C3 A9 still decodes to 0x82.
    const one_way cases[] = {
        {"stray continuation byte", "a\x80" "b", "a?b"},
        {"bare CP437 byte", "caf\x82", "caf?"},
        {"lead byte then ASCII", "\xc3" "a", "?a"},
        {"two-byte overlong of '/'", "\xc0\xaf", "??"},
        {"three-byte overlong", "\xe0\x80\xaf", "???"},
        {"surrogate", "\xed\xa0\x80", "???"},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", "????"},
        {"never a lead byte", "\xf5\xff\xfe", "???"},
        {"four-byte cut short by a new lead", "\xf0\x9f\x98\xc3\xa9", "?\x82"},
        {"cut at the end", "ok\xe2\x94", "ok?"},
    };
    for (const auto& c : cases) {
        std::string got = decoded(c.utf8);
        EXPECT_EQ(got, c.cp437) << c.what;
    }
}

TEST(Charset, ACharacterSplitBetweenReceivesIsWhole) {
    const std::string line = "Zo\u00eb \u2554\u2550\u2557 \U0001F600";
    // Both ends are included, so one piece may be empty. Wherever the four bytes of the emoji are
    // cut, they must give a single question mark.
    for (std::size_t cut = 0; cut <= line.size(); ++cut) {
        utf8_decoder d;
        std::string out;
        utf8_to_cp437(d, line.substr(0, cut), out);
        utf8_to_cp437(d, line.substr(cut), out);
        finish_utf8(d, out);
        EXPECT_EQ(out, "Zo\x89 \xc9\xcd\xbb ?") << "cut at " << cut;
    }
}

}  // namespace
