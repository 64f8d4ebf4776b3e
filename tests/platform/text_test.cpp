// The 255-character rule of texts, wherever a text grows.
#include "platform/text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string repeat(char c, std::size_t n) { return std::string(n, c); }

TEST(Text, EveryWayOfGrowingKeepsTheFirst255Characters) {
    EXPECT_EQ(Text(repeat('a', 300)).str(), repeat('a', 255));

    Text joined(repeat('a', 250));
    joined += "bcdefgh";
    EXPECT_EQ(joined.str(), repeat('a', 250) + "bcdef");
    joined += 'z';
    EXPECT_TRUE(joined.full());
    EXPECT_EQ(joined.back(), 'f');

    EXPECT_EQ((Text(repeat('a', 200)) + Text(repeat('b', 100))).str(),
              repeat('a', 200) + repeat('b', 55));

    // Inserting pushes the tail out past 255 rather than the new bytes.
    Text inserted(repeat('a', 254));
    inserted.insert(0, "XY");
    EXPECT_EQ(inserted.str(), "XY" + repeat('a', 253));
}

TEST(Text, InsertAndEraseInTheMiddle) {
    Text t("hello world");
    t.insert(5, ",");
    EXPECT_EQ(t.str(), "hello, world");
    t.erase(5, 1);
    EXPECT_EQ(t.str(), "hello world");
    t.erase(5);
    EXPECT_EQ(t.str(), "hello");
    t.erase(10, 3);  // past the end: nothing
    EXPECT_EQ(t.str(), "hello");
    // Inserting a view of the text itself.
    t.insert(0, t.view());
    EXPECT_EQ(t.str(), "hellohello");
}

TEST(Text, TruncateAndTrim) {
    Text t("name   ");
    t.trim_trailing_spaces();
    EXPECT_EQ(t.str(), "name");
    t.truncate(2);
    EXPECT_EQ(t.str(), "na");
    t.truncate(10);
    EXPECT_EQ(t.str(), "na");
}

TEST(Text, UpperCaseChangesOnlyAToZ) {
    EXPECT_EQ(upper_case(Text("c:\\tav\\work-dir_1/x")).str(), "C:\\TAV\\WORK-DIR_1/X");
    // Bytes above 127 (CP437 letters such as 84h) stay as they are.
    EXPECT_EQ(upper_case(Text("\x84z{`")).str(), "\x84Z{`");
    EXPECT_EQ(upper_case(Text("/nodekill")), "/NODEKILL");
}

TEST(Text, DecimalText) {
    EXPECT_EQ(decimal_text(0).str(), "0");
    EXPECT_EQ(decimal_text(2610).str(), "2610");
    EXPECT_EQ(decimal_text(-7).str(), "-7");
}

TEST(Text, PrintableReplacesEveryControlByte) {
    EXPECT_EQ(printable(std::string("a\x1b[2J\x7f\tb\0", 9)), "a?[2J??b?");
    EXPECT_EQ(printable("tcp:127.0.0.1:23 \x80\xff~"), "tcp:127.0.0.1:23 \x80\xff~");
}

TEST(Text, CountOfIsSingularOnlyForOne) {
    EXPECT_EQ(count_of(0, "byte"), "0 bytes");
    EXPECT_EQ(count_of(1, "byte"), "1 byte");
    EXPECT_EQ(count_of(34, "line"), "34 lines");
}

}  // namespace
