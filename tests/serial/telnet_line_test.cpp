// telnet: and telnet-listen: lines.  The peers are busybox telnetd, a
// telnet client, and a raw socket that speaks the protocol's bytes itself
// so that what goes over the wire can be checked byte for byte.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "line_peers.h"

using namespace line_peers;
using namespace std::literals;

namespace {

constexpr char iac = '\xff';

// What a telnet peer receives, with the option commands (IAC WILL/WONT/
// DO/DONT x) taken out and doubled IACs made single again.
std::string telnet_data_of(const std::string& wire) {
    std::string data;
    for (std::size_t i = 0; i < wire.size(); ++i) {
        if (wire[i] != iac) {
            data += wire[i];
            continue;
        }
        if (i + 1 < wire.size() && wire[i + 1] == iac) {
            data += iac;
            ++i;
        } else {
            i += 2;  // IAC, command, option
        }
    }
    return data;
}

std::string doubled_iacs(const std::string& data) {
    std::string out;
    for (char c : data) {
        out += c;
        if (c == iac) out += iac;
    }
    return out;
}

// Reads from fd until the data part of what came holds want.
std::string read_telnet_data(int fd, std::size_t want, int ms = 5000) {
    std::string wire;
    auto end = clock::now() + std::chrono::milliseconds(ms);
    while (telnet_data_of(wire).size() < want && clock::now() < end) wire += read_from(fd, 1, 100);
    return wire;
}

class TelnetServer : public ::testing::Test {
protected:
    std::filesystem::path dir;
    std::unique_ptr<child> telnetd;
    int port = 0;

    void SetUp() override {
        if (!have_program("busybox")) GTEST_SKIP() << "busybox is not installed";
        dir = std::filesystem::temp_directory_path() / ("wirebar-telnetd-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        // The session program: a raw terminal that gives back what it gets.
        std::filesystem::path session = dir / "session";
        std::ofstream(session) << "#!/bin/sh\nstty raw -echo\necho READY\nexec cat\n";
        std::filesystem::permissions(session, std::filesystem::perms::owner_all);
        port = free_port();
        telnetd = std::make_unique<child>(std::vector<std::string>{
            "busybox", "telnetd", "-F", "-b", "127.0.0.1", "-p", std::to_string(port), "-f",
            "/dev/null", "-l", session.string()});
        wait_until_listening(port);
    }
    void TearDown() override {
        telnetd.reset();
        std::filesystem::remove_all(dir);
    }
};

TEST_F(TelnetServer, NegotiationsNeverReachTheCallerAndEveryByteValueComesBack) {
    open_com1("telnet:127.0.0.1:" + std::to_string(port));
    ASSERT_TRUE(saw(line_event::connected));
    // The first bytes the caller sees are the session's own (telnetd's line
    // ends, then the session's word): telnetd's option commands were
    // answered inside the port.
    std::string greeting;
    ASSERT_TRUE(drive_port_until([&] { return greeting.find("READY\n") != std::string::npos; },
                                 5000, &greeting))
        << greeting;
    EXPECT_EQ(greeting.find('\xff'), std::string::npos) << "option commands delivered as data";
    EXPECT_EQ(greeting.substr(greeting.size() - 6), "READY\n");  // raw mode: no CR added
    // busybox telnetd drops a NUL that ends one of its reads from the
    // socket, so the values go in two texts with the NUL inside the first.
    std::string all = all_byte_values();
    std::string first = "A" + all.substr(0, 254), second = all.substr(254);
    send_string(1, Text(first), 0);
    send_string(1, Text(second), 0);
    EXPECT_EQ(receive_from_port(257), first + second);
}

TEST(TelnetListenLine, ATelnetClientCallsInAndLinesPassBothWays) {
    const char* client = have_program("inetutils-telnet") ? "inetutils-telnet"
                         : have_program("telnet")         ? "telnet"
                                                          : nullptr;
    if (!client) GTEST_SKIP() << "no telnet client installed";
    int port = free_port();
    open_com1("telnet-listen:" + std::to_string(port));
    int to_client[2], from_client[2];
    ASSERT_EQ(pipe(to_client), 0);
    ASSERT_EQ(pipe(from_client), 0);
    child telnet({client, "127.0.0.1", std::to_string(port)}, to_client[0], from_client[1]);
    close(to_client[0]);
    close(from_client[1]);
    ASSERT_TRUE(drive_port_until([] { return saw(line_event::caller_accepted); }));
    write_all(to_client[1], "hello from the caller\n");
    std::string got;
    drive_port_until([&] { return got.find('\n') != std::string::npos || got.find('\r') != std::string::npos; },
                     5000, &got);
    // The line, then the client's line end; not one byte of its
    // negotiations.
    ASSERT_EQ(got.rfind("hello from the caller", 0), 0u) << got;
    for (unsigned char c : got) EXPECT_LT(c, 0x80) << "negotiation bytes delivered as data";
    send_string(1, "[Hi from Wirebar]\r\n", 0);
    std::string shown;
    auto end = clock::now() + std::chrono::seconds(5);
    while (shown.find("[Hi from Wirebar]") == std::string::npos && clock::now() < end) {
        shown += read_from(from_client[0], 1, 100);
        data_ready(1);  // answers what the client negotiates meanwhile
    }
    EXPECT_NE(shown.find("[Hi from Wirebar]"), std::string::npos) << shown;
    close(to_client[1]);
    close(from_client[0]);
}

class TelnetListenRawPeer : public ::testing::Test {
protected:
    int port = 0;
    int peer = -1;
    void SetUp() override {
        port = free_port();
        open_com1("telnet-listen:127.0.0.1:" + std::to_string(port));
        peer = dial(port);
        ASSERT_GE(peer, 0);
        ASSERT_TRUE(drive_port_until([] { return saw(line_event::caller_accepted); }));
    }
    void TearDown() override {
        if (peer >= 0) close(peer);
    }
};

TEST_F(TelnetListenRawPeer, DoublesIacOnSendAndCarriesEveryByteValue) {
    std::string all = all_byte_values();
    for (unsigned char c : all) send_char(1, c);
    std::string wire = read_telnet_data(peer, 256);
    EXPECT_EQ(telnet_data_of(wire), all);
    // On the wire the data stands with its IAC doubled, after the opening
    // negotiations (offers of binary mode and suppress-go-ahead).
    EXPECT_NE(wire.find(doubled_iacs(all)), std::string::npos);
    EXPECT_NE(wire.find("\xff\xfb\x00"), std::string::npos);  // WILL BINARY
    EXPECT_NE(wire.find("\xff\xfd\x00"), std::string::npos);  // DO BINARY
    write_all(peer, doubled_iacs(all));
    EXPECT_EQ(receive_from_port(256), all);
}

TEST_F(TelnetListenRawPeer, AnswersNegotiationsAndRefusesWhatItDoesNotSupport) {
    read_from(peer, 12, 1000);  // the opening offers
    // DO SGA: accepted with WILL; DO TTYPE (24) and WILL NAWS (31): refused.
    write_all(peer, std::string("\xff\xfd\x03\xff\xfd\x18\xff\xfb\x1f" "data", 13));
    EXPECT_EQ(receive_from_port(4), "data");
    std::string wire = read_from(peer, 6, 2000);
    EXPECT_NE(wire.find("\xff\xfc\x18"), std::string::npos);  // WONT TTYPE
    EXPECT_NE(wire.find("\xff\xfe\x1f"), std::string::npos);  // DONT NAWS
}

TEST_F(TelnetListenRawPeer, HostileSubnegotiationsNeitherBlockNorLeakIntoTheData) {
    struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty", std::string("\xff\xfa\x18\xff\xf0"sv)},
        {"for an option never agreed", std::string("\xff\xfa\x18\x00" "xterm\xff\xf0"sv)},
        {"of a ZMP command without its NUL", std::string("\xff\xfa\x5d" "cmd\xff\xf0"sv)},
        {"of an environment with a bad type", std::string("\xff\xfa\x27\x00\x09" "x\xff\xf0"sv)},
        {"of 100 KB, then ended", "\xff\xfa\x18" + std::string(100000, 'J') + "\xff\xf0"},
        {"split over many reads", "\xff\xfa\x18" + std::string(3000, 'K') + "\xff\xf0"},
    };
    for (const auto& c : cases) {
        std::string mark = std::string("<") + c.name + ">";
        if (std::string(c.name) == "split over many reads") {
            for (std::size_t i = 0; i < c.bytes.size(); i += 7) {
                write_all(peer, c.bytes.substr(i, 7));
                data_ready(1);
            }
        } else {
            write_all(peer, c.bytes);
        }
        write_all(peer, mark);
        EXPECT_EQ(receive_from_port(mark.size()), mark) << c.name;
    }
    // One that never ends: the port keeps answering (nothing blocks), and
    // none of it is taken for data.
    write_all(peer, "\xff\xfa\x18" + std::string(200000, 'E'));
    auto start = clock::now();
    std::string leaked = receive_from_port(1, 500);
    EXPECT_EQ(leaked, "");
    EXPECT_LT(clock::now() - start, std::chrono::seconds(3));
    send_string(1, "still here", 0);
    EXPECT_EQ(telnet_data_of(read_telnet_data(peer, 10)).substr(0, 10), "still here");
}

TEST_F(TelnetListenRawPeer, CompressedDataThatWasNeverAgreedEndsTheCall) {
    // IAC SB COMPRESS2 IAC SE, then 120 bytes of zlib stream that inflate to
    // 100000 zeros: nothing of it may come out as data, inflated or not.
    std::string start("\xff\xfa\x56\xff\xf0"sv);
    std::string zeros_deflated = std::string("\x78\xda\xed\xc1\x31\x01\x00\x00\x00\xc2\xa0\xf5"
                                             "\x4f\x6d\x0d\x0f\xa0"sv) +
                                 std::string(96, '\0') + std::string("\x80\x57\x03\x86\xaf\x00\x01"sv);
    write_all(peer, "before" + start + zeros_deflated);
    std::string got;
    ASSERT_TRUE(drive_port_until([] { return saw(line_event::dropped); }, 5000, &got));
    EXPECT_EQ(got, "before");
    EXPECT_NE(detail_of(line_event::dropped).find("compressed"), std::string::npos);
}

TEST_F(TelnetListenRawPeer, TheNextCallerGetsAFreshTelnetSession) {
    close(peer);
    ASSERT_TRUE(drive_port_until([] { return saw(line_event::dropped); }));
    // A caller that hung up in the middle of a subnegotiation leaves nothing
    // behind for the next one.
    events.clear();
    peer = dial(port);
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(drive_port_until([] { return saw(line_event::caller_accepted); }));
    std::string wire = read_from(peer, 12, 2000);
    EXPECT_NE(wire.find("\xff\xfb\x00"), std::string::npos);  // offers again
    write_all(peer, "fresh");
    EXPECT_EQ(receive_from_port(5), "fresh");
}

}  // namespace
