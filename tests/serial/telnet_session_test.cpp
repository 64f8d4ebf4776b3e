// How many data bytes a partly written telnet send delivered: each IAC goes
// out doubled, so the count of data bytes is not the count of bytes written,
// and a data byte whose escape was cut in half did not go out.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "session/telnet_session.h"

namespace {

using namespace std::literals;

struct written_case {
    std::string_view data;
    std::size_t written;  // bytes of the escaped form that went out
    std::size_t data_bytes;
};

const written_case cases[] = {
    {"abc"sv, 0, 0},
    {"abc"sv, 2, 2},
    {"abc"sv, 3, 3},
    {"\xff"sv, 1, 0},              // half of a doubled IAC is not the byte
    {"\xff"sv, 2, 1},
    {"a\xff" "b"sv, 2, 1},
    {"a\xff" "b"sv, 3, 2},
    {"a\xff" "b"sv, 4, 3},
    {"\xff\xff\xff"sv, 5, 2},
    {"\xff\xff\xff"sv, 6, 3},
    {"\xff\x00\xff"sv, 3, 2},      // the NUL between two IACs is one byte
    {"xy\xff\xff"sv, 5, 3},
};

TEST(TelnetSession, CountsTheDataBytesAPartialWriteDelivered) {
    for (const written_case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.data)) + " after " +
                     std::to_string(c.written) + " bytes written");
        EXPECT_EQ(data_bytes_written(c.data.data(), c.data.size(), c.written), c.data_bytes);
    }
}

}  // namespace
