/*
 * Defines the link's settings; numbers start at 0, except unread_limit.
 */
#include "platform/settings.h"

std::uint8_t com_port = 0;
Text link_name;
Text work_path;
std::uint8_t forced_node = 0;

std::uint8_t own_node = 0;
Text own_node_text;
std::uint32_t unread_limit = default_unread_limit;
