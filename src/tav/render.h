// Wording teleconference messages as lines for the line.
//
// Rendering only words: what a record comes to is handed back to the caller
// (the link), which shows it, puts it on the line and posts direct text's
// answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/text.h"
#include "tav/records.h"

// One line for the link: shown in the message window beside its tag (four
// characters, a literal), and put on the line first when send is true.
struct rendered_line {
    Text line;
    std::string_view tag;
    bool send = false;
};

// The answer the sender of direct text is owed: reply, to post into the
// slot table of node sender (taken from the record, so possibly no node).
struct direct_text_answer {
    int sender = 0;
    message_record reply{};
};

// What one record comes to: at most one line, and for direct text the
// answer to its sender, which goes after the line.
struct rendered_message {
    std::optional<rendered_line> line;
    std::optional<direct_text_answer> answer;
};

// Words the record and puts the line markers round it, tagged "Sent" and
// to be sent (tagged "Skip" and only shown when came_from_this_links_remote);
// a type the teleconference does not show comes to no line.
// Direct text comes to its raw text, tagged "DTxt" and to be sent when the
// Direct Text option is on (no line when it is off), and to the answer
// telling its sender what became of it.
rendered_message render_message(message_record record);
// True for a line another link of this teleconference relayed under this
// link's own link name: it came from the remote this link reaches too, so
// sending it would hand the remote its own line back by a second path.
// Such a line is rendered and shown but not sent.  Judged by the record
// alone, whatever the order in which the two links see the line.
bool came_from_this_links_remote(const message_record& record);
// Posts the answer to its sender.  A sender that names no node, or a node
// without a slot table, gets nothing: the answer is the line (tagged "DTxt",
// not to be sent) that tells the operator it was dropped.
std::optional<rendered_line> post_direct_text_answer(const direct_text_answer& answer);
// The template with %m, %y, %h, %s and %f filled in from
// current_message_record.
Text substitute_codes(const Text& template_text);
// The node's handle; "everyone" for a node number of 0 or less.
Text handle_of_node(std::int16_t node);
// True when the node's sex field is 1.
bool node_is_female(std::uint16_t node);
// Removes every "^^" with the two characters after it, then trailing blanks.
// Takes a marked line that may pass 255 characters before it is cut to fit.
std::string strip_tav_codes(std::string_view text);
