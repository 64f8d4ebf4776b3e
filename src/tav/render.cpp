/*
 * Turns one message record into at most one line of wording and, for direct text, an answer to its
 * sender as well. render_message hands direct text to direct_text_of and the rest to worded, where
 * an empty result means no line; the marked line is then stripped if the option asks for it, cut
 * to fit and tagged. Substitution codes are filled from the shared current_message_record, not
 * from the record passed in, so the caller must have both hold the same message. The answer is
 * only built during rendering; post_direct_text_answer posts it later and gives back a line for
 * the operator when it is dropped.
 */
#include "tav/render.h"

#include "platform/config_block.h"
#include "platform/settings.h"
#include "tav/node_table.h"
#include "tav/post.h"

namespace {

// Node numbers in a record are one less than the real ones: to_node 4 is node 5. A broadcast's -1
// becomes 0, which is no node's number.
bool addressed_to_link(const message_record& record) {
    return record.to_node + 1 == own_node;
}

Text replacement_of(char code) {
    const message_record& record = current_message_record;
    switch (code) {
    case 'm': return c_field_to_text(record.name);
    // %y and %s work as a pair: "%y%s" gives "your" on the addressed node and the handle with "'s"
    // elsewhere. A broadcast gives "everyone", as its to_node of -1 becomes 0.
    case 'y':
        return addressed_to_link(record)
                   ? Text("you")
                   : handle_of_node(static_cast<std::int16_t>(record.to_node + 1));
    case 'h':
        return node_is_female(static_cast<std::uint16_t>(record.from_node + 1)) ? "her"
                                                                                 : "his";
    case 's': return addressed_to_link(record) ? "r" : "'s";
    case 'f':
        return node_is_female(static_cast<std::uint16_t>(record.from_node + 1)) ? "herself"
                                                                                 : "himself";
    }
    return Text();
}

// The wording of every record that is not direct text; empty for a type
// the teleconference does not show.
Text worded(const message_record& record) {
    Text name = c_field_to_text(record.name);
    Text text = c_field_to_text(record.text);
    if (record.msg_type >= msg_templated_action && record.msg_type <= msg_templated_action_last)
        return substitute_codes(text);
    switch (record.msg_type) {
    case msg_says: return "From " + name + ": " + text;
    case msg_entered: return name + " just sauntered into the Pub!";
    case msg_left: return name + " just staggered out of the Pub.";
    case msg_profile_entered: return name + " has entered the Profile Editor.";
    case msg_profile_returned: return name + " has returned from the Profile Editor!";
    case msg_action: return name + " " + text;
    case msg_possessive_action: return name + "'s " + text;
    case msg_handle_changed:
        // Only the fixed wording goes through substitution; the new handle is joined on
        // afterwards, so a "%m" typed in it stays as it is.
        return substitute_codes("A user has changed %h handle to ") + text + "!";
    case msg_sex_changed: return name + " just got a sex change and is now " + text + "!";
    case msg_actions_updated:
        return name + substitute_codes(" just updated %h personal actions!");
    case msg_thrown_out: return "The bartender just tossed " + name + " out of the Pub!";
    case msg_link_started: return name + " has just transformed into a link to " + text + "!";
    case msg_relayed_line:
        return "(" + handle_of_node(static_cast<std::int16_t>(record.from_node + 1)) +
               "): " + text;
    case msg_link_ended: return "The link to " + text + " has just disintegrated!";
    }
    // Direct text without its leading '*' also ends here and so is not shown.
    return Text();
}

bool is_direct_text(const message_record& record) {
    return record.msg_type == msg_direct_text && record.text[0] == '*';
}

// Direct text goes out raw when the option allows it; either way its sender
// is told what became of it.
rendered_message direct_text_of(const message_record& record) {
    rendered_message rendered;
    bool shown = configuration.block.direct_text != 0;
    if (shown) {
        // Starts past the '*', so the size drops by one too: 255 bytes from index 1.
        Text direct = c_field_to_text(record.text.data() + 1, record.text.size() - 1);
        rendered.line = rendered_line{ended_line(direct.view()), "DTxt", true};
    }
    direct_text_answer answer;
    answer.sender = record.from_node + 1;
    message_record& reply = answer.reply;
    reply.msg_type = msg_entered;
    reply.from_node = static_cast<std::int16_t>(own_node - 1);
    reply.to_node = -1;
    reply.trailing_word = 0xFFFF;
    text_to_c_field(link_name, reply.name);
    text_to_c_field(shown ? Text("-- Direct Text Sent --")
                          : Text("-- Direct Text is ^^0FOFF^^0C --"),
                    reply.text);
    rendered.answer = answer;
    return rendered;
}

}  // namespace

rendered_message render_message(message_record record) {
    if (is_direct_text(record)) return direct_text_of(record);
    Text rendered = worded(record);
    if (rendered.empty()) return {};
    // The filter sees the whole marked line before it is cut to fit, so a
    // code is never split by the cut and the closing marker is what decides
    // where the line ends.
    std::string line = between_markers(rendered);
    if (configuration.block.strip_tav_codes != 0) line = strip_tav_codes(line);
    if (came_from_this_links_remote(record))
        return {rendered_line{wire_line(line), "Skip", false}, std::nullopt};
    return {rendered_line{wire_line(line), "Sent", true}, std::nullopt};
}

// With own_node 3, a relayed line with from_node 4 (node 5) under the same link name is held back;
// from_node 2 is this node itself and does not count.
bool came_from_this_links_remote(const message_record& record) {
    return record.msg_type == msg_relayed_line && record.from_node + 1 != own_node &&
           c_field_to_text(record.name) == link_name;
}

std::optional<rendered_line> post_direct_text_answer(const direct_text_answer& answer) {
    // A damaged record can name a sender that has no slot table to answer
    // to; the reply is dropped, and the operator told, rather than end the
    // link.
    int sender = answer.sender;
    // The range is checked before the cast to one byte: 257 would otherwise become 1 and the reply
    // would go to the wrong node.
    bool known = sender >= 1 && sender <= 255;
    if (known && node_takes_posts(static_cast<std::uint8_t>(sender))) {
        if (post_message(static_cast<std::uint8_t>(sender), answer.reply, true)) return std::nullopt;
        return rendered_line{Text("Reply to node ") + decimal_text(sender) + " dropped: it holds " +
                                 decimal_text(static_cast<long>(unread_limit)) + " unread",
                             "DTxt", false};
    }
    return rendered_line{Text("Reply to node ") + decimal_text(sender) + " dropped: " +
                             (known ? "it has no slot table" : "no such node"),
                         "DTxt", false};
}

Text substitute_codes(const Text& template_text) {
    Text result = template_text;
    for (char code : {'m', 'y', 'h', 's', 'f'}) {
        const char pattern[] = {'%', code, '\0'};
        std::size_t at = result.find(pattern);
        // The search resumes after the inserted text; a name that itself contains "%m" would
        // otherwise be replaced for ever.
        while (at != Text::npos) {
            result.erase(at, 2);
            Text replacement = replacement_of(code);
            result.insert(at, replacement.view());
            at = result.find(pattern, at + replacement.length());
        }
    }
    return result;
}

Text handle_of_node(std::int16_t node) {
    if (node <= 0) return "everyone";
    std::optional<node_record> record = read_node_record(static_cast<unsigned>(node));
    return record ? c_field_to_text(record->handle) : Text();
}

bool node_is_female(std::uint16_t node) {
    if (node == 0) return false;
    // A node whose record cannot be read counts as not female, so the wording falls back to "his"
    // and "himself".
    std::optional<node_record> record = read_node_record(node);
    return record && record->sex == 1;
}

std::string strip_tav_codes(std::string_view text) {
    std::string result(text);
    // Erasing near the end takes what is left, so "ab^^0" gives "ab". Blanks go last because a
    // closing code can hide them: "Hi ^^0C" becomes "Hi " and then "Hi".
    for (std::size_t at = result.find("^^"); at != std::string::npos; at = result.find("^^"))
        result.erase(at, 4);
    while (!result.empty() && result.back() == ' ') result.pop_back();
    return result;
}
