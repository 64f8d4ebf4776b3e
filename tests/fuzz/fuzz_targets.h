// The fuzz targets: each takes one input, drives one path of the program
// with it and throws fuzz_failure when a check of what came out fails.
//
// The same functions back the libFuzzer executables (one per target, built
// with WIREBAR_FUZZ) and fuzz_regression_tests, which replays the committed
// corpus and every saved finding through them in the ordinary build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

struct fuzz_failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Throws fuzz_failure with the message when the condition does not hold.
void fuzz_check(bool condition, const std::string& what);

// Bytes from the line, one by one through handle_incoming_char: assembly,
// filtering, broadcast into the teleconference, remote commands, and
// show-and-send with the ANSI interpreter.  The first two bytes choose the
// options and the closing marker.
void fuzz_incoming(const std::uint8_t* data, std::size_t size);
// A 297-byte message record (zero-padded when shorter) rendered by
// render_message as fetching renders it; byte 297 chooses options, byte 298
// the link's own node, and the rest is a template for substitute_codes.
void fuzz_render(const std::uint8_t* data, std::size_t size);
// edit_field: byte 0 the width, bytes 1 and 2 the cursor column and row,
// byte 3 the length of the default text that follows, the rest the keys.
void fuzz_field_editor(const std::uint8_t* data, std::size_t size);
// Bytes a telnet peer sends, through a real loopback connection into the
// port's receive path (libtelnet behind it).
void fuzz_telnet(const std::uint8_t* data, std::size_t size);

// A script of server bytes, teleconference text and time passing, through
// an IRC line's session after it has logged on and joined.
void fuzz_irc(const std::uint8_t* data, std::size_t size);
// The same for an MRC line's session after it has shaken hands and entered
// its room.
void fuzz_mrc(const std::uint8_t* data, std::size_t size);

struct fuzz_target_entry {
    const char* name;  // also the corpus folder's name
    void (*run)(const std::uint8_t*, std::size_t);
};
inline constexpr fuzz_target_entry fuzz_target_list[] = {
    {"incoming", fuzz_incoming},
    {"render", fuzz_render},
    {"field_editor", fuzz_field_editor},
    {"telnet", fuzz_telnet},
    {"irc", fuzz_irc},
    {"mrc", fuzz_mrc},
};
