#include "link/operator_keys.h"

#include <cstdlib>
#include <string>

#include "app/settings.h"
#include "config/config_block.h"
#include "console/console.h"
#include "console/field_editor.h"
#include "console/link_screen.h"
#include "console/terminal.h"
#include "platform/host.h"
#include "tav/node_claim.h"

namespace {

constexpr std::uint8_t key_colour = 11;    // light cyan
constexpr std::uint8_t label_colour = 15;  // white
constexpr std::uint8_t value_colour = 14;  // yellow
constexpr std::uint8_t field_background = 1;
constexpr int link_name_row = 20;
constexpr int link_name_column = 15;  // where the name follows its label
constexpr std::uint8_t link_name_width = 29;
constexpr std::size_t link_name_cells = 31;

// A status field: the key letter, the rest of the label, the value.
void draw_field(int column, int row, char key, const char* label, const Text& value) {
    goto_xy(column, row);
    set_background(field_background);
    set_foreground(key_colour);
    write_char(static_cast<std::uint8_t>(key));
    set_foreground(label_colour);
    write_text(label);
    set_foreground(value_colour);
    write_text(value);
}

const char* on_off(std::uint8_t option) { return option != 0 ? "On " : "Off"; }

void flip(std::uint8_t& option) { option = option != 0 ? 0 : 1; }

void draw_link_name_field() {
    // Blanks after the name wipe out the rest of a longer one.
    Text value = link_name;
    for (std::size_t i = link_name.length(); i < link_name_cells; ++i) value += ' ';
    draw_field(3, link_name_row, 'L', ")inked to: ", value);
}

void edit_link_name() {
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
        case 'A':
            flip(options.ansi_stripping);
            draw_field(3, 21, 'A', ")nsi Stripping is: ", on_off(options.ansi_stripping));
            break;
        case 'B':
            flip(options.show_bbs_name);
            draw_field(40, 21, 'B', ")BS Name Displaying is: ", on_off(options.show_bbs_name));
            break;
        case 'S':
            flip(options.strip_tav_codes);
            draw_field(3, 22, 'S', ")end TAV codes: ", options.strip_tav_codes != 0 ? "Off " : "On ");
            break;
        case 'D':
            flip(options.direct_text);
            draw_field(40, 22, 'D', ")irect Text is: ", on_off(options.direct_text));
            break;
        case 'L': edit_link_name(); break;
        case '$': run_shell(); break;
        default: break;
    }
}

}  // namespace

void handle_operator_key(std::uint8_t key) {
    std::uint8_t attribute = screen.attribute;
    int x = where_x();
    int y = where_y();
    set_window(1, 1, screen_columns, screen_rows);
    act_on(key);
    use_message_window();
    set_attribute(attribute);
    goto_xy(x, y);
}
