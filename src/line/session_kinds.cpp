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
    settings = address.irc;
    if (settings.nick.empty()) settings.nick = irc_nick_from_name(local_bbs_name().view());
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
