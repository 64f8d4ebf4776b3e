// The fixture of the teleconference tests: a work directory of its own, the
// settings pointing at it, and builders of message records.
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

#include "console/console.h"
#include "console/link_screen.h"
#include "platform/config_block.h"
#include "platform/dos_file.h"
#include "platform/settings.h"
#include "line/memory_line.h"
#include "line/port.h"
#include "support/work_directory.h"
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

// A work directory of its own for each test, with the program-wide settings
// pointing at it and the configuration put back afterwards.
class tav_fixture : public ::testing::Test, protected work_directory {
protected:
    memory_line remote;  // the line the link talks on, in memory
    tav_fixture() : work_directory("tav") {}

    void SetUp() override {
        ASSERT_FALSE(dir().empty());
        work_path = Text(dir_with_slash());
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
        remote = memory_line{};
        use_memory_line(remote);
        com_port = 1;
        init_port(com_port);
        screen = text_screen{};
        use_message_window();
    }

    void set_own_node(std::uint8_t node) {
        own_node = node;
        own_node_text = node_number_text_of(node);
    }

    configuration_image saved_configuration_{};
};
