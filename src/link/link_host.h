// What a host adds to a running link: ending it from outside (SIGINT,
// SIGTERM, SIGHUP) and showing the line's connection events.
//
// A stop signal only sets a flag; the link loop sees it and ends the link as
// ESC does, so the node is released and the notices are sent.  A second stop
// signal tells the serial layer to give up waiting for a line that takes no
// more characters, and the end goes on without its pauses.
//
// Connection events of the serial layer may be reported from inside a send,
// so the hook only queues them; the link loop shows them in the message
// window between lines, with the tag "Line".
#pragma once

#include <string>

#include "serial/port.h"

// Installs the handlers for SIGINT, SIGTERM and SIGHUP.  Safe to call more
// than once; the entry calls it as soon as the node is claimed, the link
// loop again when it starts.
void watch_for_link_stop();
// True once a stop signal has arrived.
bool link_stop_requested();
// True once a second stop signal has arrived: end without waiting.
bool link_stop_urgent();
// Forgets signals seen so far (for tests).
void forget_link_stop();

// Installs the serial layer's event hook, which queues events for
// show_line_events.  Safe to call more than once.
void watch_line_events();
// The hook itself: queues the event's line for show_line_events.
void queue_line_event(line_event event, const std::string& detail);
// The message-window line for an event.
std::string line_event_text(line_event event, const std::string& detail);
// Shows the queued events in the message window with the tag "Line" and
// empties the queue.
void show_line_events();
