// Shared fixture of the link tests: a small teleconference work directory in
// a temporary folder, an in-memory line, the link screen on the model, and
// readers for what arrived at a node.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../console/console_fixture.h"
#include "app/settings.h"
#include "config/config_block.h"
#include "console/link_screen.h"
#include "link/incoming.h"
#include "link/link_host.h"
#include "serial/memory_line.h"
#include "serial/port.h"
#include "tav/records.h"

namespace link_test {

inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void spill(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A work directory of `nodes` nodes, all free, with empty node files.
class work_directory {
public:
    explicit work_directory(int nodes) : nodes_(nodes) {
        char name[] = "/tmp/wirebar_link_XXXXXX";
        dir_ = mkdtemp(name);
        spill(dir_ / "NODEIDX.TAV", std::string(node_record_size * nodes, '\0'));
        spill(dir_ / "NODEIDX2.TAV", std::string(nodes, '\0'));
        spill(dir_ / "CHGIDX.TAV", std::string(nodes, '\0'));
        for (int n = 1; n <= nodes; ++n) {
            spill(file_of("MIDX", n), "");
            spill(file_of("NODE", n), "");
        }
    }
    ~work_directory() { std::filesystem::remove_all(dir_); }

    std::string path() const { return dir_.string() + "/"; }
    const std::filesystem::path& dir() const { return dir_; }

    std::filesystem::path file_of(const char* kind, int node) const {
        char name[32];
        std::snprintf(name, sizeof name, "%s%03d.TAV", kind, node);
        return dir_ / name;
    }

    // Puts a caller on the node: in use, with a handle.
    void seat(int node, const std::string& handle) {
        set_in_use(node, 1);
        node_record r;
        text_to_c_field(Text(handle), r.handle);
        node_record_bytes b = encode_node_record(r);
        std::string all = slurp(dir_ / "NODEIDX.TAV");
        all.replace(static_cast<std::size_t>(node - 1) * node_record_size, node_record_size,
                    reinterpret_cast<const char*>(b.data()), b.size());
        spill(dir_ / "NODEIDX.TAV", all);
    }

    void set_in_use(int node, char value) {
        std::string table = slurp(dir_ / "NODEIDX2.TAV");
        table[static_cast<std::size_t>(node - 1)] = value;
        spill(dir_ / "NODEIDX2.TAV", table);
    }

    unsigned char in_use(int node) const {
        return static_cast<unsigned char>(slurp(dir_ / "NODEIDX2.TAV")[node - 1]);
    }

    Text handle(int node) const {
        std::string all = slurp(dir_ / "NODEIDX.TAV");
        node_record_bytes b{};
        std::copy_n(all.begin() + (node - 1) * static_cast<long>(node_record_size), b.size(),
                    b.begin());
        return c_field_to_text(decode_node_record(b).handle);
    }

    // The unread records of the node's message file, in slot order.
    std::vector<message_record> messages(int node) const {
        std::string slots = slurp(file_of("MIDX", node));
        std::string records = slurp(file_of("NODE", node));
        std::vector<message_record> out;
        for (std::size_t k = 0; k < slots.size(); ++k) {
            if (slots[k] != 1 || records.size() < (k + 1) * message_record_size) continue;
            message_record_bytes b{};
            std::copy_n(records.begin() + static_cast<long>(k * message_record_size), b.size(),
                        b.begin());
            out.push_back(decode_message_record(b));
        }
        return out;
    }

private:
    int nodes_;
    std::filesystem::path dir_;
};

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
    explicit link_fixture(int nodes = 8) : work(nodes) {}

    void SetUp() override {
        reset_console();
        saved_configuration = configuration;
        configuration.block.sending_delay = 0;
        work_path = Text(work.path());
        com_port = 1;
        own_node = 1;
        own_node_text = node_number_text_of(1);
        link_name = "Bayside";
        work.set_in_use(1, 1);
        clear_ignore_list();
        incoming_line.clear();
        forget_link_stop();
        use_memory_line();
        init_port(com_port);
        take_sent_bytes();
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
