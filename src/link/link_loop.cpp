#include "link/link_loop.h"

#include <string>

#include "console/console.h"
#include "console/link_screen.h"
#include "console/terminal.h"
#include "link/incoming.h"
#include "link/link_host.h"
#include "link/operator_keys.h"
#include "link/outgoing.h"
#include "platform/clock.h"
#include "platform/config_block.h"
#include "platform/settings.h"
#include "line/port.h"
#include "tav/inbox.h"
#include "tav/post.h"
#include "tav/records.h"

namespace {

constexpr std::uint8_t escape_key = 27;
// While the link ends, output that the line has not taken yet is given this
// long before it is counted as lost; with the pause before the screen is
// cleared it stays well inside the bound of the first stop signal.
constexpr int ending_send_wait_ms = 2000;
// The most one pass takes from the line before the teleconference and the
// keys have their turn: a remote that floods the line must not starve the
// other direction.  What is left waits in the port for the next pass.
constexpr int lines_per_pass = 32;
constexpr std::size_t bytes_per_pass = 16 * 1024;

// What the callers are told when the line drops and when it is back; they
// come under the link name, as the remote's own lines do.
constexpr const char* line_down_notice = "The link is down; what you say waits until it is back.";
constexpr const char* line_back_notice = "The link is back up.";

// Whether the remote has been greeted on the line as it is now, and whether
// the callers were told that it went down.
bool line_greeted = false;
bool callers_told_down = false;
bool line_given_up = false;

// What one run of the link carries from pass to pass.
struct link_run {
    std::int32_t (*ticks)();
    std::int32_t reference = 0;  // the tick the current idle wait counts from
    std::uint8_t last_key = 0;   // the last key read in the current wait
    // The last fetch stopped with records left in the slot table, for when
    // the paced output has room again.
    bool fetch_left = false;
};

Text announcement(const char* what) {
    return marked_line(Text(" ") + program_name_and_version + what);
}

void tell_callers(const char* notice) { broadcast_from_link(Text(notice)); }

// Sets the first tick reference.
void start_link(link_run& run) {
    use_message_window();
    set_attribute(0x0F);
    clear_window();
    incoming_line.clear();
    forget_fetch_walk();
    link_output().discard(false);
    watch_change_flags(work_file(change_flags_name));
    run.reference = run.ticks();
    Text activated = announcement(" Activated ");
    // The line greets the remote with the same line whenever it comes back
    // (after its log-on script, if it has one); a line still logging on or
    // redialling now greets it when it is up.
    set_line_greeting("\r" + std::string(activated.data(), activated.length()));
    line_greeted = line_passes_traffic();
    callers_told_down = false;
    line_given_up = false;
    if (line_greeted) {
        send_string(com_port, "\r", 0);
        delay(100);
        show_and_send(activated, "Sent", true);
    }
}

// The line's events, shown; a drop and a return are told to the callers,
// and the greeting the line sent is shown.
void follow_line_events() {
    for (line_event event : show_line_events()) {
        if (event == line_event::dropped && line_greeted) {
            line_greeted = false;
            callers_told_down = true;
            tell_callers(line_down_notice);
        } else if (event == line_event::line_up && !line_greeted) {
            line_greeted = true;
            show_and_send(announcement(" Activated "), "Sent", false);
            if (callers_told_down) tell_callers(line_back_notice);
            callers_told_down = false;
        } else if (event == line_event::given_up) {
            line_given_up = true;
        }
    }
}

bool is_line_end(std::uint8_t c) { return c == 0 || c == '\n' || c == '\r'; }

// Serial input comes first, up to a pass's share: returns true when the
// share ran out with bytes still waiting.  A connection event the line
// reported while it was asked is shown before the bytes that came after it.
bool drain_line() {
    int lines = 0;
    std::size_t bytes = 0;
    while (!link_stop_requested() && data_ready(com_port)) {
        follow_line_events();
        if (lines >= lines_per_pass || bytes >= bytes_per_pass) return true;
        std::uint8_t c = receive_char(com_port);
        handle_incoming_char(c);
        ++bytes;
        if (is_line_end(c)) ++lines;
    }
    return false;
}

// Reads every key that waits; the last one read is the wait's last key.
// True when there was one.
bool serve_keys(std::uint8_t& last_key) {
    bool any = false;
    while (key_pressed()) {
        last_key = static_cast<std::uint8_t>(upper_case(static_cast<char>(read_char())));
        handle_operator_key(last_key);
        any = true;
    }
    return any;
}

// Gives the processor away and serves the operator's keys until Checking
// Delay seconds have passed since the run's reference, or until something
// happens: a key, bytes on the line, a change flag written, a stop signal,
// or room in the paced output for records left in the slot table.  ESC is
// the one key that does not end the wait: it acts at the wait's end, unless
// another key followed it.  Meanwhile the paced output's characters go out
// as they fall due; with Give Time Slices on it sleeps in one poll between
// them, off it looks without sleeping, flat out.  At least one look.
// line_waiting: the last drain left bytes behind, so the wait only serves
// the keys.  Returns true when the wait ran out with its last look finding
// the line quiet (link_wakeup's line_quiet) and nothing else done since:
// the next drain would find nothing.
bool idle_wait(link_run& run, bool line_waiting) {
    flush_screen();
    std::uint8_t checking_delay = configuration.block.checking_delay;
    std::int32_t end_tick = static_cast<std::int32_t>(
        static_cast<std::uint32_t>(run.reference) + idle_wait_ticks(checking_delay));
    bool keys_on_terminal = terminal_key_descriptor() >= 0;
    bool woken;
    bool sent = false;
    link_wakeup woke;
    do {
        bool fetch_now = run.fetch_left && output_has_room();
        int timeout_ms = 0;
        if (configuration.block.give_time_slices != 0 && !line_waiting && !fetch_now) {
            timeout_ms = milliseconds_until_tick(end_tick);
            int output_due = milliseconds_until_output_due();
            if (output_due >= 0 && output_due < timeout_ms) timeout_ms = output_due;
        }
        woke = wait_for_link_activity(timeout_ms);
        if (send_due_output() > 0) sent = true;
        bool keys = (woke.keys || !keys_on_terminal) && serve_keys(run.last_key);
        bool key_ends_wait = (woke.keys || keys) && run.last_key != escape_key;
        woken = woke.line || woke.change || woke.stop || key_ends_wait || line_waiting ||
                (run.fetch_left && output_has_room());
        if (woken || keys) flush_screen();
    } while (!woken && !idle_wait_has_ended(run.reference, run.ticks(), checking_delay));
    return !woken && !sent && woke.line_quiet;
}

// The second's pause before the screen is cleared.
void pause_before_clearing() {
    flush_screen();
    sleep_milliseconds(1000);
}

void end_link() {
    // What the line still holds is read within what is left of the end's
    // share for the line, so that the end notice still goes out in order.
    long long read_until = monotonic_milliseconds() + 2 * ending_send_wait_ms + 500;
    set_send_wait_limit(ending_send_wait_ms);
    set_line_greeting("");
    // What was fetched and not sent is lost; what was not fetched is
    // counted once the node is given back.
    end_paced_output();
    send_string(com_port, "\r", 0);
    show_and_send(announcement(" Deactivated "), "Sent", true);
    send_all_output();
    finish_line_output(ending_send_wait_ms);
    note_link_end_step(link_end_step::goodbye_sent);
    // The remote goes on talking until it sees the line go: the second's
    // pause comes before the last read, so that what it said meanwhile is
    // passed on (or counted), not left unread in the line when it closes.
    // What the line reported at the goodbye (output it lost) is on the
    // screen for that second.
    show_line_events();
    pause_before_clearing();
    take_what_the_line_still_holds(read_until);
    // The notice names the link that ended, as the type-22 notice named it.
    broadcast_message(msg_link_ended, program_name_and_version, link_name);
    note_link_end_step(link_end_step::end_notice_sent);
    stop_watching_change_flags();
    report_lines_dropped_at_full_nodes();
    // Whatever the line reported last (output it lost, a drop) is shown, and
    // logged, before the screen goes.
    show_line_events();
    flush_screen();
    set_window(1, 1, screen_columns, screen_rows);
    set_attribute(0x07);
    clear_window();
    std::string ended = std::string(program_name_and_version) + " ended.";
    write_line(ended);
    print_after_screen_mode(ended);
    // Why a line gave up outlasts the screen (a log has it already).
    if (line_given_up) print_after_screen_mode(line_given_up_text());
}

}  // namespace

bool link_line_given_up() { return line_given_up; }

std::int32_t idle_wait_ticks(std::uint8_t checking_delay) {
    return 182 * static_cast<std::int32_t>(checking_delay) / 10 + 1;
}

bool idle_wait_has_ended(std::int32_t reference, std::int32_t now, std::uint8_t checking_delay) {
    auto elapsed = static_cast<std::int32_t>(static_cast<std::uint32_t>(now) -
                                             static_cast<std::uint32_t>(reference));
    return 10LL * elapsed > 182LL * checking_delay;
}

void run_link(std::int32_t (*tick_source)()) {
    watch_for_link_stop();
    watch_line_events();
    link_run run{tick_source};
    start_link(run);
    // A wait that ran out on a quiet line leaves nothing to read: the drain
    // after it would only ask the line in vain.
    bool line_quiet = false;
    for (;;) {
        bool line_waiting = !line_quiet && drain_line();
        follow_line_events();
        send_due_output();
        if (link_stop_requested() || line_given_up) break;
        if (take_reload_request()) reload_settings_and_ignore_list();
        // With the paced output full, the flag is not even read: the
        // records wait in the slot table until there is room.
        if (output_has_room() && (run.fetch_left || has_new_messages()))
            run.fetch_left = fetch_messages_with_room();
        line_quiet = idle_wait(run, line_waiting);
        run.reference = run.ticks();
        if (run.last_key == escape_key || link_stop_requested()) break;
    }
    end_link();
}
