#include "fuzz_world.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "console/ansi.h"
#include "console/console.h"
#include "console/link_screen.h"
#include "console/terminal.h"
#include "link/incoming.h"
#include "platform/config_block.h"
#include "platform/dos_file.h"
#include "platform/settings.h"
#include "line/memory_line.h"
#include "line/port.h"
#include "support/work_directory.h"
#include "tav/records.h"

namespace fuzz_world {
namespace {

// The teleconference, removed when the process ends.
work_directory* world = nullptr;
std::string work;                     // its directory, ending in '/'
configuration_image shipped{};        // the options as the program starts
screen_save_buffer link_screen{};     // the drawn link screen

std::string node_records() {
    // Handles the renderer and the WHO answer read: plain ones, one that is
    // as long as a handle gets, one with an escape sequence and codes in it;
    // node 3 is female.
    const char* handles[listed_nodes] = {"Bayside", "Bob", "Ann",
                                         "Thirty Characters Long Handle!", "\x1b[1;31mRed %m %y",
                                         "Far Side", "", "Eighth"};
    std::string all;
    for (int n = 1; n <= listed_nodes; ++n) {
        node_record r;
        text_to_c_field(Text(handles[n - 1]), r.handle);
        r.sex = n == 3 ? 1 : 0;
        node_record_bytes b = encode_node_record(r);
        all.append(reinterpret_cast<const char*>(b.data()), b.size());
    }
    return all;
}

void make_teleconference() {
    static work_directory made("fuzz");
    if (made.dir().empty()) {
        std::perror("wirebar fuzz: mkdtemp");
        std::abort();
    }
    world = &made;
    work = made.dir_with_slash();
    made.make_teleconference(255);
    made.write(node_records_name, node_records());
    std::string in_use(listed_nodes, '\0');
    in_use[0] = 1;  // the link
    for (int n : callers) in_use[n - 1] = 1;
    in_use[6] = 2;  // taken by the free scan's count, not in use for broadcasts
    made.write(in_use_table_name, in_use);
    shipped = configuration;
    shipped.block.sending_delay = 0;
}

}  // namespace

const std::string& directory() { return work; }

memory_line& line() {
    // Never destroyed: the port may use it until the process ends.
    static memory_line& the_line = *new memory_line;
    return the_line;
}

void enter_link() {
    static bool made = false;
    if (!made) {
        make_teleconference();
        made = true;
    }
    configuration = shipped;
    work_path = Text(work);
    file_mode = shared_file_mode;
    com_port = 1;
    own_node = 1;
    own_node_text = node_number_text_of(1);
    forced_node = 0;
    link_name = "Bayside";
    clear_ignore_list();
    ignore_list[0] = "Press any key";
    ignore_list[1] = "\x1b[0mNo escape";
    incoming_line.clear();
    line() = memory_line{};
    use_memory_line(line());
    init_port(com_port);
    clear_keys();
    reset_ansi();
    static bool drawn = false;
    if (!drawn) {
        screen = text_screen{};
        draw_link_screen();
        save_screen(link_screen);
        drawn = true;
    }
    restore_screen(link_screen);
    use_message_window();
    set_attribute(0x0F);
    clear_window();
}

void empty_node(int node) {
    auto n = static_cast<unsigned>(node);
    for (const std::string& name : {work_directory::slots_of(n), work_directory::messages_of(n)}) {
        std::string path = world->path(name);
        if (truncate(path.c_str(), 0) != 0) {
            std::perror("wirebar fuzz: truncate");
            std::abort();
        }
    }
}

int unread_count(int node) {
    std::string slots = world->read(work_directory::slots_of(static_cast<unsigned>(node)));
    return static_cast<int>(std::count(slots.begin(), slots.end(), '\1'));
}

}  // namespace fuzz_world
