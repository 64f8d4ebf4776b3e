#include "link/outgoing.h"

#include "console/link_screen.h"
#include "platform/config_block.h"
#include "platform/settings.h"
#include "line/port.h"
#include "tav/inbox.h"

void show_and_send(const Text& line, std::string_view tag, bool send) {
    if (send) send_string(com_port, line, configuration.block.sending_delay);
    show_line(line, tag);
}

void show_and_send(const rendered_line& rendered) {
    show_and_send(rendered.line, rendered.tag, rendered.send);
}

void deliver_message(const message_record& record) {
    rendered_message rendered = render_message(record);
    if (rendered.line) show_and_send(*rendered.line);
    if (!rendered.answer) return;
    if (std::optional<rendered_line> dropped = post_direct_text_answer(*rendered.answer))
        show_and_send(*dropped);
}

void fetch_messages() {
    std::size_t lost = fetch_messages_of(own_node, deliver_message);
    if (lost == 0) return;
    show_line(Text(count_of(lost, "message")) + " to this node " + (lost == 1 ? "was" : "were") +
                  " announced but never written",
              "Lost");
}
