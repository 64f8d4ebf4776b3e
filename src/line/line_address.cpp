#include "line/line_address.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "irc/irc_session.h"
#include "line/session_kinds.h"
#include "session/logon_script.h"

namespace {

// "65535" and below, digits only, not 0.
bool parse_port_number(std::string_view s, std::uint16_t& port) {
    if (s.empty() || s.size() > 5) return false;
    unsigned long n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<unsigned long>(c - '0');
    }
    if (n == 0 || n > 65535) return false;
    port = static_cast<std::uint16_t>(n);
    return true;
}

bool has_blank_or_control(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return true;
    return false;
}

// Splits "HOST:PORT" or "[V6]:PORT"; "" on success.
std::string parse_host_and_port(std::string_view s, line_address& address) {
    std::string_view host, port;
    if (!s.empty() && s.front() == '[') {
        auto close = s.find(']');
        if (close == std::string_view::npos) return "an IPv6 address lacks its closing ']'";
        host = s.substr(1, close - 1);
        if (close + 1 >= s.size() || s[close + 1] != ':') return "expected ':PORT' after ']'";
        port = s.substr(close + 2);
        if (host.find(':') == std::string_view::npos) return "brackets are only for IPv6 addresses";
    } else {
        auto colon = s.find(':');
        if (colon == std::string_view::npos) return "expected HOST:PORT";
        host = s.substr(0, colon);
        port = s.substr(colon + 1);
        if (port.find(':') != std::string_view::npos)
            return "too many ':' (put an IPv6 address in brackets)";
    }
    if (host.empty()) return "the host is empty";
    if (has_blank_or_control(host)) return "the host contains blanks or control characters";
    if (!parse_port_number(port, address.port)) return "the port must be a number from 1 to 65535";
    address.host = std::string(host);
    return "";
}

// "PORT", "ADDR:PORT" or "[V6]:PORT".
std::string parse_listen_address(std::string_view s, line_address& address) {
    if (parse_port_number(s, address.port)) {
        address.host = "127.0.0.1";
        return "";
    }
    if (s.find(':') == std::string_view::npos)
        return "the port must be a number from 1 to 65535";
    return parse_host_and_port(s, address);
}

// "[USER@]HOST[:PORT]", PORT 22 when it is not given.
std::string parse_ssh_target(std::string_view s, line_address& address) {
    auto at = s.rfind('@');
    if (at != std::string_view::npos) {
        address.user = std::string(s.substr(0, at));
        if (address.user.empty()) return "the user before '@' is empty";
        if (has_blank_or_control(address.user)) return "the user contains blanks or control characters";
        s = s.substr(at + 1);
    }
    bool bracketed = !s.empty() && s.front() == '[';
    bool without_port = bracketed ? s.back() == ']' : s.find(':') == std::string_view::npos;
    if (without_port) return parse_host_and_port(std::string(s) + ":22", address);
    return parse_host_and_port(s, address);
}

// "HOST[:PORT]/CHANNEL" or "[V6][:PORT]/CHANNEL"; PORT defaults to 6667, or
// 6697 over TLS.
std::string parse_irc_target(std::string_view s, line_address& address) {
    address.irc = true;
    auto slash = s.find('/');
    if (slash == std::string_view::npos) return "expected HOST[:PORT]/CHANNEL";
    std::string_view where = s.substr(0, slash), channel = s.substr(slash + 1);
    if (!irc_channel_is_valid(channel))
        return "the channel must begin with #, &, + or ! and hold no blank, comma or control "
               "character (at most 50 characters)";
    bool bracketed = !where.empty() && where.front() == '[';
    bool without_port = bracketed ? where.back() == ']' : where.find(':') == std::string_view::npos;
    const char* default_port = address.security == line_security::tls ? ":6697" : ":6667";
    address.channel = std::string(channel);
    return parse_host_and_port(without_port ? std::string(where) + default_port : std::string(where),
                               address);
}

using target_parser = std::string (*)(std::string_view s, line_address& address);

struct scheme {
    std::string_view prefix;
    line_kind kind;
    bool telnet;
    line_security security;
    target_parser parse;
    session_maker make_session;
};
constexpr scheme schemes[] = {
    {"tcp:", line_kind::client, false, line_security::none, parse_host_and_port, make_stream_line_session},
    {"telnet:", line_kind::client, true, line_security::none, parse_host_and_port, make_stream_line_session},
    {"tcp-listen:", line_kind::listener, false, line_security::none, parse_listen_address, make_stream_line_session},
    {"telnet-listen:", line_kind::listener, true, line_security::none, parse_listen_address, make_stream_line_session},
    {"tls:", line_kind::client, false, line_security::tls, parse_host_and_port, make_stream_line_session},
    {"tls-listen:", line_kind::listener, false, line_security::tls, parse_listen_address, make_stream_line_session},
    {"ssh:", line_kind::client, false, line_security::ssh, parse_ssh_target, make_stream_line_session},
    {"irc:", line_kind::client, false, line_security::none, parse_irc_target, make_irc_line_session},
    {"ircs:", line_kind::client, false, line_security::tls, parse_irc_target, make_irc_line_session},
};

// --- options --------------------------------------------------------------

// The kinds of line an option applies to, as bits.
constexpr unsigned on_device = 1, on_client = 2, on_listener = 4, on_tls_client = 8,
                   on_tls_listener = 16, on_ssh = 32, on_irc = 64, on_ircs = 128;
constexpr unsigned on_tls = on_tls_client | on_tls_listener;
// IRC lines always speak UTF-8 and never telnet: only their own options
// apply, and over TLS the certificates.
constexpr unsigned on_any_irc = on_irc | on_ircs;
constexpr unsigned on_any_line = on_device | on_client | on_listener | on_tls | on_ssh;

unsigned kind_bit(const line_address& address) {
    if (address.irc) return address.security == line_security::tls ? on_ircs : on_irc;
    switch (address.kind) {
    case line_kind::device: return on_device;
    case line_kind::client:
        return address.security == line_security::tls   ? on_tls_client
               : address.security == line_security::ssh ? on_ssh
                                                        : on_client;
    case line_kind::listener:
        return address.security == line_security::tls ? on_tls_listener : on_listener;
    }
    return 0;
}

std::string kinds_named(unsigned kinds) {
    std::string names;
    auto add = [&](unsigned bit, const char* name) {
        if (!(kinds & bit)) return;
        if (!names.empty()) names += " and ";
        names += name;
    };
    add(on_device, "device lines");
    add(on_client, "tcp: and telnet: lines");
    add(on_listener, "listening lines");
    add(on_tls_client, "tls:");
    add(on_tls_listener, "tls-listen:");
    add(on_ssh, "ssh:");
    add(on_irc, "irc:");
    add(on_ircs, "ircs:");
    if ((kinds & (on_tls | on_ssh | on_any_irc)) && !(kinds & (on_device | on_client | on_listener)))
        names += " lines";
    return names;
}

// A file the program will read later: it must be a readable regular file now.
std::string read_file_name(std::string_view value, std::string& into) {
    if (value.empty()) return "needs a file name";
    std::string path(value);
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return "cannot find " + path;
    if (!S_ISREG(info.st_mode)) return path + " is not a regular file";
    if (access(path.c_str(), R_OK) != 0) return "cannot read " + path;
    into = path;
    return "";
}

std::string read_logon(std::string_view value, line_options& options) {
    return read_file_name(value, options.logon);
}

std::string read_flow(std::string_view value, line_options& options) {
    if (value == "none") options.flow = flow_control::none;
    else if (value == "xonxoff") options.flow = flow_control::xonxoff;
    else if (value == "rtscts") options.flow = flow_control::rtscts;
    else return "expected none, xonxoff or rtscts";
    return "";
}

std::string read_charset(std::string_view value, line_options& options) {
    if (value == "cp437") options.utf8 = false;
    else if (value == "utf-8" || value == "utf8") options.utf8 = true;
    else return "expected cp437 or utf-8";
    return "";
}

template <bool line_options::*field>
std::string read_on_off(std::string_view value, line_options& options) {
    if (value == "on") options.*field = true;
    else if (value == "off") options.*field = false;
    else return "expected on or off";
    return "";
}

std::string read_nick(std::string_view value, line_options& options) {
    if (!irc_nick_is_valid(value))
        return "expected a nick of up to 30 letters, digits and []\\`_^{|}- that does not "
               "begin with a digit or '-'";
    options.nick = std::string(value);
    return "";
}

// A decimal number from low to high; false when value is not one.
bool read_number(std::string_view value, long low, long high, int& number) {
    if (value.empty() || value.size() > 6) return false;
    long n = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
    }
    if (n < low || n > high) return false;
    number = static_cast<int>(n);
    return true;
}

std::string read_flood(std::string_view value, line_options& options) {
    auto slash = value.find('/');
    if (slash == std::string_view::npos ||
        !read_number(value.substr(0, slash), 1, 100, options.flood_burst) ||
        !read_number(value.substr(slash + 1), 0, 60000, options.flood_interval_ms))
        return "expected BURST/MS: 1 to 100 lines at once, then one every 0 to 60000 ms";
    return "";
}

std::string read_joins(std::string_view value, line_options& options) {
    if (value == "callers") options.joins_to_callers = true;
    else if (value == "window") options.joins_to_callers = false;
    else return "expected callers or window";
    return "";
}

// A file or a command: anything but empty, blanks allowed.
template <std::string line_options::*field>
std::string read_text(std::string_view value, line_options& options) {
    if (value.empty()) return "the value is empty";
    for (char c : value)
        if (static_cast<unsigned char>(c) < ' ' || c == 0x7f) return "the value contains control characters";
    options.*field = std::string(value);
    return "";
}

std::string read_tries(std::string_view value, line_options& options) {
    unsigned long n = 0;
    if (value.empty() || value.size() > 6) return "expected a number from 1 to 999999";
    for (char c : value) {
        if (c < '0' || c > '9') return "expected a number from 1 to 999999";
        n = n * 10 + static_cast<unsigned long>(c - '0');
    }
    if (n == 0) return "expected a number from 1 to 999999";
    options.tries = static_cast<unsigned>(n);
    return "";
}

// The speeds termios names, as picocom's -b takes them.
std::string read_speed(std::string_view value, line_options& options) {
    static constexpr unsigned speeds[] = {50,     75,     110,    134,    150,    200,
                                          300,    600,    1200,   1800,   2400,   4800,
                                          9600,   19200,  38400,  57600,  115200, 230400,
                                          460800, 500000, 576000, 921600, 1000000,
                                          1152000, 1500000, 2000000, 2500000, 3000000,
                                          3500000, 4000000};
    int n = 0;
    if (read_number(value, 1, 4000000, n))
        for (unsigned s : speeds)
            if (s == static_cast<unsigned>(n)) {
                options.speed = s;
                return "";
            }
    return "expected a serial speed such as 9600, 19200, 38400, 57600 or 115200";
}

// DATA PARITY STOP, as ser2net writes 8N1: 5 to 8, N, E or O, 1 or 2.
std::string read_framing(std::string_view value, line_options& options) {
    if (value.size() != 3 || value[0] < '5' || value[0] > '8' ||
        std::string_view("NEOneo").find(value[1]) == std::string_view::npos ||
        (value[2] != '1' && value[2] != '2'))
        return "expected data bits 5 to 8, parity N, E or O and stop bits 1 or 2, as 8N1";
    options.data_bits = value[0] - '0';
    options.parity = static_cast<char>(value[1] & ~0x20);  // upper case
    options.stop_bits = value[2] - '0';
    return "";
}

std::string read_eol(std::string_view value, line_options& options) {
    if (value == "cr") options.crlf = false;
    else if (value == "crlf") options.crlf = true;
    else return "expected cr or crlf";
    return "";
}

using option_reader = std::string (*)(std::string_view value, line_options& options);

struct option_rule {
    std::string_view name;
    unsigned kinds;  // on_device, on_client, ...
    option_reader read;
};

// Every option of every kind of line.
constexpr option_rule option_rules[] = {
    {"logon", on_any_line, read_logon},
    {"password-file", on_any_line | on_any_irc, read_text<&line_options::password_file>},
    {"flow", on_device, read_flow},
    {"carrier", on_device, read_on_off<&line_options::carrier>},
    {"speed", on_device, read_speed},
    {"framing", on_device, read_framing},
    {"eol", on_any_line, read_eol},
    {"tries", on_any_line | on_any_irc, read_tries},
    {"charset", on_any_line, read_charset},
    {"telnet", on_tls, read_on_off<&line_options::telnet>},
    {"ca", on_tls | on_ircs, read_text<&line_options::ca_file>},
    {"cert", on_tls | on_ircs, read_text<&line_options::cert_file>},
    {"key", on_tls | on_ircs, read_text<&line_options::key_file>},
    {"identity", on_ssh, read_text<&line_options::identity_file>},
    {"passphrase-file", on_ssh, read_text<&line_options::passphrase_file>},
    {"known-hosts", on_ssh, read_text<&line_options::known_hosts_file>},
    {"command", on_ssh, read_text<&line_options::command>},
    {"nick", on_any_irc, read_nick},
    {"channel-key-file", on_any_irc, read_text<&line_options::channel_key_file>},
    {"flood", on_any_irc, read_flood},
    {"joins", on_any_irc, read_joins},
};

std::string parse_option(std::string_view item, line_address& address,
                         std::vector<std::string_view>& seen) {
    auto equals = item.find('=');
    std::string_view name = item.substr(0, equals);
    if (name.empty()) return "an option is empty (two commas, or one at the end)";
    if (has_blank_or_control(name)) return "an option name contains blanks or control characters";
    for (const option_rule& rule : option_rules) {
        if (rule.name != name) continue;
        std::string shown(name);
        if (equals == std::string_view::npos) return "option " + shown + " needs =VALUE";
        if (!(rule.kinds & kind_bit(address)))
            return "option " + shown + " applies to " + kinds_named(rule.kinds) + " only";
        for (std::string_view s : seen)
            if (s == name) return "option " + shown + " is given twice";
        seen.push_back(name);
        std::string problem = rule.read(item.substr(equals + 1), address.options);
        return problem.empty() ? "" : "option " + shown + ": " + problem;
    }
    return "unknown option " + std::string(name);
}

// What one option needs of another, and what the log-on script needs.
std::string check_options_together(const line_address& address) {
    const line_options& options = address.options;
    // An ssh: or IRC line logs on with the password itself; on the others
    // it is only for the log-on script.
    bool logs_on_itself = address.security == line_security::ssh || address.irc;
    if (options.logon.empty()) {
        if (!options.password_file.empty() && !logs_on_itself)
            return "option password-file needs a logon script";
        return "";
    }
    if (chat_program().empty())
        return "option logon needs the chat program (Debian package ppp), which is not installed";
    std::ifstream in(options.logon, std::ios::binary);
    std::string script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    bool uses_password = script_uses_password(script);
    if (uses_password && options.password_file.empty())
        return "the logon script " + options.logon + " uses \\P but no password-file is given";
    if (!uses_password && !options.password_file.empty() && !logs_on_itself)
        return "option password-file: the logon script " + options.logon + " has no \\P to put it in";
    if (!options.password_file.empty()) {
        secret password;
        std::string problem = read_password(options.password_file, password);
        wipe_secret(password);
        if (!problem.empty()) return "option password-file: " + problem;
    }
    return "";
}

std::string parse_options(std::string_view list, line_address& address) {
    std::vector<std::string_view> seen;
    while (true) {
        auto comma = list.find(',');
        std::string problem = parse_option(list.substr(0, comma), address, seen);
        if (!problem.empty()) return problem;
        if (comma == std::string_view::npos) break;
        list = list.substr(comma + 1);
    }
    return check_options_together(address);
}

std::string parse_address(std::string_view value, line_address& address) {
    for (const scheme& s : schemes) {
        if (value.substr(0, s.prefix.size()) != s.prefix) continue;
        address.kind = s.kind;
        address.telnet = s.telnet;
        address.security = s.security;
        address.make_session = s.make_session;
        return s.parse(value.substr(s.prefix.size()), address);
    }
    if (value.empty()) return "the value is empty";
    if (value.front() != '/')
        return "expected a device path starting with '/', tcp:HOST:PORT, telnet:HOST:PORT, "
               "tcp-listen:[ADDR:]PORT, telnet-listen:[ADDR:]PORT, tls:HOST:PORT, "
               "tls-listen:[ADDR:]PORT, ssh:[USER@]HOST[:PORT], irc:HOST[:PORT]/CHANNEL or "
               "ircs:HOST[:PORT]/CHANNEL";
    address.kind = line_kind::device;
    address.path = std::string(value);
    return "";
}

}  // namespace

std::string parse_line_address(std::string_view value, line_address& address) {
    address = line_address{};
    auto comma = value.find(',');
    std::string problem = parse_address(value.substr(0, comma), address);
    if (problem.empty() && comma != std::string_view::npos)
        problem = parse_options(value.substr(comma + 1), address);
    if (problem.empty() && address.options.telnet) address.telnet = true;
    if (!problem.empty()) address = line_address{};
    return problem;
}

std::string com_variable_name(std::uint8_t port) {
    return "WIREBAR_COM" + std::to_string(port);
}

std::string com_port_value(std::uint8_t port) {
    const char* set = std::getenv(com_variable_name(port).c_str());
    if (set) return set;
    return "/dev/ttyS" + std::to_string(port - 1);
}

std::string describe_line_address(const line_address& a) {
    std::string host = a.host.find(':') != std::string::npos ? "[" + a.host + "]" : a.host;
    std::string text;
    if (a.kind == line_kind::device) {
        text = "open the device " + a.path;
    } else if (a.irc) {
        text = "join " + a.channel + " on the IRC server " + host + " port " +
               std::to_string(a.port);
    } else if (a.security == line_security::ssh) {
        text = "log on to the SSH server " + host + " port " + std::to_string(a.port) +
               (a.user.empty() ? "" : " as " + a.user);
    } else if (a.kind == line_kind::listener) {
        text = "answer calls on " + host + " port " + std::to_string(a.port);
    } else {
        text = "dial " + host + " port " + std::to_string(a.port);
    }
    if (a.security == line_security::tls) text += " over TLS";
    if (a.telnet || a.options.telnet) text += ", speaking telnet";
    if (!a.options.logon.empty())
        text += "; run the log-on script " + a.options.logon + " at every connect";
    if (a.options.utf8) text += "; the line speaks UTF-8";
    if (a.kind == line_kind::listener) return text;
    const char* again = a.kind == line_kind::device ? "open it again" : "redial";
    if (a.options.tries == 0) return text + "; " + again + " for ever";
    return text + "; end after " + std::to_string(a.options.tries) + " failures in a row";
}
