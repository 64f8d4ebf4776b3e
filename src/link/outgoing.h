// What the link shows and puts on the line: show-and-send, and the
// teleconference's messages on their way to the remote side.
//
// The teleconference layer words its records (tav/render.h) and the console
// shows tagged lines (console/link_screen.h); the link joins the two and is
// the one that sends.
#pragma once

#include <string_view>

#include "platform/text.h"
#include "tav/records.h"
#include "tav/render.h"

// Shows line in the message window with the four-character tag beside it,
// sending it to the line first (paced by the Sending Delay) when send is
// true.  A line tagged "Sent" that waits in the outbox because the line does
// not pass traffic (down, redialling, logging on) is tagged "Wait" instead.
// Expects the message window to be the current window and leaves it so,
// with the caller's attribute restored.
void show_and_send(const Text& line, std::string_view tag, bool send);
void show_and_send(const rendered_line& rendered);
// True when line (trailing blanks removed) ends with one of the last 64
// lines sent, which then counts as come back: an echo, perhaps behind the
// remote's own prefix.  Each sent line is found once.
bool was_sent_lately(std::string_view line);
// Renders one fetched record and gives it out: its line shown (and sent),
// then, for direct text, the answer posted to its sender (or the operator
// told that it was dropped).
void deliver_message(const message_record& record);
// Walks the own slot table, delivering every unread record, then clears the
// change flag (fetch_messages_of for the own node).
void fetch_messages();
