#include <string>

#include "serial/line.h"

// Network lines come next; until then they cannot be opened.
std::string open_net_line(const line_address&) { return "network lines are not built yet"; }
void net_receive(std::string&) {}
void net_send(const char*, std::size_t) {}
