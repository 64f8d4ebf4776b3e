// What every kind of line shares: the hook through which it reports its
// events, and the greeting it sends when it comes back.

#include "line/line.h"

#include "platform/clock.h"
#include "line/outbox.h"
#include "platform/text.h"
#include "session/logon_script.h"

namespace {

// Shared by all lines in the process, not held per line; a null hook means no one is listening.
line_event_hook event_hook = nullptr;
line_wait_hook wait_hook = nullptr;
std::string greeting;
bool gave_up_for_good = false;
bool ends_crlf = false;

// Doubles the pause up to 30 s: 5 gives 10, 20 gives 30. A longer pause set by a refusal, say 60,
// comes back down to 30 here.
int longer_redial_pause(int pause_s) {
    constexpr int longest_redial_pause_s = 30;
    return pause_s * 2 > longest_redial_pause_s ? longest_redial_pause_s : pause_s * 2;
}

}  // namespace

void report_line_event(line_event event, const std::string& detail) {
    if (event_hook) event_hook(event, detail);
}

void report_line_given_up_for_good(const std::string& detail) {
    // Set before the event goes out, so a hook that asks line_gave_up_for_good already gets true.
    gave_up_for_good = true;
    report_line_event(line_event::given_up, detail);
}

bool line_gave_up_for_good() { return gave_up_for_good; }

void set_line_event_hook(line_event_hook hook) { event_hook = hook; }

void set_line_wait_hook(line_wait_hook hook) { wait_hook = hook; }

bool line_wait_should_end() { return wait_hook && wait_hook(); }

void set_line_greeting(const std::string& bytes) { greeting = bytes; }

void set_line_ends(bool crlf) { ends_crlf = crlf; }

std::string line_ended(std::string_view bytes) {
    if (!ends_crlf) return std::string(bytes);
    std::string ended;
    ended.reserve(bytes.size() + 8);
    for (char c : bytes) {
        ended += c;
        // Expects bare CRs: a CR already followed by LF would end up with two LFs.
        if (c == '\r') ended += '\n';
    }
    return ended;
}

void schedule_retry(retry_pacing& pacing, const std::string& where, const std::string& why) {
    pacing.retry_at_ms = monotonic_milliseconds() + pacing.pause_s * 1000LL;
    report_line_event(line_event::redialling,
                      where + " in " + std::to_string(pacing.pause_s) + " s (" + why + ")");
    // Lengthened only after use, so the wait and the reported seconds agree, and the new value
    // serves the next failure.
    pacing.pause_s = longer_redial_pause(pacing.pause_s);
}

bool retry_after_failure(retry_pacing& pacing, unsigned tries, const std::string& where,
                         const std::string& why) {
    ++pacing.failures;
    // With tries 3, two failures schedule a retry and the third gives up; 0 means no limit.
    if (tries > 0 && pacing.failures >= tries) {
        report_line_event(line_event::given_up, where + ": " + why);
        return false;
    }
    schedule_retry(pacing, where, why);
    return true;
}

std::string logon_refused(retry_pacing& pacing, const std::string& why) {
    ++pacing.refusals;
    int pause_s = refusal_pause_s(pacing.refusals);
    // Only ever raises the pause, and schedules nothing itself: it must run before schedule_retry
    // to affect the coming wait.
    if (pacing.pause_s < pause_s) pacing.pause_s = pause_s;
    return why + "; a refused log-on waits a minute before the next, doubling to half an hour";
}

std::string start_of_traffic(retry_pacing& pacing, outbox& box, const std::string& peer) {
    pacing.failures = 0;
    pacing.refusals = 0;
    report_line_event(line_event::line_up, peer);
    report_dropped_output(box, monotonic_milliseconds(), true);
    // The greeting precedes the queued output; only the greeting gets its line ends converted
    // here.
    return line_ended(greeting) + take_outbox(box);
}

void report_logon_log(logon_run& run) {
    for (const std::string& line : run.log_lines) report_line_event(line_event::logon, line);
    // Emptied so that a later call on the same run reports only new lines.
    run.log_lines.clear();
}
