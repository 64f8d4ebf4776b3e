// What a host adds to a running link: ending it from outside (SIGINT,
// SIGTERM, SIGHUP in a terminal), reloading a service's settings (SIGHUP
// without one) and showing the line's connection events.
//
// A stop signal sets a flag and wakes the idle wait; the link loop sees it
// and ends the link as ESC does, so the notices are sent and the node is
// released.  That end may have to wait for something another program holds
// up (a file that is gone, a lock another process keeps, a log nobody
// reads), so the first signal also starts a bound of a few seconds.  When
// the bound runs out, or a second stop signal comes, the link ends at once
// from inside the signal handler: the terminal is given back, the node is
// released with one write of one byte where that can still be done, and one
// line on standard error says what was not done.  The process then exits
// with code 0.
//
// Connection events of the serial layer may be reported from inside a send,
// so the hook only queues them; the link loop shows them in the message
// window between lines, with the tag "Line".
#pragma once

#include <string>
#include <vector>

#include "line/port.h"

// How long the end of a link may take after the first stop signal.
inline constexpr unsigned link_end_bound_s = 5;

// Installs the handlers for SIGINT, SIGTERM and SIGHUP (and SIGALRM for the
// bound: only the alarm this program set counts, a SIGALRM sent by kill is
// ignored), ignores SIGUSR1 and SIGUSR2, lets a stop signal or a key end the wait for the line's first
// dial, and lets ESC stop the link while a retried file operation waits (as
// a first stop signal does).  Safe to call more than once; the entry calls it as soon as the
// node is claimed, the link loop again when it starts.
void watch_for_link_stop();
// True once a stop signal has arrived, or once ESC was typed while the first
// dial was waited for, before the screen was up.
bool link_stop_requested();
// When neither standard input nor standard output is a terminal (a
// service), SIGHUP is no stop but
// a request to read the settings file and the ignore list again: true once
// when one has come since the last call.
bool take_reload_request();
// Reads the settings file and the ignore list again; a file that cannot be
// used is refused, its running contents kept, and the window (the log) says
// why.  The line stays as it is.
void reload_settings_and_ignore_list();
// Forgets signals seen so far and stops the bound (for tests).
void forget_link_stop();

// Watches the change flags (CHGIDX.TAV at path) for writes, so that a wait
// ends when a poster sets one; where the host gives no notice, waits run
// their full time and the flags are read at their end as before.
void watch_change_flags(const std::string& path);
void stop_watching_change_flags();

// What ended a wait_for_link_activity.
struct link_wakeup {
    bool line = false;    // the line has bytes or wants to be served
    bool keys = false;    // the terminal has input
    bool change = false;  // a change flag was written
    bool stop = false;    // a stop signal arrived
    bool reload = false;  // a reload was asked for (take_reload_request)
    // The poll found nothing on the line's descriptor and the line has
    // nothing else to do (line_quiet_while_descriptor_is): until something
    // else is done with the line, asking it for bytes would find none.
    bool line_quiet = false;
    bool any() const { return line || keys || change || stop || reload; }
};
// Sleeps in one poll on the line, the terminal, the stop signals and the
// change flags until one of them has something or timeout_ms have passed
// (0: only looks).  Makes no other system call when nothing happens.
link_wakeup wait_for_link_activity(int timeout_ms);

// How far the end of the link has come, for the end at once to say what it
// could not do.
enum class link_end_step { linked, goodbye_sent, end_notice_sent, node_released };
void note_link_end_step(link_end_step step);

// Installs the serial layer's event hook, which queues events for
// show_line_events.  Safe to call more than once.
void watch_line_events();
// The hook itself: queues the event's line for show_line_events.
void queue_line_event(line_event event, const std::string& detail);
// The line of the last given_up event ("" when the line never gave up),
// for the message that outlasts the screen.
std::string line_given_up_text();
// The message-window line for an event.
std::string line_event_text(line_event event, const std::string& detail);
// Shows the queued events in the message window with the tag "Line" (those
// with a wording) and empties the queue; returns the events, in order, for
// the link to act on.
std::vector<line_event> show_line_events();
