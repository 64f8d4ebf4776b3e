// Program-wide settings of the running link.
//
// Taken from the command line at start-up (COM port, link name, work path,
// forced node) and set by log-on (own node and its three-digit text); read by
// every subsystem.  They live for the whole run.  The options of the
// configuration block are in platform/config_block.h.
#pragma once

#include <cstdint>

#include "platform/text.h"

// The program's name and version as it shows itself, and its short name.
inline constexpr const char* program_name_and_version = "Wirebar v1.00b";
inline constexpr const char* program_short_name = "Wirebar";
// Who made it, for the banner, the title rows and the VER answer.
inline constexpr const char* maker_notice = "by Corwen";

extern std::uint8_t com_port;     // 1 = COM1; only the low 8 bits of parameter 1
extern Text link_name;            // the remote BBS's name, at most 30 characters
extern Text work_path;            // TAV's work directory, ending in '/'
extern std::uint8_t forced_node;  // 1 to 255 when parameter 4 was given, else 0

extern std::uint8_t own_node;     // the node the link occupies, 1 to 255
extern Text own_node_text;        // own node as three digits, "004"

// The most posts the link leaves unread at one node (marked slots in its
// table); posts beyond it are dropped and counted.  The settings file's
// unread_limit key.
inline constexpr std::uint32_t default_unread_limit = 4096;
extern std::uint32_t unread_limit;
