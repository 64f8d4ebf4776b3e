/*
 * Turns a line address into a session: the IRC and MRC makers fill a settings struct from the
 * address and construct the session only when that step returns an empty string. Otherwise they
 * hand its text back and leave the caller's session pointer untouched.
 */
#include "line/session_kinds.h"

#include "platform/config_block.h"
#include "platform/settings.h"
#include "session/irc_line.h"
#include "session/mrc_line.h"
#include "session/stream_session.h"

std::string make_stream_line_session(const line_address& address,
                                     std::unique_ptr<line_session>& session) {
    // No options are checked here, so this maker has no refusal to report.
    session = make_stream_session(address.telnet, address.kind == line_kind::listener);
    return "";
}

std::string irc_settings_of(const line_address& address, irc_settings& settings) {
    // Overwrites whatever the caller had in settings; the defaults below go into this copy, not
    // into the address.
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

std::string mrc_settings_of(const line_address& address, mrc_settings& settings) {
    settings = address.mrc;
    if (settings.site.empty()) settings.site = mrc_name_from(local_bbs_name().view());
    if (settings.user.empty()) settings.user = mrc_name_from(link_name.view());
    // The made names can be empty too, hence this second test. With both empty, only the site is
    // reported.
    if (settings.site.empty())
        return "the local BBS name makes no MRC site name (ASCII 33-125): give site=";
    if (settings.user.empty()) return "the link name makes no MRC user name (ASCII 33-125): give user=";
    return "";
}

std::string make_mrc_line_session(const line_address& address,
                                  std::unique_ptr<line_session>& session) {
    mrc_settings settings;
    std::string problem = mrc_settings_of(address, settings);
    if (!problem.empty()) return problem;
    session = std::make_unique<mrc_line_session>(settings);
    return "";
}
