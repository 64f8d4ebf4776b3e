// What a COM port is mapped to: the value of WIREBAR_COM<n>, parsed.
//
//   /dev/ttyS0                  a tty device (any absolute path)
//   tcp:HOST:PORT               dial out over TCP
//   telnet:HOST:PORT            dial out, speaking telnet
//   tcp-listen:[ADDR:]PORT      answer on ADDR (default 127.0.0.1)
//   telnet-listen:[ADDR:]PORT   answer, speaking telnet
//   tls:HOST:PORT               dial out over TLS
//   tls-listen:[ADDR:]PORT      answer over TLS
//   ssh:[USER@]HOST[:PORT]      log on to an SSH server (PORT defaults to 22)
//   irc:HOST[:PORT]/CHANNEL     join an IRC channel (PORT defaults to 6667)
//   ircs:HOST[:PORT]/CHANNEL    the same over TLS (PORT defaults to 6697)
//   mrc:HOST[:PORT]/ROOM        enter a Multi Relay Chat room (PORT defaults to 5000)
//   mrcs:HOST[:PORT]/ROOM       the same over TLS (PORT defaults to 5001)
//
// HOST and ADDR may be an IPv6 address in brackets ([::1]); PORT is a decimal
// number from 1 to 65535.
//
// Options follow the address, each after a comma, as socat writes them:
// ADDRESS[,OPTION=VALUE]...  One table says which options there are, which
// kinds of line each applies to and how its value is read; an unknown
// option, one given twice, one that does not apply to the kind of line, or
// a malformed value is refused with a reason that names it.  A value holds
// no comma.  Files named by options must be readable when the value is
// parsed, so that a mistake is found before the line is used.
//
//   logon=FILE                  any line: chat script run on every connect
//   password-file=FILE          its first line: \P of the log-on script, and
//                               an ssh: line's password
//   tries=N                     any line: failures in a row before giving up
//   flow=none|xonxoff|rtscts    devices: flow control
//   carrier=on|off              devices: a modem's carrier drop hangs the line up
//   charset=cp437|utf-8         any line: CP437 bytes as they are, or UTF-8
//   telnet=on|off               tls:, tls-listen: speak telnet inside TLS
//   ca=FILE cert=FILE key=FILE  tls:, tls-listen: trusted CA, own certificate
//   identity=FILE passphrase-file=FILE known-hosts=FILE
//   command=TEXT                ssh: log-on and what to run
//   nick= channel-key-file=     irc:, ircs: the link's nick, the channel's key
//   user= site=                 mrc:, mrcs: the link's user and its BBS
//   flood=BURST/MS joins=callers|window   IRC and MRC lines: pace, notices
//   speed=BAUD framing=8N1      devices: the port's speed and framing
//   eol=cr|crlf                 any line but IRC and MRC: how every line sent ends
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "irc/irc_session.h"
#include "mrc/mrc_session.h"
#include "session/logon_script.h"
#include "transport/ssh_client.h"
#include "transport/tls_session.h"
#include "transport/transport_kind.h"

class line_session;
struct line_address;
// Makes the session of the line at address (session_kinds.h); "" on
// success, else why it cannot be made.
using session_maker = std::string (*)(const line_address& address,
                                      std::unique_ptr<line_session>& session);

enum class line_kind { device, client, listener };

// Flow control of a device line.  Without the option software flow control
// is off (a stray ^S from the remote must not stop the link's output) and
// hardware flow control is left as the system set it.
enum class flow_control { as_found, none, xonxoff, rtscts };

// A device line's own options.
struct device_options {
    flow_control flow = flow_control::as_found;  // flow=none|xonxoff|rtscts
    bool carrier = false;  // carrier=on|off: once dialled, the modem's carrier
                           // counts (CLOCAL cleared), and its loss is a hang-up
    // speed=BAUD: the port's speed; 0 leaves it as the system set it.
    unsigned speed = 0;
    // framing=8N1: data bits 5 to 8, parity N, E or O, stop bits 1 or 2;
    // data_bits 0 leaves the framing as the system set it.
    int data_bits = 0;
    char parity = 'N';
    int stop_bits = 1;
};

// The parsed value: what the line is, the options every line has, and each
// layer's own part, in the layer's own settings.  The parser fills a
// layer's part only for a line made of that layer; each field's default is
// what the line does without its option.
struct line_address {
    line_kind kind = line_kind::device;
    std::string_view scheme;  // "tcp:", "irc:", ...; "" for a device
    bool telnet = false;      // the stream speaks telnet (telnet schemes, telnet=on)
    line_security security = line_security::none;
    std::string path;  // device
    std::string host;  // client: the host to dial; listener: the address to bind
    std::uint16_t port = 0;

    // Every line: logon= and password-file= (the first line replaces \P in
    // the script; ssh: and IRC lines also log on with it), tries= (failed
    // dials or log-ons in a row before the link ends, 0 for never) and
    // charset= (the line speaks UTF-8).
    logon_settings logon;
    unsigned tries = 0;
    bool utf8 = false;
    bool crlf = false;  // eol=cr|crlf: every line sent ends CR LF


    device_options device;    // flow=, carrier=, speed=, framing=
    tls_settings tls;         // ca=, cert=, key=; its host and side from the address
    ssh_client_settings ssh;  // USER@, identity=, passphrase-file=, known-hosts=, command=
    irc_settings irc;         // /CHANNEL, nick=, channel-key-file=, flood=, joins=
    mrc_settings mrc;         // /ROOM, user=, site=, flood=, joins=

    // How a network line's session is made: the maker of its kind's row in
    // the table of kinds (nullptr for a device).
    session_maker make_session = nullptr;
};

// Parses value (address and options) into address; "" on success, else
// what is wrong with it.
std::string parse_line_address(std::string_view value, line_address& address);
// Where the value of COM port n comes from: the name of its variable and its
// value (the default device when the variable is unset).
std::string com_variable_name(std::uint8_t port);
std::string com_port_value(std::uint8_t port);
// What a link on address would do with its line, in a sentence for the
// sysop ("dial 10.0.0.5 port 23, speaking telnet; run the log-on script
// FILE at every connect; redial for ever").
std::string describe_line_address(const line_address& address);
