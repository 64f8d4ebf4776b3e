// Hostile bytes from the line reach the terminal only as glyphs: whatever a
// shown line holds, everything written to the terminal is the renderer's own
// output (ncurses cursor, colour and mode sequences, and CP437 glyphs).
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

#include "console/ansi.h"
#include "platform/cp437.h"
#include "console/link_screen.h"
#include "support/console_fixture.h"
#include "support/pty_terminal.h"

namespace {

// Finds the first thing in a terminal output stream that is not what
// ncurses itself sends: an OSC, DCS, APC, PM or SOS string, a C1 control
// (raw or UTF-8 encoded), a bell, a reset, a CSI that reports, asks or
// changes the window, invalid UTF-8, or a character that is no CP437 glyph.
// Returns an empty text when there is none.
std::string first_foreign(const std::string& out) {
    std::set<char32_t> glyphs(std::begin(cp437_glyphs), std::end(cp437_glyphs));
    const std::string csi_finals = "@ABCDEFGHJKLMPSTXZ`abdeghlmr";
    auto at = [&](std::size_t i) { return "at byte " + std::to_string(i); };
    for (std::size_t i = 0; i < out.size();) {
        auto c = static_cast<unsigned char>(out[i]);
        if (c == 0x1B) {
            if (i + 1 >= out.size()) return "ESC at the end";
            char k = out[i + 1];
            if (k == '[') {
                std::size_t j = i + 2;
                while (j < out.size() && static_cast<unsigned char>(out[j]) >= 0x20 &&
                       static_cast<unsigned char>(out[j]) <= 0x3F)
                    ++j;
                if (j >= out.size()) return "unfinished CSI " + at(i);
                // xterm's alternate screen saves and restores the title.
                std::string params = out.substr(i + 2, j - i - 2);
                bool title_stack = out[j] == 't' && (params == "22;0;0" || params == "23;0;0");
                if (!title_stack && csi_finals.find(out[j]) == std::string::npos)
                    return "CSI final " + std::string(1, out[j]) + " " + at(i);
                i = j + 1;
            } else if (k == '(' || k == ')') {
                i += 3;
            } else if (std::string("78=>MDE").find(k) != std::string::npos) {
                i += 2;
            } else {
                return "ESC " + std::string(1, k) + " " + at(i);
            }
            continue;
        }
        if (c < 0x20) {
            if (c != '\r' && c != '\n' && c != '\b' && c != '\t' && c != 0x0E && c != 0x0F)
                return "control " + std::to_string(c) + " " + at(i);
            ++i;
            continue;
        }
        if (c < 0x7F) {
            ++i;
            continue;
        }
        // UTF-8: two or three bytes (every glyph is below U+10000).
        char32_t u;
        std::size_t n;
        if ((c & 0xE0) == 0xC0) {
            u = c & 0x1F;
            n = 2;
        } else if ((c & 0xF0) == 0xE0) {
            u = c & 0x0F;
            n = 3;
        } else {
            return "byte " + std::to_string(c) + " " + at(i);
        }
        if (i + n > out.size()) return "cut UTF-8 " + at(i);
        for (std::size_t k = 1; k < n; ++k) {
            auto b = static_cast<unsigned char>(out[i + k]);
            if ((b & 0xC0) != 0x80) return "bad UTF-8 " + at(i);
            u = (u << 6) | (b & 0x3F);
        }
        if (u >= 0x80 && u < 0xA0) return "C1 control " + at(i);
        if (!glyphs.count(u)) return "character U+" + std::to_string(u) + " " + at(i);
        i += n;
    }
    return {};
}

class TerminalSafetyTest : public ::testing::Test {
protected:
    void SetUp() override {
        reset_console();
        reset_ansi();
    }
    void TearDown() override {
        reset_ansi();
        reset_console();
    }
};

std::vector<std::string> hostile_lines() {
    std::string all_bytes;
    for (int c = 0; c < 256; ++c) all_bytes += static_cast<char>(c);
    return {
        all_bytes.substr(0, 128),
        all_bytes.substr(128),
        "\x1b]0;pwned title\x07",
        "\x1b]2;pwned\x1b\\after",
        "\x1b]52;c;aGVsbG8gd29ybGQ=\x07 clipboard",
        "\x1bP+q544e\x1b\\ DCS request",
        "\x1bP$q\"p\x1b\\",
        "\x9d" "0;eight-bit OSC\x9c",
        "\x90" "eight-bit DCS\x9c",
        "\x9b" "2J\x9b" "6n eight-bit CSI",
        "\x1b" "c reset, \x1b[6n status, \x1b[c attributes, \x1b[21t title report",
        "\x1b[?1049l\x1b[?25l\x1b[?1000h\x1b[8;10;10t\x1b[3;1;2t modes and window",
        "\x1b_APC\x1b\\ \x1b^PM\x1b\\ \x1bXSOS\x1b\\",
        "\x1b[1;31;5;7mcolours\x1b[0m and \x1b[999999;999999H\x1b[K",
        "\x07\x07\x07 bells \x0e\x0f shift",
    };
}

class TerminalSafetyByTerm : public TerminalSafetyTest,
                             public ::testing::WithParamInterface<const char*> {};

TEST_P(TerminalSafetyByTerm, HostileLinesReachTheTerminalOnlyAsGlyphs) {
    pty_terminal terminal(true, GetParam());
    ASSERT_TRUE(terminal.ok());
    draw_link_screen();
    use_message_window();
    set_attribute(0x0F);
    clear_window();
    for (const std::string& line : hostile_lines()) {
        show_line(Text(line), "Rcvd");
        flush_screen();
    }
    // A million-byte line, as the 255-byte pieces the incoming line is cut into.
    std::mt19937 random(4);
    std::string piece;
    for (int i = 0; i < 1'000'000; ++i) {
        piece += static_cast<char>(random() & 0xFF);
        if (piece.size() == 255) {
            show_line(Text(piece), "Brod");
            piece.clear();
        }
    }
    show_line(Text(piece), "Brod");
    flush_screen();
    end_screen_mode();
    terminal.detach();

    const std::string& out = terminal.bytes();
    ASSERT_GT(out.size(), 2000u) << "the screen was drawn";
    EXPECT_EQ(first_foreign(out), "");
    EXPECT_EQ(out.find("\x1b]"), std::string::npos);
    EXPECT_EQ(out.find("\x1bP"), std::string::npos);
    EXPECT_EQ(out.find('\a'), std::string::npos);
    EXPECT_NE(out.find("\u2591"), std::string::npos) << "CP437 B0h shown as its glyph";
}

INSTANTIATE_TEST_SUITE_P(Terminals, TerminalSafetyByTerm,
                         ::testing::Values("xterm-256color", "screen", "tmux-256color", "vt100"));

TEST_F(TerminalSafetyTest, TheCheckerCatchesWhatAHostileLineWouldDo) {
    // The same checker on streams that a raw pass-through would produce.
    for (std::string bad : {"\x1b]0;x\x07", "\x1bPq\x1b\\", "\xc2\x9b" "2J", "\x9b" "2J", "\a",
                            "\x1b" "c", "\x1b[6n", "\x1b[21t", "\x1b[22;2t", "\x05", "\xe2\x82\xac"}) {
        EXPECT_NE(first_foreign("ok" + bad), "") << bad;
    }
    EXPECT_EQ(first_foreign("\x1b[?1049h\x1b[1;1H\x1b[0;1;37;44m\xe2\x94\x8c\x1b(B\x1b[K"), "");
}

}  // namespace
