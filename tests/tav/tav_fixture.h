// A teleconference work directory in a temporary folder, and helpers to set
// up and read back its files byte by byte.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <string>
#include <string_view>

#include "../app/temporary_directory.h"
#include "app/settings.h"
#include "config/config_block.h"
#include "console/console.h"
#include "console/link_screen.h"
#include "platform/dos_file.h"
#include "serial/memory_line.h"
#include "serial/port.h"
#include "tav/records.h"

// Bytes written as a list of numbers: bytes({1, 0, 1}).
inline std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s += static_cast<char>(v);
    return s;
}

inline message_record make_message(std::int16_t type, std::int16_t from_node,
                                   std::int16_t to_node, std::string_view name, std::string_view text) {
    message_record r;
    r.msg_type = type;
    r.from_node = from_node;
    r.to_node = to_node;
    r.trailing_word = 0xFFFF;
    text_to_c_field(Text(name), r.name);
    text_to_c_field(Text(text), r.text);
    return r;
}

inline std::string record_bytes(const message_record& r) {
    message_record_bytes b = encode_message_record(r);
    return std::string(b.begin(), b.end());
}

inline message_record record_from(const std::string& file_bytes, std::size_t slot) {
    message_record_bytes b{};
    std::string part = file_bytes.substr(slot * message_record_size, message_record_size);
    std::copy(part.begin(), part.end(), b.begin());
    return decode_message_record(b);
}

class work_directory_test : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(temp_.path.empty());
        dir_ = temp_.path;
        work_path = Text(dir_ + "/");
        file_mode = shared_file_mode;
        saved_configuration_ = configuration;
        link_name = "Bayside BBS";
        forced_node = 0;
        set_own_node(1);
    }

    void TearDown() override {
        configuration = saved_configuration_;
    }

    // The default line markers, codes sent, no sending delay, and a line in
    // memory on COM1 with the message window ready for show-and-send.
    void use_memory_link() {
        configuration.opening_marker = '[';
        configuration.closing_marker = ']';
        configuration.block.sending_delay = 0;
        configuration.block.strip_tav_codes = 0;
        configuration.block.direct_text = 1;
        use_memory_line();
        com_port = 1;
        init_port(com_port);
        screen = text_screen{};
        use_message_window();
        take_sent_bytes();
    }

    void set_own_node(std::uint8_t node) {
        own_node = node;
        own_node_text = node_number_text_of(node);
    }

    // The files of a teleconference of `nodes` nodes, all free and empty.
    void make_teleconference(unsigned nodes) {
        write(node_records_name, std::string(nodes * node_record_size, '\0'));
        write(in_use_table_name, std::string(nodes, '\0'));
        write(change_flags_name, std::string(nodes, '\0'));
        for (unsigned n = 1; n <= nodes; ++n) {
            write(slots_of(n), "");
            write(messages_of(n), "");
        }
    }

    // Puts a caller with this handle and sex on node n and marks it in use.
    void seat_caller(std::uint8_t n, const Text& handle, bool female = false) {
        node_record r;
        text_to_c_field(handle, r.handle);
        r.sex = female ? 1 : 0;
        node_record_bytes b = encode_node_record(r);
        std::string all = read(node_records_name);
        all.replace((n - 1) * node_record_size, node_record_size,
                    std::string(b.begin(), b.end()));
        write(node_records_name, all);
        set_byte(in_use_table_name, n, 1);
    }

    static std::string slots_of(unsigned n) {
        return "MIDX" + node_number_text_of(static_cast<std::uint8_t>(n)).str() + ".TAV";
    }
    static std::string messages_of(unsigned n) {
        return "NODE" + node_number_text_of(static_cast<std::uint8_t>(n)).str() + ".TAV";
    }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    void write(const std::string& name, const std::string& content) const {
        std::ofstream(path(name), std::ios::binary | std::ios::trunc) << content;
    }
    std::string read(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool exists(const std::string& name) const { return std::filesystem::exists(path(name)); }

    // Byte n - 1 of a one-byte-per-node table.
    int byte_of(const std::string& name, unsigned n) const {
        std::string all = read(name);
        return n - 1 < all.size() ? static_cast<unsigned char>(all[n - 1]) : -1;
    }
    void set_byte(const std::string& name, unsigned n, int value) const {
        std::string all = read(name);
        if (all.size() < n) all.resize(n, '\0');
        all[n - 1] = static_cast<char>(value);
        write(name, all);
    }

    // Every file of the work directory with its content, for "nothing
    // changed" checks.
    std::string snapshot() const {
        std::map<std::string, std::string> files;
        for (auto& e : std::filesystem::directory_iterator(dir_))
            files[e.path().filename().string()] = read(e.path().filename().string());
        std::string all;
        for (auto& [name, content] : files) all += name + "=" + content + ";";
        return all;
    }

    temporary_directory temp_{"tav"};
    std::string dir_;
    configuration_image saved_configuration_{};
};
