// The five operations over the in-memory line, and send_string's pacing.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "line/memory_line.h"
#include "line/port.h"

namespace {

class MemoryLineTest : public ::testing::Test {
protected:
    memory_line remote;  // the line the link talks on, in memory
    void SetUp() override {
        use_memory_line(remote);
        init_port(1);
    }

    static std::string receive_all() {
        std::string got;
        while (data_ready(1)) got += static_cast<char>(receive_char(1));
        return got;
    }
};

TEST_F(MemoryLineTest, SendsEveryByteValueUnchangedAndInOrder) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    for (unsigned char c : all) send_char(1, c);
    EXPECT_EQ(remote.take_sent(), all);
    EXPECT_EQ(remote.take_sent(), "");  // taken once
}

TEST_F(MemoryLineTest, ReceivesWhatWasFedAndThenReportsNothingReady) {
    EXPECT_FALSE(data_ready(1));
    std::string bytes("a\0\xff\x1b[0m\r", 8);
    remote.feed(bytes);
    EXPECT_TRUE(data_ready(1));
    EXPECT_TRUE(data_ready(1));  // asking again consumes nothing
    EXPECT_EQ(receive_all(), bytes);
    remote.feed("x");
    remote.feed("y");
    EXPECT_EQ(receive_all(), "xy");
}

TEST_F(MemoryLineTest, SendStringSendsTheTextByteForByte) {
    struct {
        std::string text;
        std::uint8_t pause;
    } cases[] = {
        {"", 0}, {"", 15}, {"\r", 0}, {"[Hello]\r", 0}, {std::string("\x00\xff\x1b", 3), 1},
    };
    for (const auto& c : cases) {
        send_string(1, Text(c.text), c.pause);
        EXPECT_EQ(remote.take_sent(), c.text) << "pause " << int(c.pause);
    }
    Text longest(std::string(255, 'z'));
    send_string(1, longest, 0);
    EXPECT_EQ(remote.take_sent(), std::string(255, 'z'));
}

using clock_type = std::chrono::steady_clock;

long long milliseconds_taken(const Text& text, std::uint8_t pause) {
    auto start = clock_type::now();
    send_string(1, text, pause);
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - start).count();
}

TEST_F(MemoryLineTest, SendStringPausesAfterEveryCharacterTheLastToo) {
    // Ten characters at 6 ms: ten pauses, the tenth after the last one.
    EXPECT_GE(milliseconds_taken("0123456789", 6), 60);
    // A single character still gets its pause.
    EXPECT_GE(milliseconds_taken("x", 15), 15);
    EXPECT_EQ(remote.take_sent(), "0123456789x");
}

TEST_F(MemoryLineTest, AnEmptyTextDoesNotPause) {
    // An empty text at the longest pause must not take a pause's time; a
    // loose bound only, so a busy machine does not fail it.
    EXPECT_LT(milliseconds_taken("", 255), 255);
    EXPECT_EQ(remote.take_sent(), "");
}

}  // namespace
