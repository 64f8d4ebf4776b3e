#include "app/entry.h"

#include <new>

#include "app/command_line.h"
#include "app/fatal_report.h"
#include "app/run_time_error.h"
#include "app/settings.h"
#include "console/link_screen.h"
#include "console/terminal.h"
#include "link/incoming.h"
#include "link/link_host.h"
#include "link/link_loop.h"
#include "multitask/multitask.h"
#include "platform/dos_file.h"
#include "tav/node_claim.h"

namespace {

constexpr std::uint16_t heap_overflow = 203;

// From log-on to release: the link mode after its parameters have passed.
void run_link_mode() {
    // From the claim on, a stop signal must end the link in order (the node
    // released), and the line's first events are shown once the screen is up.
    watch_for_link_stop();
    watch_line_events();
    log_on();
    load_ignore_list();
    draw_link_screen();
    refresh_node_record();
    run_link();
    release_node(own_node);
}

int start_up_and_run(const parameter_list& parameters) {
    detect_multitasker();
    file_mode = shared_file_mode;
    clear_ignore_list();
    if (read_command_line(parameters) == command_line_outcome::link) run_link_mode();
    return 0;
}

}  // namespace

int run_wirebar(int argc, char** argv) {
    // The console needs no setting up: it starts in line mode on standard
    // output.  The report comes first so that everything after it is covered.
    install_fatal_report();
    int exit_code = 0;
    try {
        parameter_list parameters(argv + 1, argv + argc);
        exit_code = start_up_and_run(parameters);
    } catch (const run_time_error& e) {
        set_pending_error(e);
    } catch (const program_exit& e) {
        exit_code = e.code;
    } catch (const std::bad_alloc&) {
        set_pending_error_here(heap_overflow);
    }
    report_fatal_error();
    end_screen_mode();
    return exit_code;
}
