// Polling and fetching the own node's messages.
#pragma once

// True when the own change flag is exactly 1.
bool has_new_messages();
// Walks the own slot table, rendering every unread record in slot order,
// then clears the change flag.
void fetch_messages();
