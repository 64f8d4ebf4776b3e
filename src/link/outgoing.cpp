#include "link/outgoing.h"

#include <deque>
#include <string>

#include "console/link_screen.h"
#include "link/link_host.h"
#include "platform/clock.h"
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

// The rest of a line begun when the link ends goes out when it takes no
// longer than this; a longer rest is cut, so the end stays within its pauses.
constexpr long long longest_finished_rest_ms = 1000;

// One line and one link per program: the link's walk of its slot table
// carries over from fetch to fetch, so that records left for later keep
// the order the walk first saw them in.
inbox_walk walk;

// Records announced in the slot table and never written are told in the
// window, so that a lost message is not lost without a word.
void report_given_up_records() {
    std::size_t lost = walk.given_up;
    if (lost == 0) return;
    walk.given_up = 0;
    show_line(Text(count_of(lost, "message")) + " to this node " + (lost == 1 ? "was" : "were") +
                  " announced but never written",
              "Lost");
}

// Goes on with the link's walk for at most max records; true when marked
// slots are left for later.
bool fetch_at_most(std::size_t max) {
    bool left = fetch_some_messages_of(walk, own_node, deliver_message, max);
    report_given_up_records();
    return left;
}

}  // namespace

paced_output& link_output() {
    static paced_output output;
    return output;
}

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
    // A line tagged Sent and not sent here went out as the line's greeting.
    if (send || tag == "Sent") remember_sent(line);
    if (send) {
        std::uint8_t pause = configuration.block.sending_delay;
        paced_output& output = link_output();
        if (pause == 0 && output.empty()) {
            send_string(com_port, line, 0);
        } else {
            output.queue(line.data(), line.length(), pause);
            send_due_output();
        }
    }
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

void fetch_messages() { fetch_at_most(records_per_walk); }

bool output_has_room() { return link_output().lines() < output_watermark_lines; }

bool fetch_messages_with_room() {
    std::size_t waiting = link_output().lines();
    if (waiting >= output_watermark_lines) return true;
    return fetch_at_most(output_watermark_lines - waiting);
}

void forget_fetch_walk() { walk = inbox_walk{}; }

std::size_t send_due_output() {
    paced_output& output = link_output();
    if (output.empty()) return 0;
    return output.send_due(monotonic_milliseconds(),
                           [](char c) { send_char(com_port, static_cast<std::uint8_t>(c)); });
}

int milliseconds_until_output_due() {
    return link_output().milliseconds_until_due(monotonic_milliseconds());
}

void send_all_output() {
    paced_output& output = link_output();
    while (!output.empty()) {
        send_due_output();
        int wait = milliseconds_until_output_due();
        if (wait > 0) sleep_milliseconds(static_cast<unsigned>(wait));
    }
}

void end_paced_output() {
    paced_output& output = link_output();
    bool finish_front = output.front_started() && output.front_rest_ms() <= longest_finished_rest_ms;
    std::size_t lost = output.discard(finish_front);
    if (lost > 0)
        queue_line_event(line_event::output_dropped,
                         count_of(lost, "byte") + " fetched and not sent when the link ended");
    send_all_output();
}
