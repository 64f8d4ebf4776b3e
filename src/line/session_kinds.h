// The sessions of the kinds of line: how each kind's session is made from
// its address.  The table of kinds in line_address.cpp names one maker per
// kind; the network line calls it once, when the line is opened.
#pragma once

#include <memory>
#include <string>

#include "irc/irc_session.h"
#include "mrc/mrc_session.h"
#include "line/line_address.h"
#include "session/session.h"

// The bytes as they are, or telnet (tcp:, telnet:, tls:, ssh: and the
// listeners).
std::string make_stream_line_session(const line_address& address,
                                     std::unique_ptr<line_session>& session);
// An IRC channel (irc:, ircs:).
std::string make_irc_line_session(const line_address& address,
                                  std::unique_ptr<line_session>& session);
// A Multi Relay Chat room (mrc:, mrcs:).
std::string make_mrc_line_session(const line_address& address,
                                  std::unique_ptr<line_session>& session);

// The IRC client's settings for the line at address: its options, the nick,
// when not given, made from the local BBS name; "" on success, else why a
// file named by an option cannot be used.
std::string irc_settings_of(const line_address& address, irc_settings& settings);
// The MRC client's settings for the line at address: its options, the
// site, when not given, made from the local BBS name and the user from the
// link name; "" on success, else why no valid name could be made.
std::string mrc_settings_of(const line_address& address, mrc_settings& settings);
