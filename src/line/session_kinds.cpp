#include "line/session_kinds.h"

#include "platform/config_block.h"
#include "session/irc_line.h"
#include "session/stream_session.h"

std::string make_stream_line_session(const line_address& address,
                                     std::unique_ptr<line_session>& session) {
    session = make_stream_session(address.telnet, address.kind == line_kind::listener);
    return "";
}

std::string irc_settings_of(const line_address& address, irc_settings& settings) {
    const line_options& o = address.options;
    settings = irc_settings{};
    settings.channel = address.channel;
    settings.nick = o.nick.empty() ? irc_nick_from_name(local_bbs_name().view()) : o.nick;
    settings.flood_burst = o.flood_burst;
    settings.flood_interval_ms = o.flood_interval_ms;
    settings.joins_to_callers = o.joins_to_callers;
    settings.password_file = o.password_file;
    settings.channel_key_file = o.channel_key_file;
    return check_irc_secrets(settings);
}

std::string make_irc_line_session(const line_address& address,
                                  std::unique_ptr<line_session>& session) {
    irc_settings settings;
    std::string problem = irc_settings_of(address, settings);
    if (!problem.empty()) return problem;
    session = std::make_unique<irc_line_session>(settings);
    return "";
}
