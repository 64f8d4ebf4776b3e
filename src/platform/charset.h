// The line's character set: CP437 bytes converted to and from UTF-8.
//
// The teleconference always speaks CP437.  A line set to charset=utf-8
// carries UTF-8 instead: what arrives is decoded to CP437 before the link
// sees a byte of it, and what is sent is encoded from CP437 just before it
// leaves.  Both directions keep ASCII (00h-7Fh, controls included) as it is,
// so line ends, escape sequences and the telnet protocol are untouched;
// 80h-FFh are the glyphs of the shared CP437 table (accents, box and shade
// characters).  A character CP437 lacks becomes a close ASCII form where one
// exists ("Ã" is "A", "\u201C" is '"', "\u2026" is "...") and "?" otherwise; a
// byte that is not part of well-formed UTF-8 (a stray continuation byte, an
// overlong form, a surrogate, a sequence cut short) becomes "?", so no such
// byte ever passes raw.  Pictures that CP437 shows for control codes (U+263A
// and the like) are not turned into control bytes: they become "?" or an
// ASCII form.
//
// The decoder is push-style: bytes may arrive split anywhere, a character
// split between two receives is completed by the second.
#pragma once

#include <string>
#include <string_view>

struct utf8_decoder {
    char32_t code = 0;         // the bits gathered so far
    int missing = 0;           // continuation bytes still to come
    unsigned char low = 0x80;  // the range the next continuation byte must be in
    unsigned char high = 0xBF;
};

// Decodes bytes (UTF-8, possibly split anywhere) and appends their CP437 form
// to out.  A character left incomplete at the end stays in decoder.
void utf8_to_cp437(utf8_decoder& decoder, std::string_view bytes, std::string& out);
// Ends the input: a character left incomplete is appended as "?", and the
// decoder starts afresh.
void finish_utf8(utf8_decoder& decoder, std::string& out);
// Appends the UTF-8 form of the CP437 bytes to out.
void cp437_to_utf8(std::string_view cp437, std::string& out);
