#include "link/outgoing.h"

#include <deque>
#include <string>

#include "console/link_screen.h"
#include "platform/config_block.h"
#include "platform/settings.h"
#include "line/port.h"
#include "tav/inbox.h"

namespace {

// The lines sent lately, each without its line end, for telling an echo
// from a line this link never sent.
constexpr std::size_t remembered_lines = 64;
std::deque<std::string> sent_lines;

void remember_sent(const Text& text) {
    std::string_view rest = text.view();
    while (!rest.empty()) {
        std::size_t end = rest.find_first_of("\r\n");
        std::string_view piece = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        while (!piece.empty() && piece.back() == ' ') piece.remove_suffix(1);
        if (piece.empty()) continue;
        if (sent_lines.size() == remembered_lines) sent_lines.pop_front();
        sent_lines.emplace_back(piece);
    }
}

}  // namespace

bool was_sent_lately(std::string_view line) {
    for (auto it = sent_lines.begin(); it != sent_lines.end(); ++it)
        if (line.ends_with(*it)) {
            sent_lines.erase(it);
            return true;
        }
    return false;
}

void show_and_send(const Text& line, std::string_view tag, bool send) {
    // While the line is down or logging on, what is sent waits in the
    // outbox: the log must not say it was sent.
    if (send && tag == "Sent" && !line_passes_traffic()) tag = "Wait";
    if (send) send_string(com_port, line, configuration.block.sending_delay);
    // A line tagged Sent and not sent here went out as the line's greeting.
    if (send || tag == "Sent") remember_sent(line);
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

void fetch_messages() { fetch_messages_of(own_node, deliver_message); }
