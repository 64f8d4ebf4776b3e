#include "app/entry.h"

#include <cstdio>
#include <new>
#include <optional>

#include "app/command_line.h"
#include "app/fatal_report.h"
#include "console/console.h"
#include "console/line_output.h"
#include "console/link_screen.h"
#include "console/terminal.h"
#include "link/incoming.h"
#include "link/link_host.h"
#include "link/link_loop.h"
#include "multitask/multitask.h"
#include "line/port.h"
#include "platform/dos_file.h"
#include "platform/exit_codes.h"
#include "platform/run_time_error.h"
#include "platform/settings.h"
#include "platform/text.h"
#include "tav/node_claim.h"

namespace {

constexpr std::uint16_t heap_overflow = 203;

// A message the teleconference layer reported, for the operator.
void tell(const std::string& message) {
    if (!message.empty()) write_line(message);
}

// A loss found once the node is released: like the closing line, it
// outlasts the screen.
void tell_after_the_screen(const std::string& line) {
    write_line(line);
    print_after_screen_mode(line);
}

// From log-on to release: the link mode after its parameters have passed.
void run_link_mode() {
    // From the claim on, a stop signal must end the link in order (the node
    // released), and the line's first events are shown once the screen is up.
    watch_for_link_stop();
    watch_line_events();
    // A line that cannot exist is refused before a node is claimed.
    if (std::optional<port_open_failure> failure = check_port(com_port))
        end_for_unopened_port(com_port, *failure);
    start_log_stamps();
    log_on();
    // The callers were told of the entry: a line that cannot be opened gives
    // the node back before the program ends.
    if (std::optional<port_open_failure> failure = init_port(com_port)) {
        tell(give_back_node());
        end_for_unopened_port(com_port, *failure);
    }
    delay(900);
    load_ignore_list();
    draw_link_screen();
    refresh_node_record();
    run_link();
    tell(release_node(own_node));
    note_link_end_step(link_end_step::node_released);
    // What waits unread in the own slot table is lost (the next claim
    // empties it): posts made during the end, which takes a second or more,
    // and a backlog left for later.  It is counted once no more can come.
    if (std::size_t unsent = unread_at_own_node(); unsent > 0)
        tell_after_the_screen(count_of(unsent, "message") + " to this node " +
                              (unsent == 1 ? "was" : "were") + " left unread when the link ended");
    // So is what the remote said after the line's last read; the line is
    // closed right after it is counted, so that nothing more is taken in and
    // never read while the program ends.
    bool at_bound = false;
    std::size_t late = count_what_came_after_the_end(at_bound);
    close_line();
    if (late > 0)
        tell_after_the_screen(count_of(late, "byte") + (at_bound ? " or more" : "") +
                              " from the line dropped: the link was ending");
    // A line that gave up is a line that could not be reached; one whose
    // server could not be verified needs the sysop.
    if (link_line_given_up())
        end_program(line_gave_up_for_good() ? exit_code::line_configuration
                                            : exit_code::line_not_opened);
}

int start_up_and_run(const parameter_list& parameters) {
    detect_multitasker();
    file_mode = shared_file_mode;
    clear_ignore_list();
    command_line_outcome outcome = read_command_line(parameters);
    if (!outcome.link) return outcome.exit_status;
    run_link_mode();
    return exit_code::orderly;
}

// After the report and the terminal are back: the error on standard error,
// the attempt to free the node, and the advice that goes with the error.
void tell_fatal_end(const run_time_error& e) {
    report_fatal_end(e.code, e.file.c_str());
    if (!e.advice.empty()) std::fprintf(stderr, "%s\n", e.advice.c_str());
    std::fflush(stderr);
}

}  // namespace

void log_on() {
    node_choice choice;
    // The lock is taken before anything is written: of two links that chose
    // the same node at once, the second chooses again (a forced node is
    // refused), passing over the node the first now holds.
    for (;;) {
        choice = choose_node();
        if (choice.node == 0) {
            write_line(choice.refusal);
            end_program(choice.end_code);
        }
        if (hold_node(choice.node)) break;
        if (forced_node != 0) {
            write_line(forced_node_refusal(choice.node));
            end_program(exit_code::command_line);
        }
    }
    own_node = choice.node;
    write_line("Logging onto TAV as node " + decimal_text(own_node).str());
    claim_and_announce_node();
}

void end_for_unopened_port(std::uint8_t port, const port_open_failure& failure) {
    write_line();
    write_line("\x04 Fossil driver is not loaded.");
    std::fprintf(stderr, "wirebar: COM%u (%s): %s\n", static_cast<unsigned>(port),
                 failure.maps_to.c_str(), failure.reason.c_str());
    std::fflush(stderr);
    end_program(failure.for_good ? exit_code::line_configuration : exit_code::line_not_opened);
}

int run_wirebar(int argc, char** argv) {
    // The console needs no setting up: it starts in line mode on standard
    // output.  The report comes first so that everything after it is covered.
    install_fatal_report();
    int status = exit_code::orderly;
    std::optional<run_time_error> fatal;
    try {
        parameter_list parameters(argv + 1, argv + argc);
        status = start_up_and_run(parameters);
    } catch (const run_time_error& e) {
        set_pending_error(e);
        fatal = e;
    } catch (const program_exit& e) {
        status = e.code;
    } catch (const std::bad_alloc&) {
        set_pending_error_here(heap_overflow);
        fatal = run_time_error{heap_overflow, 0};
    }
    report_fatal_error();
    end_screen_mode();
    if (!fatal) return status;
    tell_fatal_end(*fatal);
    return exit_code::fatal_error;
}
