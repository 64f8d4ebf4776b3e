// Parsing what WIREBAR_COM<n> names: every accepted form and the faults a
// sysop is likely to make.

#include <gtest/gtest.h>

#include "line/line_address.h"

namespace {

// Feeds literal line values to parse_line_address, then checks either the fields it filled in a
// line_address or the problem text it returned. An empty return means the value was accepted. A
// refusal is matched by a fragment, so the rest of its wording may change without breaking a test.
// The table tests give each row a fresh line_address and name the row with SCOPED_TRACE, so
// nothing carries over between cases. The tests that spell out long option lists reuse one
// line_address instead, and each parse there must replace what the one before it left.
TEST(LineAddress, AcceptedValues) {
    struct {
        const char* value;
        line_kind kind;
        bool telnet;
        // Holds the path in device rows and the host in the others. IPv6 hosts are expected
        // without their brackets: "telnet:[::1]:65535" yields "::1".
        const char* host_or_path;
        // Device rows expect 0, since a path has no port.
        int port;
    } cases[] = {
        {"/dev/ttyS0", line_kind::device, false, "/dev/ttyS0", 0},
        {"/dev/serial/by-id/usb-FTDI:x", line_kind::device, false, "/dev/serial/by-id/usb-FTDI:x", 0},
        {"tcp:bbs.example.org:23", line_kind::client, false, "bbs.example.org", 23},
        {"telnet:10.0.0.2:2323", line_kind::client, true, "10.0.0.2", 2323},
        {"telnet:[::1]:65535", line_kind::client, true, "::1", 65535},
        {"tcp-listen:5000", line_kind::listener, false, "127.0.0.1", 5000},
        {"tcp-listen:0.0.0.0:5000", line_kind::listener, false, "0.0.0.0", 5000},
        {"telnet-listen:2323", line_kind::listener, true, "127.0.0.1", 2323},
        {"telnet-listen:[::]:1", line_kind::listener, true, "::", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        line_address a;
        // ASSERT ends the whole test at the first refused row, because the fields of a refused
        // value say nothing about the parse.
        ASSERT_EQ(parse_line_address(c.value, a), "");
        EXPECT_EQ(a.kind, c.kind);
        EXPECT_EQ(a.telnet, c.telnet);
        EXPECT_EQ(a.kind == line_kind::device ? a.path : a.host, c.host_or_path);
        EXPECT_EQ(a.port, c.port);
    }
}

// The port rows pin down a strict reading: decimal digits only, from 1 to 65535. "+23" and
// "0000023" are refused although a lenient number parser would turn both into 23. Colons are
// counted too: "tcp::23" has one separator with nothing before it, so the host is empty, while
// "tcp:::1:23" leaves "::1:23", which is ambiguous without brackets. Schemes are case-sensitive,
// so "TCP:host:23" gets the same answer as any value that is neither a known scheme nor a path.
TEST(LineAddress, RejectedValuesSayWhatIsWrong) {
    struct {
        const char* value;
        // A fragment of the expected problem, long enough to tell one fault from another.
        const char* problem;
    } cases[] = {
        {"", "empty"},
        {"COM1", "expected a device path"},
        {"dev/ttyS0", "expected a device path"},
        {"tcp:", "expected HOST:PORT"},
        {"tcp:host", "expected HOST:PORT"},
        {"tcp::23", "the host is empty"},
        {"tcp:host:", "the port must be"},
        {"tcp:host:0", "the port must be"},
        {"tcp:host:65536", "the port must be"},
        {"tcp:host:23x", "the port must be"},
        {"tcp:host:+23", "the port must be"},
        {"tcp:host:0000023", "the port must be"},
        {"tcp:bad host:23", "blanks or control"},
        {"tcp:::1:23", "too many ':'"},
        {"telnet:[::1:23", "closing ']'"},
        {"telnet:[::1]23", "expected ':PORT'"},
        {"telnet:[host]:23", "only for IPv6"},
        {"tcp-listen:", "the port must be"},
        {"tcp-listen:http", "the port must be"},
        {"telnet-listen:0.0.0.0:", "the port must be"},
        {"TCP:host:23", "expected a device path"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        line_address a;
        std::string problem = parse_line_address(c.value, a);
        // npos means the fragment is missing; the full problem is then printed, so a changed
        // wording can be told from a wrong diagnosis.
        EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }
}

}  // namespace

namespace {

// Without flow= the result is as_found, which is a different value from an explicit flow=none. The
// carrier row puts its option before flow= to show that order does not matter.
TEST(LineOptions, AcceptedOptions) {
    struct {
        const char* value;
        flow_control flow;
        // The default lets rows that do not mention carrier leave it out, and so states that it is
        // off unless asked for.
        bool carrier = false;
    } cases[] = {
        {"/dev/ttyUSB0", flow_control::as_found},
        {"/dev/ttyUSB0,flow=none", flow_control::none},
        {"/dev/ttyUSB0,flow=xonxoff", flow_control::xonxoff},
        {"/dev/ttyUSB0,flow=rtscts", flow_control::rtscts},
        {"/dev/ttyUSB0,carrier=on,flow=rtscts", flow_control::rtscts, true},
        {"/dev/ttyUSB0,carrier=off", flow_control::as_found, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        line_address a;
        ASSERT_EQ(parse_line_address(c.value, a), "");
        // The path has to end at the first comma; otherwise the options would become part of the
        // device name.
        EXPECT_EQ(a.path, "/dev/ttyUSB0");
        EXPECT_EQ(a.device.flow, c.flow);
        EXPECT_EQ(a.device.carrier, c.carrier);
    }
}

// A speed or data_bits of 0 stands for "not given", so the fifth-bit row with framing but no speed
// still expects speed 0. Framing is read as three parts: "7e2" gives 7 data bits, parity 'E' and 2
// stop bits. Unlike speed and framing, eol= is also taken on telnet and ssh lines.
TEST(LineOptions, SpeedFramingAndLineEnds) {
    struct {
        const char* value;
        unsigned speed;
        int data_bits;
        // Stored in upper case whatever the value used, so code reading it needs to compare with
        // one letter only.
        char parity;
        int stop_bits;
        // eol=cr expects the same false as leaving eol out.
        bool crlf;
    } cases[] = {
        {"/dev/ttyUSB0", 0, 0, 'N', 1, false},  // the port as the system set it
        {"/dev/ttyUSB0,speed=9600,framing=8N1", 9600, 8, 'N', 1, false},
        {"/dev/ttyUSB0,framing=7e2,speed=115200", 115200, 7, 'E', 2, false},
        {"/dev/ttyUSB0,framing=5O1,eol=crlf", 0, 5, 'O', 1, true},
        {"telnet:host:23,eol=crlf", 0, 0, 'N', 1, true},
        {"ssh:host,eol=cr", 0, 0, 'N', 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        line_address a;
        ASSERT_EQ(parse_line_address(c.value, a), "");
        EXPECT_EQ(a.device.speed, c.speed);
        EXPECT_EQ(a.device.data_bits, c.data_bits);
        EXPECT_EQ(a.device.parity, c.parity);
        EXPECT_EQ(a.device.stop_bits, c.stop_bits);
        EXPECT_EQ(a.crlf, c.crlf);
    }
}

// The rows cover five kinds of fault: an empty option, an unknown name, a bad value, a repeated
// option and an option on the wrong kind of line. A trailing comma counts as an empty option.
// "flow" and "flow=" are told apart: the first lacks a value altogether, the second has one that
// matches no choice. Values are case-sensitive, so XONXOFF is refused, and 12345 is refused
// although it is a number.
TEST(LineOptions, RefusedOptionsAreNamed) {
    struct {
        const char* value;
        const char* problem;
    } cases[] = {
        {"/dev/ttyS0,", "an option is empty"},
        {"/dev/ttyS0,,flow=none", "an option is empty"},
        {"/dev/ttyS0,baud=9600", "unknown option baud"},
        {"/dev/ttyS0,speed=12345", "option speed: expected a serial speed"},
        {"/dev/ttyS0,speed=fast", "option speed: expected a serial speed"},
        {"tcp:host:23,speed=9600", "option speed applies to device lines only"},
        {"/dev/ttyS0,framing=9N1", "option framing: expected data bits 5 to 8"},
        {"/dev/ttyS0,framing=8X1", "option framing: expected data bits 5 to 8"},
        {"/dev/ttyS0,framing=8N3", "option framing: expected data bits 5 to 8"},
        {"/dev/ttyS0,framing=8N1x", "option framing: expected data bits 5 to 8"},
        {"/dev/ttyS0,eol=lf", "option eol: expected cr or crlf"},
        {"irc:host/#c,eol=crlf", "option eol applies to"},
        {"/dev/ttyS0,flow", "option flow needs =VALUE"},
        {"/dev/ttyS0,flow=", "option flow: expected none, xonxoff or rtscts"},
        {"/dev/ttyS0,flow=XONXOFF", "option flow: expected none, xonxoff or rtscts"},
        {"/dev/ttyS0,flow=none,flow=rtscts", "option flow is given twice"},
        {"tcp:host:23,flow=none", "option flow applies to device lines only"},
        {"telnet-listen:2323,flow=xonxoff", "option flow applies to device lines only"},
        {"/dev/ttyS0,carrier=yes", "option carrier: expected on or off"},
        {"/dev/ttyS0,carrier=on,carrier=off", "option carrier is given twice"},
        {"tcp:host:23,carrier=on", "option carrier applies to device lines only"},
        {"tcp:host:23x,flow=none", "the port must be"},  // the address is read first
        {"/dev/ttyS0,fl ow=none", "blanks or control"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        line_address a;
        std::string problem = parse_line_address(c.value, a);
        EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
        // The repeated-option row is the telling one: "flow=none" is valid by itself and is read
        // before the second flow= is refused, yet the caller's flow must still be as_found.
        // Storing each option straight into the result would break this.
        EXPECT_EQ(a.device.flow, flow_control::as_found) << "a refused value leaves nothing set";
    }
}

}  // namespace

namespace {

// Only ssh may leave out its port, and then gets 22; the tls rows all carry one. The user ends at
// the last '@', so "ssh:a@b@host" yields the user "a@b" and the host "host". Splitting at the
// first would give the host "b@host".
TEST(SecureLines, AddressesOfTheSecureKinds) {
    struct {
        const char* value;
        line_kind kind;
        line_security security;
        // Empty when the value names no user; the parser does not fill in a name of its own.
        const char* user;
        const char* host;
        int port;
    } cases[] = {
        {"tls:bbs.example.org:992", line_kind::client, line_security::tls, "", "bbs.example.org", 992},
        {"tls-listen:9923", line_kind::listener, line_security::tls, "", "127.0.0.1", 9923},
        {"tls-listen:[::]:992", line_kind::listener, line_security::tls, "", "::", 992},
        {"ssh:bbs.example.org", line_kind::client, line_security::ssh, "", "bbs.example.org", 22},
        {"ssh:link@bbs.example.org:2222", line_kind::client, line_security::ssh, "link",
         "bbs.example.org", 2222},
        {"ssh:me@[::1]", line_kind::client, line_security::ssh, "me", "::1", 22},
        {"ssh:[::1]:2022", line_kind::client, line_security::ssh, "", "::1", 2022},
        {"ssh:a@b@host", line_kind::client, line_security::ssh, "a@b", "host", 22},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        line_address a;
        ASSERT_EQ(parse_line_address(c.value, a), "");
        EXPECT_EQ(a.kind, c.kind);
        EXPECT_EQ(a.security, c.security);
        EXPECT_EQ(a.ssh.user, c.user);
        EXPECT_EQ(a.host, c.host);
        EXPECT_EQ(a.port, c.port);
        // The tls rows show that TLS alone does not turn on the telnet protocol; that takes
        // telnet=on.
        EXPECT_FALSE(a.telnet);
    }
}

// Four values are parsed into the same object, which lets the last check catch a setting left over
// from the call before.
TEST(SecureLines, OptionsOfTheSecureKinds) {
    line_address a;
    ASSERT_EQ(parse_line_address("tls-listen:992,cert=/etc/wb/c.pem,key=/etc/wb/k.pem,ca=/etc/wb/"
                                 "ca.pem,telnet=on,charset=utf-8",
                                 a),
              "");
    EXPECT_EQ(a.tls.cert_file, "/etc/wb/c.pem");
    EXPECT_EQ(a.tls.key_file, "/etc/wb/k.pem");
    EXPECT_EQ(a.tls.ca_file, "/etc/wb/ca.pem");
    // Comes from telnet=on, since the tls-listen scheme does not imply it.
    EXPECT_TRUE(a.telnet);
    EXPECT_TRUE(a.utf8);
    ASSERT_EQ(parse_line_address("ssh:link@host,identity=/k/id,passphrase-file=/k/pp,password-file="
                                 "/k/pw,known-hosts=/k/kh,command=bbs --link",
                                 a),
              "");
    EXPECT_EQ(a.ssh.identity_file, "/k/id");
    EXPECT_EQ(a.ssh.passphrase_file, "/k/pp");
    EXPECT_EQ(a.ssh.password_file, "/k/pw");
    EXPECT_EQ(a.ssh.known_hosts_file, "/k/kh");
    // The blank inside the command has to survive, although blanks are refused in a host name or
    // an option name.
    EXPECT_EQ(a.ssh.command, "bbs --link");
    ASSERT_EQ(parse_line_address("/dev/ttyS0,charset=utf-8", a), "");
    EXPECT_TRUE(a.utf8);
    ASSERT_EQ(parse_line_address("tcp:h:23,charset=cp437", a), "");
    // The parse just before set utf8 to true in this same object, so false here proves that the
    // new value took effect.
    EXPECT_FALSE(a.utf8);
}

// A misplaced option is refused by naming the schemes that do take it, even when its value would
// be fine there. "ssh:::1" fails for the same reason as an unbracketed IPv6 address on a tcp line,
// while "tls:host" fails because TLS has no default port.
TEST(SecureLines, MisplacedOrMalformedOptionsAreRefused) {
    struct {
        const char* value;
        const char* problem;
    } cases[] = {
        {"ssh:", "the host is empty"},
        {"ssh:@host", "the user before '@' is empty"},
        {"ssh:host:0", "the port must be"},
        {"ssh:::1", "too many ':'"},
        {"tls:host", "expected HOST:PORT"},
        {"tcp:host:23,cert=/c.pem", "option cert applies to tls: and tls-listen: and ircs: and mrcs: lines only"},
        {"telnet:host:23,telnet=on", "option telnet applies to tls: and tls-listen: lines only"},
        {"tls:host:992,identity=/id", "option identity applies to ssh: lines only"},
        {"ssh:host,ca=/ca.pem", "option ca applies to tls: and tls-listen: and ircs: and mrcs: lines only"},
        {"ssh:host,password=secret", "unknown option password"},
        {"ssh:host,identity=", "option identity: the value is empty"},
        {"tls:host:992,telnet=yes", "option telnet: expected on or off"},
        {"tcp:host:23,charset=latin1", "option charset: expected cp437 or utf-8"},
        {"ssh:host,command=a\tb", "control characters"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        line_address a;
        std::string problem = parse_line_address(c.value, a);
        EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
        // A problem may name the option but must not repeat its value: "password=secret" is
        // answered with "unknown option password". Anyone extending the messages has to keep
        // values like this out of them.
        EXPECT_EQ(problem.find("secret"), std::string::npos);
    }
}

}  // namespace

namespace {

// Walks through the defaults first, then every IRC option at once, then the TLS form. The port is
// optional here and its default depends on the scheme: 6667 for irc: and 6697 for ircs:.
TEST(IrcLineAddress, AddressesAndOptions) {
    line_address a;
    ASSERT_EQ(parse_line_address("irc:irc.example.net/#pub", a), "");
    // Comparing three characters matches both irc: and ircs:; the security field is what tells
    // them apart.
    EXPECT_TRUE(a.scheme.substr(0, 3) == "irc");
    EXPECT_EQ(a.kind, line_kind::client);
    EXPECT_EQ(a.security, line_security::none);
    EXPECT_EQ(a.host, "irc.example.net");
    EXPECT_EQ(a.port, 6667);
    EXPECT_EQ(a.irc.channel, "#pub");
    // Empty means that no nick was given; the parser leaves the choice to others.
    EXPECT_EQ(a.irc.nick, "");
    // The burst and interval a line gets when flood= is absent.
    EXPECT_EQ(a.irc.flood_burst, 5);
    EXPECT_EQ(a.irc.flood_interval_ms, 2000);
    EXPECT_FALSE(a.irc.joins_to_callers);
    ASSERT_EQ(parse_line_address("irc:[::1]:7000/&local,nick=Bay_1,password-file=pw,"
                                 "channel-key-file=key,flood=10/500,joins=callers",
                                 a),
              "");
    EXPECT_EQ(a.host, "::1");
    EXPECT_EQ(a.port, 7000);
    // The leading '&' or '#' is kept as part of the channel, unlike an MRC room, which loses its
    // '#'.
    EXPECT_EQ(a.irc.channel, "&local");
    EXPECT_EQ(a.irc.nick, "Bay_1");
    // password-file= is stored by kind of line: here in the IRC settings, on an ssh line in the
    // SSH settings.
    EXPECT_EQ(a.irc.password_file, "pw");
    EXPECT_EQ(a.irc.channel_key_file, "key");
    // "flood=10/500" splits at the slash into a burst of 10 and an interval of 500 ms.
    EXPECT_EQ(a.irc.flood_burst, 10);
    EXPECT_EQ(a.irc.flood_interval_ms, 500);
    EXPECT_TRUE(a.irc.joins_to_callers);
    ASSERT_EQ(parse_line_address("ircs:irc.example.net/#pub,ca=ca.pem", a), "");
    EXPECT_TRUE(a.scheme.substr(0, 3) == "irc");
    EXPECT_EQ(a.security, line_security::tls);
    EXPECT_EQ(a.port, 6697);
    EXPECT_EQ(a.tls.ca_file, "ca.pem");
    // With no port after the bracket, the colons inside "[::1]" must not be taken for the port
    // separator, so the default still applies.
    ASSERT_EQ(parse_line_address("ircs:[::1]/#pub", a), "");
    EXPECT_EQ(a.port, 6697);
}

// flood= needs both numbers and has limits on each: a burst of 0 and an interval of 60001 are
// refused. A nick may not start with a digit or run too long. charset= is refused on IRC lines, as
// is telnet= even on the TLS form.
TEST(IrcLineAddress, RefusalsNameTheFault) {
    struct {
        const char* value;
        const char* problem;
    } cases[] = {
        {"irc:host", "expected HOST[:PORT]/CHANNEL"},
        {"irc:host/pub", "the channel must begin with"},
        {"irc:host/#a b", "the channel must begin with"},
        {"irc:/#pub", "the host is empty"},
        {"irc:host:0/#pub", "the port must be"},
        {"irc:host/#pub,flow=none", "option flow applies to device lines only"},
        {"irc:host/#pub,charset=utf-8", "option charset applies to"},
        {"irc:host/#pub,ca=x", "option ca applies to tls: and tls-listen: and ircs: and mrcs: lines only"},
        {"ircs:host/#pub,telnet=on", "option telnet applies to"},
        {"tcp:host:23,nick=Bay", "option nick applies to irc: and ircs: lines only"},
        {"irc:host/#pub,nick=9lives", "option nick: expected a nick"},
        {"irc:host/#pub,nick=nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn", "option nick: expected a nick"},
        {"irc:host/#pub,flood=5", "option flood: expected BURST/MS"},
        {"irc:host/#pub,flood=0/100", "option flood: expected BURST/MS"},
        {"irc:host/#pub,flood=5/60001", "option flood: expected BURST/MS"},
        {"irc:host/#pub,joins=yes", "option joins: expected callers or window"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        line_address a;
        std::string problem = parse_line_address(c.value, a);
        EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
        // Holds also where the address itself was fine, as in "irc:host/#pub,joins=yes", so
        // callers never see a half-filled result after a refusal.
        EXPECT_TRUE(a.scheme.empty()) << "a refused value leaves nothing set";
    }
}

// MRC lines share flood= and joins= with IRC but keep them in their own settings, and default to
// port 5000, or 5001 with TLS.
TEST(MrcLineAddress, AddressesAndOptions) {
    line_address a;
    ASSERT_EQ(parse_line_address("mrc:mrc.example.net/lobby", a), "");
    // The stored scheme includes its colon.
    EXPECT_TRUE(a.scheme == "mrc:");
    EXPECT_EQ(a.kind, line_kind::client);
    EXPECT_EQ(a.security, line_security::none);
    EXPECT_EQ(a.host, "mrc.example.net");
    EXPECT_EQ(a.port, 5000);
    EXPECT_EQ(a.mrc.room, "lobby");
    EXPECT_EQ(a.mrc.user, "");
    EXPECT_EQ(a.mrc.site, "");
    // Differs from the IRC default of 5, so settings mixed up between the two kinds would show.
    EXPECT_EQ(a.mrc.flood_burst, 3);
    EXPECT_FALSE(a.mrc.joins_to_callers);
    // The same flood= and joins= as an IRC line's, into the MRC settings.
    ASSERT_EQ(parse_line_address("mrc:[::1]:6000/#Pub_2,user=The_Pub,site=Bayside_BBS,"
                                 "flood=2/1500,joins=callers,tries=4",
                                 a),
              "");
    EXPECT_EQ(a.host, "::1");
    EXPECT_EQ(a.port, 6000);
    // The '#' before a room is optional and dropped, while the case of the name is kept: "#Pub_2"
    // becomes "Pub_2".
    EXPECT_EQ(a.mrc.room, "Pub_2");
    EXPECT_EQ(a.mrc.user, "The_Pub");
    EXPECT_EQ(a.mrc.site, "Bayside_BBS");
    EXPECT_EQ(a.mrc.flood_burst, 2);
    EXPECT_EQ(a.mrc.flood_interval_ms, 1500);
    EXPECT_TRUE(a.mrc.joins_to_callers);
    EXPECT_EQ(a.tries, 4u);
    EXPECT_EQ(a.irc.flood_burst, 5) << "an MRC line's options stay out of the IRC settings";
    ASSERT_EQ(parse_line_address("mrcs:mrc.example.net/lobby,ca=ca.pem", a), "");
    EXPECT_TRUE(a.scheme == "mrcs:");
    EXPECT_EQ(a.security, line_security::tls);
    EXPECT_EQ(a.port, 5001);
    EXPECT_EQ(a.tls.ca_file, "ca.pem");
    // The host is also copied into the TLS settings, so both places must be filled from the one
    // address.
    EXPECT_EQ(a.tls.host, "mrc.example.net");
    ASSERT_EQ(parse_line_address("mrcs:[::1]/lobby", a), "");
    EXPECT_EQ(a.port, 5001);
}

// "mrc:host/#" is refused because nothing is left once the '#' is dropped. The long room name has
// 31 characters, one more than user= and site= allow. Blanks, '|' and '~' are refused in a room as
// well. In the last row each flood= is valid alone; only the repetition is at fault.
TEST(MrcLineAddress, RefusalsNameTheFault) {
    struct {
        const char* value;
        const char* problem;
    } cases[] = {
        {"mrc:host", "expected HOST[:PORT]/ROOM"},
        {"mrc:host/", "the room must be"},
        {"mrc:host/#", "the room must be"},
        {"mrc:host/a b", "the room must be"},
        {"mrc:host/|07lobby", "the room must be"},
        {"mrc:host/lobby~", "the room must be"},
        {"mrc:host/abcdefghijklmnopqrstuvwxyz01234", "the room must be"},
        {"mrc:/lobby", "the host is empty"},
        {"mrc:host:70000/lobby", "the port must be"},
        {"mrc:host/lobby,charset=utf-8", "option charset applies to"},
        {"mrc:host/lobby,logon=x", "option logon applies to"},
        {"mrc:host/lobby,nick=Bay", "option nick applies to irc: and ircs: lines only"},
        {"mrc:host/lobby,ca=x", "option ca applies to tls: and tls-listen: and ircs: and mrcs: lines only"},
        {"irc:host/#pub,user=Bay", "option user applies to mrc: and mrcs: lines only"},
        {"tcp:host:23,flood=1/1", "option flood applies to irc: and ircs: and mrc: and mrcs: lines only"},
        {"mrc:host/lobby,user=two words", "option user: expected 1 to 30 characters"},
        {"mrc:host/lobby,site=|12Red", "option site: expected 1 to 30 characters"},
        {"mrc:host/lobby,user=", "option user: expected 1 to 30 characters"},
        {"mrc:host/lobby,flood=0/100", "option flood: expected BURST/MS"},
        {"mrc:host/lobby,joins=yes", "option joins: expected callers or window"},
        {"mrc:host/lobby,flood=1/1,flood=2/2", "option flood is given twice"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        line_address a;
        std::string problem = parse_line_address(c.value, a);
        EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
        // The scheme is known long before the options are read, so an empty one shows that nothing
        // is handed over until the whole value has passed.
        EXPECT_TRUE(a.scheme.empty()) << "a refused value leaves nothing set";
    }
}

}  // namespace
