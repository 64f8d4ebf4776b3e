// A teleconference work directory in a fresh temporary folder, removed with
// everything in it at the end, and the readers and writers that set up its
// files and read them back byte by byte.
//
// The folder starts empty; make_teleconference() writes the files of a
// teleconference with every node free (or every node taken) and no messages.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/text.h"
#include "support/files.h"
#include "support/temporary_directory.h"
#include "tav/records.h"

class work_directory {
public:
    // tag names the folder, /tmp/wirebar-<tag>-XXXXXX, so that a leftover
    // says which tests made it.
    explicit work_directory(const std::string& tag) : temp_(tag) {}

    // The folder without a final slash; empty when it could not be made.
    const std::string& dir() const { return temp_.path; }
    // The folder as a work path: with its final slash.
    std::string dir_with_slash() const { return temp_.path + "/"; }
    std::string path(const std::string& name) const { return temp_.path + "/" + name; }

    void write(const std::string& name, const std::string& content) const {
        write_file(path(name), content);
    }
    std::string read(const std::string& name) const { return read_file(path(name)); }
    bool exists(const std::string& name) const { return std::filesystem::exists(path(name)); }

    static std::string slots_of(unsigned n) {
        return "MIDX" + node_number_text_of(static_cast<std::uint8_t>(n)).str() + ".TAV";
    }
    static std::string messages_of(unsigned n) {
        return "NODE" + node_number_text_of(static_cast<std::uint8_t>(n)).str() + ".TAV";
    }

    // The files of a teleconference of `nodes` nodes: blank node records, the
    // in-use table with every byte `in_use` (0: all free), no change flags,
    // and an empty slot table and message file per node.
    void make_teleconference(unsigned nodes, char in_use = 0) const {
        write(node_records_name, std::string(nodes * node_record_size, '\0'));
        write(in_use_table_name, std::string(nodes, in_use));
        write(change_flags_name, std::string(nodes, '\0'));
        for (unsigned n = 1; n <= nodes; ++n) {
            write(slots_of(n), "");
            write(messages_of(n), "");
        }
    }

    // Byte n - 1 of a one-byte-per-node table; -1 past its end.
    int byte_of(const std::string& name, unsigned n) const {
        std::string all = read(name);
        return n - 1 < all.size() ? static_cast<unsigned char>(all[n - 1]) : -1;
    }
    // Sets byte n - 1 of a one-byte-per-node table, growing it with zeros.
    void set_byte(const std::string& name, unsigned n, int value) const {
        std::string all = read(name);
        if (all.size() < n) all.resize(n, '\0');
        all[n - 1] = static_cast<char>(value);
        write(name, all);
    }

    // Puts a caller with this handle and sex on node n and marks it in use.
    void seat_caller(std::uint8_t n, const Text& handle, bool female = false) const {
        node_record r;
        text_to_c_field(handle, r.handle);
        r.sex = female ? 1 : 0;
        node_record_bytes b = encode_node_record(r);
        std::string all = read(node_records_name);
        all.replace((n - 1) * node_record_size, node_record_size, std::string(b.begin(), b.end()));
        write(node_records_name, all);
        set_byte(in_use_table_name, n, 1);
    }

    // The handle in node n's record.
    Text handle_of(unsigned n) const {
        std::string all = read(node_records_name);
        node_record_bytes b{};
        std::copy_n(all.begin() + static_cast<long>((n - 1) * node_record_size), b.size(),
                    b.begin());
        return c_field_to_text(decode_node_record(b).handle);
    }

    // The unread records of node n's message file, in slot order.
    std::vector<message_record> unread_messages(unsigned n) const {
        std::string slots = read(slots_of(n));
        std::string records = read(messages_of(n));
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

    // Every file of the folder with its content, for "nothing changed"
    // checks.
    std::map<std::string, std::string> snapshot() const {
        std::map<std::string, std::string> files;
        for (const auto& e : std::filesystem::directory_iterator(dir()))
            files[e.path().filename().string()] = read_file(e.path().string());
        return files;
    }

private:
    temporary_directory temp_;
};
