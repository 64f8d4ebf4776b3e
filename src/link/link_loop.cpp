#include "link/link_loop.h"

#include "app/settings.h"
#include "config/config_block.h"
#include "console/console.h"
#include "console/link_screen.h"
#include "console/terminal.h"
#include "link/incoming.h"
#include "link/link_host.h"
#include "link/operator_keys.h"
#include "multitask/multitask.h"
#include "platform/clock.h"
#include "serial/port.h"
#include "tav/inbox.h"
#include "tav/post.h"
#include "tav/records.h"

std::int32_t (*link_tick_source)() = tick_count;

namespace {

constexpr std::uint8_t escape_key = 27;
constexpr const char* ended_text = "Wirebar v1.00b ended.";
// While the link ends, a line that takes no more characters is given this
// long before its output is given up.
constexpr int ending_send_wait_ms = 3000;

Text announcement(const char* what) {
    return marked_line(Text(" ") + program_name_and_version + what);
}

// Returns the first tick reference.
std::int32_t start_link() {
    use_message_window();
    set_attribute(0x0F);
    clear_window();
    incoming_line.clear();
    std::int32_t reference = link_tick_source();
    send_string(com_port, "\r", 0);
    delay(100);
    show_and_send(announcement(" Activated "), "Sent", true);
    return reference;
}

// Serial input comes first: nothing else happens while bytes keep arriving.
void drain_line() {
    while (!link_stop_requested() && data_ready(com_port))
        handle_incoming_char(receive_char(com_port));
}

// Gives the processor away and serves the operator's keys until Checking
// Delay seconds have passed since reference; at least one pass.
void idle_wait(std::int32_t reference, std::uint8_t& last_key) {
    flush_screen();
    do {
        if (configuration.block.give_time_slices != 0) release_time_slice();
        if (key_pressed()) {
            last_key = static_cast<std::uint8_t>(upper_case(static_cast<char>(read_char())));
            handle_operator_key(last_key);
        }
    } while (!link_stop_requested() &&
             !idle_wait_has_ended(reference, link_tick_source(),
                                  configuration.block.checking_delay));
}

// The second's pause before the screen is cleared, cut short by a second
// stop signal.
void pause_before_clearing() {
    flush_screen();
    for (int waited = 0; waited < 1000 && !link_stop_urgent(); waited += 50)
        sleep_milliseconds(50);
}

void end_link() {
    set_send_wait_limit(ending_send_wait_ms);
    send_string(com_port, "\r", 0);
    show_and_send(announcement(" Deactivated "), "Sent", true);
    // The notice names the link that ended, as the type-22 notice named it.
    broadcast_message(msg_link_ended, program_name_and_version, link_name);
    pause_before_clearing();
    set_window(1, 1, screen_columns, screen_rows);
    set_attribute(0x07);
    clear_window();
    write_line(ended_text);
    print_after_screen_mode(ended_text);
}

}  // namespace

bool idle_wait_has_ended(std::int32_t reference, std::int32_t now, std::uint8_t checking_delay) {
    auto elapsed = static_cast<std::int32_t>(static_cast<std::uint32_t>(now) -
                                             static_cast<std::uint32_t>(reference));
    return 10LL * elapsed > 182LL * checking_delay;
}

void run_link() {
    watch_for_link_stop();
    watch_line_events();
    std::int32_t reference = start_link();
    std::uint8_t last_key = 0;
    for (;;) {
        drain_line();
        show_line_events();
        if (link_stop_requested()) break;
        if (has_new_messages()) fetch_messages();
        idle_wait(reference, last_key);
        reference = link_tick_source();
        if (last_key == escape_key || link_stop_requested()) break;
    }
    end_link();
}
