#include "link/link_host.h"

#include <csignal>
#include <deque>
#include <mutex>

#include "console/link_screen.h"
#include "platform/text.h"

namespace {

volatile std::sig_atomic_t stop_signals = 0;

void on_stop_signal(int) {
    if (stop_signals < 2) stop_signals = stop_signals + 1;
    // The end of the link sends its goodbye; a second signal means the
    // operator does not want to wait for a line that has stopped taking
    // characters.
    if (stop_signals >= 2) abandon_line_output();
}

// Events wait here until the loop shows them; a line that keeps failing
// must not grow the queue without bound, so the oldest are dropped.
constexpr std::size_t max_queued_events = 64;
std::mutex events_lock;
std::deque<std::string> queued_events;

// The detail comes from outside (a peer's address, an error text); it is
// shown through the ANSI interpreter, so no control byte may pass.
std::string printable(const std::string& s) {
    std::string out = s;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 32) c = '?';
    return out;
}

}  // namespace

void watch_for_link_stop() {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int s : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(s, &action, nullptr);
}

bool link_stop_requested() { return stop_signals != 0; }
bool link_stop_urgent() { return stop_signals >= 2; }
void forget_link_stop() { stop_signals = 0; }

void queue_line_event(line_event event, const std::string& detail) {
    std::lock_guard<std::mutex> hold(events_lock);
    if (queued_events.size() == max_queued_events) queued_events.pop_front();
    queued_events.push_back(line_event_text(event, detail));
}

void watch_line_events() { set_line_event_hook(queue_line_event); }

std::string line_event_text(line_event event, const std::string& detail) {
    std::string d = printable(detail);
    switch (event) {
        case line_event::connected: return "Connected to " + d;
        case line_event::dropped: return "Connection dropped: " + d;
        case line_event::redialling: return "Redialling " + d;
        case line_event::caller_accepted: return "Caller connected from " + d;
        case line_event::output_dropped: return "Output lost: " + d;
    }
    return d;
}

void show_line_events() {
    std::deque<std::string> events;
    {
        std::lock_guard<std::mutex> hold(events_lock);
        events.swap(queued_events);
    }
    for (const std::string& e : events) show_and_send(Text(e), "Line", false);
}
