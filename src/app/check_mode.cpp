// wirebar --check: the link mode's checks, in the link's order, without the
// link.  Nothing is claimed, written or dialled: the work directory's tables
// are only read, the line's files are loaded and let go, a device is looked
// at but not opened.  The exit code is the one the link would have ended
// with.
#include "app/check_mode.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "app/command_line.h"
#include "config/settings_file.h"
#include "console/console.h"
#include "line/line_address.h"
#include "line/port.h"
#include "link/incoming.h"
#include "platform/dos_file.h"
#include "platform/exit_codes.h"
#include "platform/run_time_error.h"
#include "platform/settings.h"
#include "tav/node_claim.h"

namespace {

int refused(int code) {
    write_line("Check failed: the link would end with exit code " + std::to_string(code) + ".");
    return code;
}

// Why the device cannot be opened, as far as can be told without opening
// it (an open may raise DTR and wake a modem); "" when nothing is wrong.
std::string device_problem(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return "cannot open " + path + ": " + std::strerror(errno);
    if (!S_ISCHR(st.st_mode)) return path + " is not a terminal device";
    if (::access(path.c_str(), R_OK | W_OK) != 0)
        return "cannot open " + path + ": " + std::strerror(errno);
    return "";
}

std::string settings_source() {
    if (!settings_file_in_use()) return "those inside the executable (" +
                                        std::string(settings_variable) + " is not set)";
    return settings_file_path() + ", read";
}

std::string ignore_list_state() {
    std::string path = ignore_list_path();
    int fd = -1;
    if (dos_open_to_read(path, fd) != 0)
        return path + " cannot be read: the link would show all text";
    dos_close(fd);
    return path + ", readable";
}

}  // namespace

int run_check_mode(const parameter_list& p) {
    int status = link_parameters_check(p);
    if (status != exit_code::orderly) return refused(status);
    try {
        if (settings_file_in_use()) load_settings_file(false);
    } catch (const program_exit& e) {
        return refused(e.code);
    }
    std::string value = com_port_value(com_port);
    std::string maps_to = com_variable_name(com_port) + "=" + printable(value);
    if (std::optional<port_open_failure> failure = check_port(com_port)) {
        write_line("Line: COM" + std::to_string(com_port) + " (" + failure->maps_to +
                   "): " + failure->reason);
        return refused(failure->for_good ? exit_code::line_configuration
                                         : exit_code::line_not_opened);
    }
    node_choice choice = choose_node();
    if (choice.node == 0) {
        write_line(choice.refusal);
        return refused(choice.end_code);
    }
    line_address address;
    parse_line_address(value, address);
    write_line("Settings: " + settings_source());
    write_line("Work directory: " + work_path.str() + ", node " + std::to_string(choice.node) +
               (forced_node != 0 ? " (forced)" : " (the first free)"));
    write_line("Line: COM" + std::to_string(com_port) + " (" + maps_to +
               "): " + printable(describe_line_address(address)));
    write_line("Ignore list: " + printable(ignore_list_state()));
    if (address.kind == line_kind::device) {
        std::string problem = device_problem(address.path);
        if (!problem.empty()) {
            write_line("Line: " + printable(problem));
            return refused(exit_code::line_not_opened);
        }
    }
    write_line("Check passed: nothing was claimed, written or dialled.");
    return exit_code::orderly;
}
