// The link loop: the body of a running link.
#pragma once

// Announces the link, relays traffic both ways until ESC (or SIGINT, SIGTERM,
// SIGHUP) and says goodbye to both sides.
void run_link();
