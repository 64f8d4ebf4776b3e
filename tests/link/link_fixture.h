// Shared fixture of the link tests: a small teleconference work directory in
// a temporary folder, an in-memory line, the link screen on the model, and
// readers for what arrived at a node.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/link_screen.h"
#include "link/incoming.h"
#include "link/link_host.h"
#include "platform/config_block.h"
#include "platform/settings.h"
#include "line/memory_line.h"
#include "line/port.h"
#include "support/console_fixture.h"
#include "support/work_directory.h"
#include "tav/records.h"

namespace link_test {

inline Text name_of(const message_record& m) { return c_field_to_text(m.name); }
inline Text text_of(const message_record& m) { return c_field_to_text(m.text); }

// What the message window shows: one entry per row that holds a line or a
// tag, the line without its trailing blanks and the tag beside it.
struct shown_line {
    std::string line;
    std::string tag;
    bool operator==(const shown_line&) const = default;
};
inline std::ostream& operator<<(std::ostream& o, const shown_line& s) {
    return o << "{\"" << s.line << "\", \"" << s.tag << "\"}";
}

inline std::vector<shown_line> shown_lines() {
    std::vector<shown_line> out;
    for (int row = message_window_top; row <= message_window_bottom; ++row) {
        std::string line = row_text(row, message_window_left, message_window_right);
        std::string tag = row_text(row, 73, 76);
        line.erase(line.find_last_not_of(' ') + 1);
        tag.erase(tag.find_last_not_of(' ') + 1);
        if (!line.empty() || !tag.empty()) out.push_back({line, tag});
    }
    return out;
}

// The link set up as start-up leaves it before the loop: node 1 is the link's
// own, the memory line open, the link screen drawn and the message window
// current and empty; options as shipped except the pauses.
class link_fixture : public ::testing::Test {
protected:
    memory_line remote;  // the line the link talks on, in memory
    explicit link_fixture(unsigned nodes = 8) : work("link") { work.make_teleconference(nodes); }

    void SetUp() override {
        reset_console();
        saved_configuration = configuration;
        configuration.block.sending_delay = 0;
        work_path = Text(work.dir_with_slash());
        com_port = 1;
        own_node = 1;
        own_node_text = node_number_text_of(1);
        link_name = "Bayside";
        work.set_byte(in_use_table_name, 1, 1);
        clear_ignore_list();
        incoming_line.clear();
        forget_link_stop();
        use_memory_line(remote);
        init_port(com_port);
        draw_link_screen();
        use_message_window();
        set_attribute(0x0F);
        clear_window();
    }

    void TearDown() override {
        configuration = saved_configuration;
        end_screen_mode();
    }

    configuration_image saved_configuration{};
    work_directory work;
};

}  // namespace link_test
