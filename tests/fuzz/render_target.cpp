// A message record as fetching hands it to render_message, delivered as the
// link delivers it.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "platform/config_block.h"
#include "platform/settings.h"
#include "fuzz_targets.h"
#include "fuzz_world.h"
#include "link/outgoing.h"
#include "line/memory_line.h"
#include "tav/records.h"
#include "tav/render.h"

// Cuts the fuzz input at fixed offsets, delivers the front of it as a message record and checks
// what reached the memory line. Byte 297 sets two rendering options, byte 298 picks the link's own
// node, and the bytes from 299 on are a template for substitute_codes. Options and own node are
// set before deliver_message, so the delivery runs under them. Input shorter than the record
// leaves its remaining bytes zero.
void fuzz_render(const std::uint8_t* data, std::size_t size) {
    fuzz_world::enter_link();
    message_record_bytes bytes{};
    std::memcpy(bytes.data(), data, std::min(size, bytes.size()));
    std::uint8_t options = size > 297 ? data[297] : 0;
    std::uint8_t node = size > 298 ? data[298] : 0;
    configuration.block.strip_tav_codes = options & 1;
    configuration.block.direct_text = (options >> 1) & 1;
    // The remainder keeps the node within 1 to listed_nodes whatever the byte is.
    own_node = static_cast<std::uint8_t>(1 + node % fuzz_world::listed_nodes);
    own_node_text = node_number_text_of(own_node);

    message_record record = decode_message_record(bytes);
    current_message_record = record;
    deliver_message(record);
    std::string sent = fuzz_world::line().take_sent();

    // A line is cut at 255 characters, its CR with it; a shorter one ends
    // with CR.
    fuzz_check(sent.size() <= 255, "a rendered line longer than 255 characters");
    if (!sent.empty() && sent.size() < 255)
        fuzz_check(sent.back() == '\r', "a rendered line without its CR");
    bool direct = record.msg_type == msg_direct_text && record.text[0] == '*';
    if (!direct && !sent.empty())
        fuzz_check(sent[0] == configuration.opening_marker, "a worded line without its marker");
    // from_node counts from zero, so 0 stands for node 1.
    int sender = record.from_node + 1;
    if (direct && sender >= 1 && sender <= 255) {
        fuzz_check(fuzz_world::unread_count(sender) == 1,
                   "the sender of direct text was not answered once");
        fuzz_world::empty_node(sender);
    }

    if (size > 299) {
        std::string_view rest(reinterpret_cast<const char*>(data) + 299, size - 299);
        Text template_text(rest);
        Text result = substitute_codes(template_text);
        // The comparison is with template_text, not rest, so any change made by the conversion to
        // Text does not count as one made by substitute_codes.
        if (!template_text.contains("%"))
            fuzz_check(result == template_text, "a template without codes was changed");
    }
}
