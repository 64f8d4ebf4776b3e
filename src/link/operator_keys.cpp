/*
 * Acts on one operator key with the whole screen open as the window, then puts the message window,
 * its attribute and its cursor back. The option keys write straight into the configuration block
 * in memory, so code that reads the block there meets the new value at its next look. The link
 * name and shell keys take over the terminal until they finish, and handle_operator_key returns
 * only then.
 */
#include "link/operator_keys.h"

#include <cstdlib>
#include <string>

#include "console/console.h"
#include "console/field_editor.h"
#include "console/link_screen.h"
#include "console/terminal.h"
#include "platform/config_block.h"
#include "platform/host.h"
#include "platform/settings.h"
#include "tav/node_claim.h"

namespace {

constexpr std::uint8_t key_colour = 11;  // light cyan
constexpr std::uint8_t field_background = 1;
constexpr int link_name_row = 20;
constexpr int link_name_column = 15;  // where the name follows its label
constexpr std::uint8_t link_name_width = 29;
constexpr std::size_t link_name_cells = 31;

// Any non-zero value counts as on, so a stored 5 becomes 0 and the next flip gives 1.
void flip(std::uint8_t& option) { option = option != 0 ? 0 : 1; }

void draw_link_name_field() {
    draw_status_field('L');
    // Blanks after the name wipe out the rest of a longer one.
    for (std::size_t i = link_name.length(); i < link_name_cells; ++i) write_char(' ');
}

void edit_link_name() {
    // Keeps the name as it was, because edit_field is handed link_name itself; confirming an
    // unchanged name then leaves the node record alone.
    Text before = link_name;
    set_background(field_background);
    set_foreground(key_colour);
    goto_xy(link_name_column, link_name_row);
    edit_field(link_name, link_name_width, link_name);
    if (!(link_name == before)) refresh_node_record();
    draw_link_name_field();
}

// COMSPEC names the command interpreter; a POSIX host names it SHELL.
std::string command_interpreter() {
    for (const char* name : {"COMSPEC", "SHELL"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return value;
    }
    // The empty result makes run_shell skip the program and go straight on to restoring the
    // screen.
    return {};
}

// The link is frozen meanwhile: bytes from the line wait in the driver.
void run_shell() {
    save_screen(screen_save);
    set_attribute(0x07);
    clear_window();
    std::string shell = command_interpreter();
    suspend_screen_mode();
    write_line();
    write_line("Type EXIT to return to Wirebar...");
    if (!shell.empty()) run_program(shell);
    resume_screen_mode();
    restore_screen(screen_save);
}

void act_on(std::uint8_t key) {
    configuration_block& options = configuration.block;
    switch (key) {
        case 'A': flip(options.ansi_stripping); draw_status_field('A'); break;
        case 'B': flip(options.show_bbs_name); draw_status_field('B'); break;
        case 'S': flip(options.strip_tav_codes); draw_status_field('S'); break;
        case 'D': flip(options.direct_text); draw_status_field('D'); break;
        case 'L': edit_link_name(); break;
        case '$': run_shell(); break;
        default: break;
    }
}

}  // namespace

void handle_operator_key(std::uint8_t key) {
    std::uint8_t attribute = screen.attribute;
    // Read before set_window, since the position belongs to the message window and fits again only
    // after use_message_window.
    int x = where_x();
    int y = where_y();
    set_window(1, 1, screen_columns, screen_rows);
    act_on(key);
    use_message_window();
    set_attribute(attribute);
    goto_xy(x, y);
}
