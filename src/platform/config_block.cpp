#include "platform/config_block.h"

#include <algorithm>
#include <cstring>

// In a section of its own so that the file position it is loaded from can be
// found from the ELF section headers.  The address sanitizer leaves globals in
// named sections alone, so the record lies in the file exactly as declared.
// Initialised from a constant, so it is initialised data of the file.
__attribute__((section(".wirebar_config"), used, aligned(1)))
configuration_image configuration = shipped_configuration;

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

std::string between_markers(const Text& body) {
    return configuration.opening_marker + body.str() + configuration.closing_marker;
}

Text wire_line(std::string_view marked) {
    std::string_view tail;
    if (!marked.empty() && marked.back() == configuration.closing_marker) {
        tail = marked.substr(marked.size() - 1);
        marked.remove_suffix(1);
    }
    return ended_line(marked, tail);
}

Text marked_line(const Text& body) { return wire_line(between_markers(body)); }

Text local_bbs_name() {
    std::size_t n = std::min<std::size_t>(configuration.block.bbs_name_length, 30);
    return Text(std::string_view(configuration.block.bbs_name, n));
}

void set_local_bbs_name(const Text& name) {
    std::size_t n = std::min<std::size_t>(name.length(), 30);
    std::memcpy(configuration.block.bbs_name, name.data(), n);
    configuration.block.bbs_name_length = static_cast<std::uint8_t>(n);
}
