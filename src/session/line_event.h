// What a line reports to the rest of the program: its connection events.
//
// The layers of a line (transports, sessions, the line itself) only report
// events; the link decides what the operator reads, and shows them in its
// message window.
#pragma once

#include <string>

// Connection events of a line.
enum class line_event {
    connected,        // a client connection was made; detail: peer address
                      // (an IRC line: the channel was joined; detail: which,
                      // as what, where)
    dropped,          // the peer went away; detail: reason (an IRC line: the
                      // link is out of the channel)
    redialling,       // a client will try again; detail: when and where
    caller_accepted,  // a listener took a caller; detail: peer address
    output_dropped,   // output was lost: the outbox overflowed (a line that
                      // is down, a remote that stops reading), the link
                      // ended before the line took it, a tty send gave up
                      // or a tty refused it; detail: how many bytes, then why
                      // (an IRC line counts lines)
    logon,            // a line of the log-on script's log; detail: the line,
                      // any password masked
    line_up,          // the line passes traffic again (after its log-on
                      // script, if any); detail: the peer or device
    given_up,         // the line failed as often in a row as tries= allows;
                      // the link should end; detail: the last failure
    notice,           // something the operator should see (an IRC line's
                      // log-on, kicks, refusals, private messages); detail:
                      // the text
};

// One event with its detail, as a session hands it to its line.
struct session_event {
    line_event event;
    std::string detail;
};
