// Wording teleconference messages as lines for the line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/text.h"
#include "tav/records.h"

// Words the record, puts the line markers round it and shows and sends it
// with the tag "Sent"; direct text goes out raw and its sender is answered.
void render_message(message_record record);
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
