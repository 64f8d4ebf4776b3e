// The log-on script of a line: chat(8) run on every connect, before the
// link passes any traffic.
//
// Principles of operation.  chat talks to its standard input and output as
// to a modem; here they are a pseudo-terminal whose other end this module
// holds.  The line's owner calls step_logon often: what the line received
// goes to chat, what chat writes is handed back to be sent on the line, so
// the line's own protocol (telnet) goes on underneath.  chat's verbose log
// (its standard error) is reported line by line as logon events.  The
// script reaches chat through a memory file, not the disk and not its
// command line: with a password file, its first line replaces \P in the
// script there, written so that chat sends it without logging it, and it
// is masked in every log line besides; what the remote sends after it, until
// the next expect string is found, is not shown at all (an echo of the
// password comes in pieces, cut where chat wraps its log).  While the script runs, nothing
// received reaches the receive buffer and what the link sends waits in the
// outbox.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/secret.h"

// Where chat is installed; "" when it is not.
std::string chat_program();
// Whether a script's text uses the password placeholder \P.
bool script_uses_password(std::string_view script);
// Reads the first line of a password file into password (without its line
// end) as every secret is read (platform/secret.h: a private file, a page
// kept out of core dumps); "" on success, else why not, the secret wiped.
std::string read_password(const std::string& path, secret& password);

// The script of a line and the file its password comes from ("" for none).
struct logon_settings {
    std::string script;
    std::string password_file;
};

struct logon_run {
    pid_t pid = -1;
    int terminal = -1;     // our end of chat's pseudo-terminal
    int chat_end = -1;     // chat's end, kept to take what chat left unread
    int log = -1;          // chat's standard error
    std::string to_chat;   // received from the line, not yet taken by chat
    std::string log_line;  // the start of a log line not yet ended
    secret password;       // masked wherever it would be shown; wiped at the end
    bool hiding = false;          // after a send kept out of chat's log ...
    bool hiding_expect = false;   // ... until the next expect string is found
    bool hid_some = false;        // the sysop has been told text is hidden
    bool password_sent = false;   // chat has sent the password
    std::string last_expect;  // what chat was waiting for, to say why it failed
    int abort_strings = 0;
    std::string aborts[16];   // the ABORT strings, in the order chat took them
    // chat's log lines, any password masked, for the line to report as
    // logon events; the line takes them after every call.
    std::vector<std::string> log_lines;
    // What the remote sent after the script's last expect string, which
    // chat never read, from the next line on: the first traffic once the
    // script has succeeded.  The line takes it.
    std::string left_over;
};

// refused: chat ended on one of the script's ABORT strings after it had
// sent the password: the remote refused the log-on (a wrong password, a
// ban), which trying again at once will not mend.  An ABORT before the
// password (a modem's BUSY or NO CARRIER) is a failure like a timeout.
enum class logon_state { running, succeeded, failed, refused };

// Starts chat on the script of settings (with its password put in); "" on
// success, else why it could not start.
std::string start_logon(logon_run& run, const logon_settings& settings);
// Moves bytes: received (what the line delivered since the last step) goes
// to chat, what chat sends is appended to to_send.  Returns succeeded,
// failed or refused once chat has ended (why says how it failed), else
// running; on success, what came after the last expect string is in
// run.left_over.  What
// chat has not taken is kept up to a bound; a remote that floods loses the
// rest, never memory.
logon_state step_logon(logon_run& run, std::string_view received, std::string& to_send,
                       std::string& why);
// Ends a script still running (the line dropped) and frees what it held;
// the run is empty afterwards.
void stop_logon(logon_run& run);
// Whether a script is running.
inline bool logon_running(const logon_run& run) { return run.pid > 0; }
