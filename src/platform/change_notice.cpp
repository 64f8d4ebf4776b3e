#include "platform/change_notice.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace {

// Writes only: closing a file opened for writing is no change (every reader
// of the flags opens them for reading and writing), and neither is touching
// its times.
constexpr std::uint32_t watched_events = IN_MODIFY | IN_DELETE_SELF | IN_MOVE_SELF;

void add_watch(change_notice& notice) {
    notice.watch = inotify_add_watch(notice.fd, notice.path.c_str(), watched_events);
}

}  // namespace

void watch_file_changes(change_notice& notice, const std::string& path) {
    stop_watching_file(notice);
    notice.path = path;
    notice.fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (notice.fd >= 0) add_watch(notice);
}

bool take_file_changes(change_notice& notice) {
    if (notice.fd < 0) return false;
    bool changed = false, lost_watch = notice.watch < 0;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        ssize_t n = read(notice.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
            auto* event = reinterpret_cast<inotify_event*>(buffer + at);
            if (event->mask & IN_MODIFY) changed = true;
            if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) lost_watch = true;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    if (lost_watch) {
        // A new file under the name counts as a change: it was written.
        if (notice.watch >= 0) inotify_rm_watch(notice.fd, notice.watch);
        add_watch(notice);
        changed = changed || notice.watch >= 0;
    }
    return changed;
}

void keep_watching_file(change_notice& notice) {
    if (notice.fd >= 0 && notice.watch < 0) add_watch(notice);
}

void stop_watching_file(change_notice& notice) {
    if (notice.fd >= 0) close(notice.fd);
    notice = change_notice{};
}
