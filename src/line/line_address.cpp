/*
 * Turns the text of a line address, a scheme with its target or a device path followed by
 * comma-separated options, into a filled line_address, and back into a sentence for people. Two
 * constexpr tables steer it: one row per scheme gives the target parser, session maker and
 * wording, and one row per option gives the kinds of line it fits and the reader that stores it.
 * The address part is parsed first, because the option checks look up the row of its scheme;
 * checks between options and the copying into the layers' own settings come last. Problems travel
 * upwards as text, "" meaning success, and the entry point resets the address on failure.
 */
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
#include "mrc/mrc_message.h"
#include "session/logon_script.h"

namespace {

// "65535" and below, digits only, not 0.
bool parse_port_number(std::string_view s, std::uint16_t& port) {
    // Five characters at most keeps n at 99999 or less, so the sum cannot overflow before the
    // range test below. Leading zeros pass: "00080" gives 80. port is written only on success,
    // which lets parse_listen_address try a bare port first and go on to other forms.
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

// The cast matters where char is signed: without it the bytes of UTF-8 text would be negative and
// count as control characters. An empty string gives false, so callers that need text test for
// emptiness themselves.
bool has_blank_or_control(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return true;
    return false;
}

// Splits "HOST:PORT" or "[V6]:PORT"; "" on success.
std::string parse_host_and_port(std::string_view s, line_address& address) {
    std::string_view host, port;
    if (!s.empty() && s.front() == '[') {
        // For "[::1]:80" close is 4, host becomes "::1" and port "80". The brackets are not
        // stored; host_and_port_in_words puts them back for display.
        auto close = s.find(']');
        if (close == std::string_view::npos) return "an IPv6 address lacks its closing ']'";
        host = s.substr(1, close - 1);
        // The size test comes first so that "[::1]" with nothing after it gives the message
        // instead of an index past the end. Callers with a default port append it before they get
        // here.
        if (close + 1 >= s.size() || s[close + 1] != ':') return "expected ':PORT' after ']'";
        port = s.substr(close + 2);
        if (host.find(':') == std::string_view::npos) return "brackets are only for IPv6 addresses";
    } else {
        // Without brackets the first colon ends the host, and a second one is refused because
        // nothing tells where an IPv6 address would stop: "::1:80" could be read in two ways.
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
    // The last '@' divides user from host, so a user name may itself contain one: "a@b@host" logs
    // on as "a@b". Without any '@' the user stays empty and ssh_in_words leaves out the "as" part.
    auto at = s.rfind('@');
    if (at != std::string_view::npos) {
        address.ssh.user = std::string(s.substr(0, at));
        if (address.ssh.user.empty()) return "the user before '@' is empty";
        if (has_blank_or_control(address.ssh.user))
            return "the user contains blanks or control characters";
        s = s.substr(at + 1);
    }
    // Colons inside brackets belong to the address, so a bracketed host lacks its port exactly
    // when the text ends in ']'. "[::1]" becomes "[::1]:22", while "[::1]:2022" is passed on as it
    // is. An empty target becomes ":22" and is then refused for its empty host.
    bool bracketed = !s.empty() && s.front() == '[';
    bool without_port = bracketed ? s.back() == ']' : s.find(':') == std::string_view::npos;
    if (without_port) return parse_host_and_port(std::string(s) + ":22", address);
    return parse_host_and_port(s, address);
}

// "HOST[:PORT]/CHANNEL" or "[V6][:PORT]/CHANNEL"; PORT defaults to 6667, or
// 6697 over TLS.
std::string parse_irc_target(std::string_view s, line_address& address) {
    // The first slash ends the server part; later ones stay in the channel and are left to
    // irc_channel_is_valid to judge.
    auto slash = s.find('/');
    if (slash == std::string_view::npos) return "expected HOST[:PORT]/CHANNEL";
    std::string_view where = s.substr(0, slash), channel = s.substr(slash + 1);
    if (!irc_channel_is_valid(channel))
        return "the channel must begin with #, &, + or ! and hold no blank, comma or control "
               "character (at most 50 characters)";
    bool bracketed = !where.empty() && where.front() == '[';
    bool without_port = bracketed ? where.back() == ']' : where.find(':') == std::string_view::npos;
    // Reads address.security, so parse_address must have copied it from the scheme's row before it
    // calls this parser; otherwise ircs: would get the port of irc:.
    const char* default_port = address.security == line_security::tls ? ":6697" : ":6667";
    address.irc.channel = std::string(channel);
    return parse_host_and_port(without_port ? std::string(where) + default_port : std::string(where),
                               address);
}

// "HOST[:PORT]/ROOM" or "[V6][:PORT]/ROOM"; PORT defaults to 5000, or 5001
// over TLS.  The room may be written with the '#' it is shown with.
std::string parse_mrc_target(std::string_view s, line_address& address) {
    auto slash = s.find('/');
    if (slash == std::string_view::npos) return "expected HOST[:PORT]/ROOM";
    std::string_view where = s.substr(0, slash), room = s.substr(slash + 1);
    // One leading '#' is dropped, so "#lobby" and "lobby" name the same room. The name is then
    // compared with what mrc_room_from makes of it: anything that function would change is refused
    // rather than silently altered. The test for empty is needed besides, since "#" alone leaves
    // nothing.
    if (!room.empty() && room.front() == '#') room.remove_prefix(1);
    if (room.empty() || mrc_room_from(room) != room)
        return "the room must be 1 to 30 characters of ASCII 33-125 without pipe colour codes";
    bool bracketed = !where.empty() && where.front() == '[';
    bool without_port = bracketed ? where.back() == ']' : where.find(':') == std::string_view::npos;
    const char* default_port = address.security == line_security::tls ? ":5001" : ":5000";
    address.mrc.room = std::string(room);
    return parse_host_and_port(without_port ? std::string(where) + default_port : std::string(where),
                               address);
}

// The kinds of line an option applies to, as bits.
constexpr unsigned on_device = 1, on_client = 2, on_listener = 4, on_tls_client = 8,
                   on_tls_listener = 16, on_ssh = 32, on_irc = 64, on_ircs = 128, on_mrc = 256,
                   on_mrcs = 512;
// Only the plain TLS streams are meant here; ircs: and mrcs: have bits of their own. That is why
// telnet= can name on_tls alone, while the certificate options add on_secure_chat.
constexpr unsigned on_tls = on_tls_client | on_tls_listener;
// IRC lines always speak UTF-8 and never telnet: only their own options
// apply, and over TLS the certificates.
constexpr unsigned on_any_irc = on_irc | on_ircs;
// MRC lines carry ASCII alone: the same holds for them.
constexpr unsigned on_any_mrc = on_mrc | on_mrcs;
constexpr unsigned on_secure_chat = on_ircs | on_mrcs;
// The IRC and MRC bits are not included. An option that should work there too must add on_any_irc
// or on_any_mrc in its row, as tries does with both and password-file with IRC only.
constexpr unsigned on_any_line = on_device | on_client | on_listener | on_tls | on_ssh;

using target_parser = std::string (*)(std::string_view s, line_address& address);
// What a line of a scheme does, in words, for --check.
using target_describer = std::string (*)(const line_address& address);

// A colon in the stored host can only come from a bracketed IPv6 address, since the parser splits
// other hosts at their colon. Host "::1" with port 80 therefore reads "[::1] port 80".
std::string host_and_port_in_words(const line_address& a) {
    std::string host = a.host.find(':') != std::string::npos ? "[" + a.host + "]" : a.host;
    return host + " port " + std::to_string(a.port);
}

std::string dial_in_words(const line_address& a) { return "dial " + host_and_port_in_words(a); }

std::string answer_in_words(const line_address& a) {
    return "answer calls on " + host_and_port_in_words(a);
}

std::string ssh_in_words(const line_address& a) {
    return "log on to the SSH server " + host_and_port_in_words(a) +
           (a.ssh.user.empty() ? "" : " as " + a.ssh.user);
}

std::string irc_in_words(const line_address& a) {
    return "join " + a.irc.channel + " on the IRC server " + host_and_port_in_words(a);
}

std::string mrc_in_words(const line_address& a) {
    return "enter the room " + a.mrc.room + " on the MRC hub " + host_and_port_in_words(a);
}


// One row holds everything that differs between schemes. A new scheme needs a row here, an option
// bit of its own if its options differ, and that bit in kinds_named and in the rows of the options
// it takes.
struct scheme {
    std::string_view prefix;
    line_kind kind;
    bool telnet;
    line_security security;
    target_parser parse;
    session_maker make_session;
    unsigned option_kind;  // which options apply: on_client, on_irc, ...
    bool logs_on_itself;   // the session logs on with password-file= itself
    target_describer describe;
};
// Each prefix includes its colon, so none is the beginning of another ("irc:" does not match
// "ircs:...") and the order of the rows does not matter.
constexpr scheme schemes[] = {
    {"tcp:", line_kind::client, false, line_security::none, parse_host_and_port, make_stream_line_session, on_client, false, dial_in_words},
    {"telnet:", line_kind::client, true, line_security::none, parse_host_and_port, make_stream_line_session, on_client, false, dial_in_words},
    {"tcp-listen:", line_kind::listener, false, line_security::none, parse_listen_address, make_stream_line_session, on_listener, false, answer_in_words},
    {"telnet-listen:", line_kind::listener, true, line_security::none, parse_listen_address, make_stream_line_session, on_listener, false, answer_in_words},
    {"tls:", line_kind::client, false, line_security::tls, parse_host_and_port, make_stream_line_session, on_tls_client, false, dial_in_words},
    {"tls-listen:", line_kind::listener, false, line_security::tls, parse_listen_address, make_stream_line_session, on_tls_listener, false, answer_in_words},
    {"ssh:", line_kind::client, false, line_security::ssh, parse_ssh_target, make_stream_line_session, on_ssh, true, ssh_in_words},
    {"irc:", line_kind::client, false, line_security::none, parse_irc_target, make_irc_line_session, on_irc, true, irc_in_words},
    {"ircs:", line_kind::client, false, line_security::tls, parse_irc_target, make_irc_line_session, on_ircs, true, irc_in_words},
    {"mrc:", line_kind::client, false, line_security::none, parse_mrc_target, make_mrc_line_session, on_mrc, false, mrc_in_words},
    {"mrcs:", line_kind::client, false, line_security::tls, parse_mrc_target, make_mrc_line_session, on_mrcs, false, mrc_in_words},
};

// The row of address's scheme; nullptr for a device.
const scheme* scheme_of(const line_address& address) {
    for (const scheme& s : schemes)
        if (s.prefix == address.scheme) return &s;
    return nullptr;
}

// --- options --------------------------------------------------------------

unsigned kind_bit(const line_address& address) {
    // A device path has no scheme and so no row; the missing row is what marks it as on_device. An
    // address must have been through parse_address for this to be right.
    const scheme* row = scheme_of(address);
    return row ? row->option_kind : on_device;
}

// Builds the list for "applies to ... only". The first three groups bring the word "lines" with
// them; a list made only of scheme names gets it once at the end, so the kinds of flood give "irc:
// and ircs: and mrc: and mrcs: lines".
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
    add(on_mrc, "mrc:");
    add(on_mrcs, "mrcs:");
    if ((kinds & (on_tls | on_ssh | on_any_irc | on_any_mrc)) && !(kinds & (on_device | on_client | on_listener)))
        names += " lines";
    return names;
}

// A file the program will read later: it must be a readable regular file now.
std::string read_file_name(std::string_view value, std::string& into) {
    if (value.empty()) return "needs a file name";
    // The system calls need a terminated string, which a view into the middle of the address text
    // is not. stat follows symbolic links, so a link to a regular file is accepted; directories,
    // pipes and devices are refused before the access test.
    std::string path(value);
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return "cannot find " + path;
    if (!S_ISREG(info.st_mode)) return path + " is not a regular file";
    if (access(path.c_str(), R_OK) != 0) return "cannot read " + path;
    into = path;
    return "";
}

// The field a row of the option table sets: the members from the address
// down, (address.*a).*b...
template <auto... path>
auto& field_of(line_address& address) {
    // A left fold over pointers to members: with &line_address::tls and &tls_settings::ca_file it
    // becomes (address.*a).*b. It returns a reference, so assigning to the result changes the
    // address itself. As the path is a template argument, each reader built on it is still a plain
    // function that fits option_reader.
    return (address .* ... .* path);
}

// Checks the file while the address is parsed, unlike read_text, which stores a name without
// looking whether such a file exists.
template <auto... path>
std::string read_file(std::string_view value, line_address& address) {
    return read_file_name(value, field_of<path...>(address));
}

std::string read_flow(std::string_view value, line_address& address) {
    flow_control& flow = address.device.flow;
    if (value == "none") flow = flow_control::none;
    else if (value == "xonxoff") flow = flow_control::xonxoff;
    else if (value == "rtscts") flow = flow_control::rtscts;
    else return "expected none, xonxoff or rtscts";
    return "";
}

std::string read_charset(std::string_view value, line_address& address) {
    if (value == "cp437") address.utf8 = false;
    else if (value == "utf-8" || value == "utf8") address.utf8 = true;
    else return "expected cp437 or utf-8";
    return "";
}

template <auto... path>
std::string read_on_off(std::string_view value, line_address& address) {
    bool& field = field_of<path...>(address);
    if (value == "on") field = true;
    else if (value == "off") field = false;
    else return "expected on or off";
    return "";
}

std::string read_nick(std::string_view value, line_address& address) {
    if (!irc_nick_is_valid(value))
        return "expected a nick of up to 30 letters, digits and []\\`_^{|}- that does not "
               "begin with a digit or '-'";
    address.irc.nick = std::string(value);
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

// The pace of a chat line's messages, in the settings of its layer.
template <auto layer>
std::string read_flood(std::string_view value, line_address& address) {
    // Works for any layer whose settings have flood_burst and flood_interval_ms. "5/2000" allows 5
    // lines at once, then one every 2000 ms; 0 is allowed for the interval but not for the burst.
    // The burst may already be stored when the interval proves bad, which does no harm because
    // parse_line_address resets the whole address on failure.
    auto& settings = address.*layer;
    auto slash = value.find('/');
    if (slash == std::string_view::npos ||
        !read_number(value.substr(0, slash), 1, 100, settings.flood_burst) ||
        !read_number(value.substr(slash + 1), 0, 60000, settings.flood_interval_ms))
        return "expected BURST/MS: 1 to 100 lines at once, then one every 0 to 60000 ms";
    return "";
}

template <auto layer>
std::string read_joins(std::string_view value, line_address& address) {
    bool& to_callers = (address.*layer).joins_to_callers;
    if (value == "callers") to_callers = true;
    else if (value == "window") to_callers = false;
    else return "expected callers or window";
    return "";
}

// A file or a command: anything but empty, blanks allowed.
template <auto... path>
std::string read_text(std::string_view value, line_address& address) {
    if (value.empty()) return "the value is empty";
    for (char c : value)
        if (static_cast<unsigned char>(c) < ' ' || c == 0x7f) return "the value contains control characters";
    field_of<path...>(address) = std::string(value);
    return "";
}

// A user or site name as MRC carries it.
template <auto... path>
std::string read_mrc_name(std::string_view value, line_address& address) {
    // Accepts a name only if mrc_name_from leaves it unchanged, so the user sees an error instead
    // of appearing under a different name.
    if (value.empty() || mrc_name_from(value) != value)
        return "expected 1 to 30 characters of ASCII 33-125 without pipe colour codes";
    field_of<path...>(address) = std::string(value);
    return "";
}

std::string read_tries(std::string_view value, line_address& address) {
    unsigned long n = 0;
    if (value.empty() || value.size() > 6) return "expected a number from 1 to 999999";
    for (char c : value) {
        if (c < '0' || c > '9') return "expected a number from 1 to 999999";
        n = n * 10 + static_cast<unsigned long>(c - '0');
    }
    // Zero cannot be asked for, because in address.tries it means no limit; to retry for ever the
    // option is left out.
    if (n == 0) return "expected a number from 1 to 999999";
    address.tries = static_cast<unsigned>(n);
    return "";
}

// The speeds termios names, as picocom's -b takes them.
std::string read_speed(std::string_view value, line_address& address) {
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
                address.device.speed = s;
                return "";
            }
    return "expected a serial speed such as 9600, 19200, 38400, 57600 or 115200";
}

// DATA PARITY STOP, as ser2net writes 8N1: 5 to 8, N, E or O, 1 or 2.
std::string read_framing(std::string_view value, line_address& address) {
    if (value.size() != 3 || value[0] < '5' || value[0] > '8' ||
        std::string_view("NEOneo").find(value[1]) == std::string_view::npos ||
        (value[2] != '1' && value[2] != '2'))
        return "expected data bits 5 to 8, parity N, E or O and stop bits 1 or 2, as 8N1";
    // "7e2" gives 7 data bits, parity 'E' and 2 stop bits. The parser never stores 0 data bits, so
    // describe_line_address can take 0 as no framing given.
    address.device.data_bits = value[0] - '0';
    address.device.parity = static_cast<char>(value[1] & ~0x20);  // upper case
    address.device.stop_bits = value[2] - '0';
    return "";
}

std::string read_eol(std::string_view value, line_address& address) {
    if (value == "cr") address.crlf = false;
    else if (value == "crlf") address.crlf = true;
    else return "expected cr or crlf";
    return "";
}

using option_reader = std::string (*)(std::string_view value, line_address& address);

// name is what stands before '='. read gets only the text after it, stores the value in the
// address and returns "" or a reason without the option's name, which parse_option puts in front.
struct option_rule {
    std::string_view name;
    unsigned kinds;  // on_device, on_client, ...
    option_reader read;
};

// Every option of every kind of line, and the layer's field it sets.  A
// name may have a row for each layer it belongs to; the row whose kinds
// hold the line's is the one used.
constexpr option_rule option_rules[] = {
    {"logon", on_any_line, read_file<&line_address::logon, &logon_settings::script>},
    {"password-file", on_any_line | on_any_irc,
     read_text<&line_address::logon, &logon_settings::password_file>},
    {"flow", on_device, read_flow},
    {"carrier", on_device, read_on_off<&line_address::device, &device_options::carrier>},
    {"speed", on_device, read_speed},
    {"framing", on_device, read_framing},
    {"eol", on_any_line, read_eol},
    {"tries", on_any_line | on_any_irc | on_any_mrc, read_tries},
    {"charset", on_any_line, read_charset},
    {"telnet", on_tls, read_on_off<&line_address::telnet>},
    {"ca", on_tls | on_secure_chat, read_text<&line_address::tls, &tls_settings::ca_file>},
    {"cert", on_tls | on_secure_chat, read_text<&line_address::tls, &tls_settings::cert_file>},
    {"key", on_tls | on_secure_chat, read_text<&line_address::tls, &tls_settings::key_file>},
    {"identity", on_ssh, read_text<&line_address::ssh, &ssh_client_settings::identity_file>},
    {"passphrase-file", on_ssh, read_text<&line_address::ssh, &ssh_client_settings::passphrase_file>},
    {"known-hosts", on_ssh, read_text<&line_address::ssh, &ssh_client_settings::known_hosts_file>},
    {"command", on_ssh, read_text<&line_address::ssh, &ssh_client_settings::command>},
    {"nick", on_any_irc, read_nick},
    {"channel-key-file", on_any_irc, read_text<&line_address::irc, &irc_settings::channel_key_file>},
    {"flood", on_any_irc, read_flood<&line_address::irc>},
    {"joins", on_any_irc, read_joins<&line_address::irc>},
    {"user", on_any_mrc, read_mrc_name<&line_address::mrc, &mrc_settings::user>},
    {"site", on_any_mrc, read_mrc_name<&line_address::mrc, &mrc_settings::site>},
    {"flood", on_any_mrc, read_flood<&line_address::mrc>},
    {"joins", on_any_mrc, read_joins<&line_address::mrc>},
};

std::string parse_option(std::string_view item, line_address& address,
                         std::vector<std::string_view>& seen) {
    // Only the first '=' divides name from value, so a value may contain more of them. A comma
    // cannot occur in a value, because parse_options has already split the list at every comma.
    auto equals = item.find('=');
    std::string_view name = item.substr(0, equals);
    if (name.empty()) return "an option is empty (two commas, or one at the end)";
    if (has_blank_or_control(name)) return "an option name contains blanks or control characters";
    // Collects the kinds of all rows by this name, so that a refusal names every line the option
    // fits. flood has an IRC row and an MRC row; on a tcp: line the message must list both, not
    // just the first row found.
    unsigned kinds = 0;  // of the rows by that name
    for (const option_rule& rule : option_rules)
        if (rule.name == name) kinds |= rule.kinds;
    for (const option_rule& rule : option_rules) {
        if (rule.name != name) continue;
        std::string shown(name);
        if (equals == std::string_view::npos) return "option " + shown + " needs =VALUE";
        if (!(kinds & kind_bit(address)))
            return "option " + shown + " applies to " + kinds_named(kinds) + " only";
        // The name fits this line, but through another layer's row: on an mrc: line the IRC row of
        // flood is passed over here and the MRC row is used. The test above guarantees that such a
        // row follows, so the loop cannot run out and report a known option as unknown.
        if (!(rule.kinds & kind_bit(address))) continue;
        for (std::string_view s : seen)
            if (s == name) return "option " + shown + " is given twice";
        // Recorded by name and not by row, and only once the option is known to fit the line. The
        // views point into the caller's address text, which outlives the parse.
        seen.push_back(name);
        std::string problem = rule.read(item.substr(equals + 1), address);
        return problem.empty() ? "" : "option " + shown + ": " + problem;
    }
    return "unknown option " + std::string(name);
}

// What one option needs of another, and what the log-on script needs.
std::string check_options_together(const line_address& address) {
    const logon_settings& options = address.logon;
    // An ssh: or IRC line logs on with the password itself; on the others
    // it is only for the log-on script.
    const scheme* row = scheme_of(address);
    bool logs_on_itself = row && row->logs_on_itself;
    // Without a script, ssh: and IRC lines may still have a password file, since their session
    // uses it. The file is not opened here in that case; only its name has been checked.
    if (options.script.empty()) {
        if (!options.password_file.empty() && !logs_on_itself)
            return "option password-file needs a logon script";
        return "";
    }
    if (chat_program().empty())
        return "option logon needs the chat program (Debian package ppp), which is not installed";
    std::ifstream in(options.script, std::ios::binary);
    std::string script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Script and password file must match in both directions: a \P with no file has nothing to
    // send, and a file with no \P would go unused. The second is accepted where the session itself
    // logs on with the password.
    bool uses_password = script_uses_password(script);
    if (uses_password && options.password_file.empty())
        return "the logon script " + options.script + " uses \\P but no password-file is given";
    if (!uses_password && !options.password_file.empty() && !logs_on_itself)
        return "option password-file: the logon script " + options.script + " has no \\P to put it in";
    if (!options.password_file.empty()) {
        secret password;
        std::string problem = read_password(options.password_file, password);
        // The password is read only to learn whether it can be; wiping comes before the problem is
        // looked at, so the early return cannot leave it in memory.
        wipe_secret(password);
        if (!problem.empty()) return "option password-file: " + problem;
    }
    return "";
}

std::string parse_options(std::string_view list, line_address& address) {
    std::vector<std::string_view> seen;
    // Runs once even for an empty list, so a comma with nothing after it reaches parse_option as
    // an empty item and is reported. The last item is the one with no comma behind it.
    while (true) {
        auto comma = list.find(',');
        std::string problem = parse_option(list.substr(0, comma), address, seen);
        if (!problem.empty()) return problem;
        if (comma == std::string_view::npos) break;
        list = list.substr(comma + 1);
    }
    // Waits until every option is stored, so logon= and password-file= may come in either order.
    return check_options_together(address);
}

std::string parse_address(std::string_view value, line_address& address) {
    for (const scheme& s : schemes) {
        // substr stops at the end of a shorter value, so comparing is fine for any length,
        // including the empty value.
        if (value.substr(0, s.prefix.size()) != s.prefix) continue;
        // These fields are set before s.parse runs because the IRC and MRC parsers choose their
        // default port by security. Options come later still, which lets telnet=on override the
        // false of a tls: row.
        address.kind = s.kind;
        address.scheme = s.prefix;
        address.telnet = s.telnet;
        address.security = s.security;
        address.make_session = s.make_session;
        return s.parse(value.substr(s.prefix.size()), address);
    }
    // Must stay ahead of front(), which is undefined on an empty view.
    if (value.empty()) return "the value is empty";
    if (value.front() != '/')
        return "expected a device path starting with '/', tcp:HOST:PORT, telnet:HOST:PORT, "
               "tcp-listen:[ADDR:]PORT, telnet-listen:[ADDR:]PORT, tls:HOST:PORT, "
               "tls-listen:[ADDR:]PORT, ssh:[USER@]HOST[:PORT], irc:HOST[:PORT]/CHANNEL, "
               "ircs:HOST[:PORT]/CHANNEL, mrc:HOST[:PORT]/ROOM or mrcs:HOST[:PORT]/ROOM";
    address.kind = line_kind::device;
    address.path = std::string(value);
    return "";
}

// What each layer takes from the address and the options every line has.
void hand_out_parts(line_address& address) {
    address.tls.server = address.kind == line_kind::listener;
    address.tls.host = address.host;
    address.ssh.host = address.host;
    address.ssh.port = address.port;
    address.ssh.password_file = address.logon.password_file;
    address.irc.password_file = address.logon.password_file;
}

}  // namespace

std::string parse_line_address(std::string_view value, line_address& address) {
    // Starts from defaults so that nothing from an earlier parse survives. value must therefore
    // not be a view into address itself, or it would change under the parser.
    address = line_address{};
    auto comma = value.find(',');
    std::string problem = parse_address(value.substr(0, comma), address);
    // Everything up to the first comma is the address, so a device path cannot contain one.
    // Without a comma the checks between options are skipped as well: no option was given that
    // could conflict.
    if (problem.empty() && comma != std::string_view::npos)
        problem = parse_options(value.substr(comma + 1), address);
    if (!problem.empty()) {
        // The parsers store as they go, so a bad last option would otherwise leave the host and
        // earlier options behind in an address that was refused.
        address = line_address{};
        return problem;
    }
    hand_out_parts(address);
    return "";
}

std::string com_variable_name(std::uint8_t port) {
    return "WIREBAR_COM" + std::to_string(port);
}

std::string com_port_value(std::uint8_t port) {
    // A variable that is set wins even when it is empty; parse_line_address then refuses the value
    // as empty instead of the default device being opened unnoticed.
    const char* set = std::getenv(com_variable_name(port).c_str());
    if (set) return set;
    // COM ports count from 1 and the tty devices from 0: port 1 is /dev/ttyS0. port must be at
    // least 1, as 0 would give the name /dev/ttyS-1.
    return "/dev/ttyS" + std::to_string(port - 1);
}

// Expects an address that parse_line_address accepted. "tcp:bbs:23,tries=3,eol=crlf" reads "dial
// bbs port 23; every line sent ends CR LF; end after 3 failures in a row", provided the other
// fields keep values that add no text.
std::string describe_line_address(const line_address& a) {
    std::string text;
    if (a.kind == line_kind::device) {
        text = "open the device " + a.path;
        if (a.device.speed != 0) text += " at " + std::to_string(a.device.speed) + " baud";
        if (a.device.data_bits != 0)
            text += std::string(", framing ") + static_cast<char>('0' + a.device.data_bits) +
                    a.device.parity + static_cast<char>('0' + a.device.stop_bits);
    } else {
        // Relies on kind and scheme having been set together: a kind other than device with no
        // known scheme would have no row, and the pointer would be null.
        text = scheme_of(a)->describe(a);
    }
    if (a.security == line_security::tls) text += " over TLS";
    if (a.telnet) text += ", speaking telnet";
    if (!a.logon.script.empty())
        text += "; run the log-on script " + a.logon.script + " at every connect";
    if (a.utf8) text += "; the line speaks UTF-8";
    if (a.crlf) text += "; every line sent ends CR LF";
    if (a.kind == line_kind::listener) return text;
    const char* again = a.kind == line_kind::device ? "open it again" : "redial";
    if (a.tries == 0) return text + "; " + again + " for ever";
    return text + "; end after " + std::to_string(a.tries) + " failures in a row";
}
