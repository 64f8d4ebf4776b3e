// What the link shows and puts on the line: show-and-send, and the
// teleconference's messages on their way to the remote side.
//
// The teleconference layer words its records (tav/render.h) and the console
// shows tagged lines (console/link_screen.h); the link joins the two and is
// the one that sends.  A line sent with a Sending Delay waits in the link's
// paced output (link/paced_output.h) and goes out a character at a time as
// the link loop calls send_due_output; the loop fetches the teleconference's
// messages only as far as the paced output has room, so that a long backlog
// waits in the node's slot table, in its order, rather than in the link.
#pragma once

#include <cstddef>
#include <string_view>

#include "link/paced_output.h"
#include "platform/text.h"
#include "tav/records.h"
#include "tav/render.h"

// How many lines the paced output may hold before the link stops fetching:
// enough that the wire never waits for a fetch, few enough that a stop
// loses little and the rest stays in the slot table.
inline constexpr std::size_t output_watermark_lines = 4;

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
// Fetches the own node's unread records in the order they were posted, at
// most a walk's share (fetch_messages_of for the own node, continuing the
// link's walk).
void fetch_messages();
// Fetches as many of the own node's records as the paced output has room
// for (output_watermark_lines).  True when records are left in the slot
// table for a later fetch (the change flag is set again for them).
bool fetch_messages_with_room();
// Whether the paced output has room for another fetch.
bool output_has_room();
// Forgets the walk of a link before this one (at the start of a link).
void forget_fetch_walk();

// The link's paced output.
paced_output& link_output();
// Sends what of the paced output is due now; returns how many bytes went.
std::size_t send_due_output();
// Milliseconds until the paced output's next character is due (0: now), -1
// when nothing waits.
int milliseconds_until_output_due();
// At the end of the link: the rest of a line already begun goes out when it
// takes no more than a second, the lines not begun are forgotten and
// reported as lost output, and what is left is sent, paced, before this
// returns.
void end_paced_output();
// Sends everything the paced output holds, sleeping through the pauses.
void send_all_output();
