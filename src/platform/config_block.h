// The configuration block: Wirebar's settings, kept inside its own executable.
//
// Unless WIREBAR_SETTINGS names a settings file (config/settings_file.h),
// which then takes the block's place, the settings are 40 bytes of initialised
// data; when the program is loaded they are in memory with the rest of its
// data and every subsystem reads them straight from there.  The configuration
// editor changes them in memory and write_configuration
// (config/write_configuration.h) puts those 40 bytes back into the
// executable, so that the next start begins with the new values.
//
// The block lies in a section of its own (".wirebar_config") as one packed
// record of 44 bytes, the same in memory and in the file:
//
//   -4  2   two zero bytes, unused
//   -2  1   opening line marker '['
//   -1  1   closing line marker ']'
//    0  1   local BBS name, length (0 to 30)
//    1  30  local BBS name, CP437; only the first length bytes count
//   31  1   reserved; written back with whatever it holds
//   32  1   Give Time Slices         0 off, other on    shipped 1
//   33  1   Ansi Stripping           0 off, other on    shipped 0
//   34  1   TAV Code Sending, inverted: 0 codes sent, other stripped   1
//   35  1   Show BBS Name            0 off, other on    shipped 1
//   36  1   Sending Delay, ms, 0 to 15                  shipped 6
//   37  1   Checking Delay, s, 0 to 5                   shipped 1
//   38  1   Direct Text              0 off, other on    shipped 1
//   39  1   BBS Commands             0 off, other on    shipped 1
//
// Offsets are from the start of the block (byte 4 of the record).  Readers of
// an on/off option test zero against non-zero; the delays are read as they
// are, unclamped.  The markers are never written by the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/text.h"

struct __attribute__((packed)) configuration_block {
    std::uint8_t bbs_name_length;
    char bbs_name[30];
    std::uint8_t reserved;
    std::uint8_t give_time_slices;
    std::uint8_t ansi_stripping;
    std::uint8_t strip_tav_codes;  // TAV Code Sending, stored inverted
    std::uint8_t show_bbs_name;
    std::uint8_t sending_delay;
    std::uint8_t checking_delay;
    std::uint8_t direct_text;
    std::uint8_t bbs_commands;
};
static_assert(sizeof(configuration_block) == 40);

struct __attribute__((packed)) configuration_image {
    std::uint8_t unused_zero[2];
    char opening_marker;
    char closing_marker;
    configuration_block block;
};
static_assert(sizeof(configuration_image) == 44);
static_assert(offsetof(configuration_image, block) == 4);

// The values Wirebar ships with: what the executable's block holds until
// /CONFIG saves other values into it, and what a settings file starts from.
inline constexpr configuration_image shipped_configuration = {
    {0, 0},
    '[',
    ']',
    {
        17,
        {'A', 'n', ' ', 'U', 'n', 'k', 'n', 'o', 'w', 'n', ' ', 'S', 'y', 's', 't', 'e', 'm'},
        0,  // reserved
        1,  // Give Time Slices on
        0,  // Ansi Stripping off
        1,  // TAV codes stripped (TAV Code Sending shown as Off)
        1,  // Show BBS Name on
        6,  // Sending Delay, ms
        1,  // Checking Delay, s
        1,  // Direct Text on
        1,  // BBS Commands on
    },
};

// The block as loaded from the executable, with the line markers in front
// (or, with a settings file, the values that file gives).
extern configuration_image configuration;
// A copy of the block as it was loaded (and, after a save, as it was saved):
// what the executable file holds at the block's place.
extern configuration_block configuration_as_loaded;

// The name of the ELF section that holds the record.
inline constexpr std::string_view configuration_section_name = ".wirebar_config";

// The opening line marker, body and the closing line marker, joined; not cut
// yet, so up to 257 characters.
std::string between_markers(const Text& body);
// A marked line made ready for the wire: cut so that its closing marker (when
// it still ends in one) and a carriage return fit in 255 characters, and the
// carriage return joined.
Text wire_line(std::string_view marked);
// A line as this link sends it: opening marker, body, closing marker, CR,
// the body cut where the whole would pass 255 characters.
Text marked_line(const Text& body);

// The local BBS name as a text (its first bbs_name_length bytes, at most 30).
Text local_bbs_name();
// Stores name (at most 30 characters) as the local BBS name; the bytes past
// the new length keep what they held.
void set_local_bbs_name(const Text& name);
