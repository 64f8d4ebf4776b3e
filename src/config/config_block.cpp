#include "config/config_block.h"

#include <algorithm>
#include <cstring>

// In a section of its own so that the file position it is loaded from can be
// found from the ELF section headers.  The address sanitizer leaves globals in
// named sections alone, so the record lies in the file exactly as declared.
__attribute__((section(".wirebar_config"), used, aligned(1)))
configuration_image configuration = {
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

namespace {

// Read through volatile so that the compiler cannot fold the copy into the
// values compiled in: the file may hold other values (a saved configuration).
configuration_block copy_of_block_in_memory() {
    configuration_block copy;
    const volatile auto* from = reinterpret_cast<const volatile unsigned char*>(&configuration.block);
    auto* to = reinterpret_cast<unsigned char*>(&copy);
    for (std::size_t i = 0; i < sizeof copy; ++i) to[i] = from[i];
    return copy;
}

}  // namespace

// Taken before main, while the block still holds what the loader put there.
configuration_block configuration_as_loaded = copy_of_block_in_memory();

Text between_markers(const Text& body) {
    return Text() + configuration.opening_marker + body + configuration.closing_marker;
}

Text local_bbs_name() {
    std::size_t n = std::min<std::size_t>(configuration.block.bbs_name_length, 30);
    return Text(std::string_view(configuration.block.bbs_name, n));
}

void set_local_bbs_name(const Text& name) {
    std::size_t n = std::min<std::size_t>(name.length(), 30);
    std::memcpy(configuration.block.bbs_name, name.data(), n);
    configuration.block.bbs_name_length = static_cast<std::uint8_t>(n);
}
