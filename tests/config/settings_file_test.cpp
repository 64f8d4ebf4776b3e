// The settings file: what it may hold, every way it is refused (with the line
// and the key named, and nothing taken from it), and how /CONFIG's save
// rewrites it.
#include "config/settings_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/config_block.h"
#include "platform/exit_codes.h"
#include "platform/run_time_error.h"
#include "platform/settings.h"
#include "support/files.h"
#include "support/temporary_directory.h"

namespace {

namespace fs = std::filesystem;

// The name is a counted string: bbs_name_length says how many bytes count, so bytes past it never
// reach a comparison. The result holds code page 437 bytes, not UTF-8.
std::string name_of(const configuration_image& image) {
    return std::string(image.block.bbs_name, image.block.bbs_name_length);
}

// Every test starts from the shipped values and no settings file.
class SettingsFile : public ::testing::Test {
protected:
    // The settings live in globals that the parser fills, so each test has to set them back
    // itself. The path is only named here, through the environment variable; a test that wants a
    // file there writes it first.
    void SetUp() override {
        configuration = shipped_configuration;
        ignore_list_file.clear();
        unread_limit = default_unread_limit;
        path = temp.path + "/bayside.ini";
        ::setenv(settings_variable, path.c_str(), 1);
    }
    // Puts the globals and the environment back, so that tests run later in the same process do
    // not inherit this one's settings.
    void TearDown() override {
        ::unsetenv(settings_variable);
        configuration = shipped_configuration;
        ignore_list_file.clear();
        unread_limit = default_unread_limit;
    }

    // Runs body, which must end the program with the settings error's code.
    template <typename Body>
    void expect_settings_error(Body body) {
        // ADD_FAILURE only records the failure and lets the test go on. An exception of another
        // type is not caught here and fails the test through the framework.
        try {
            body();
            ADD_FAILURE() << "no settings error";
        } catch (const program_exit& e) {
            EXPECT_EQ(e.code, exit_code::settings);
        }
    }

    temporary_directory temp{"settings"};
    std::string path;
};

// The text mixes a byte order mark, CRLF and LF line ends, capitals in the section and key names,
// and the various words for on and off, so one pass covers them together.
TEST_F(SettingsFile, EveryKeyInEveryFormItTakes) {
    settings_problem p = parse_settings_text(
        "\xEF\xBB\xBF# A sysop's file\r\n"
        "[Wirebar]\r\n"
        "BBS_Name = \"  Caf\xC3\xA9 \xE2\x98\xBA \"   ; blanks kept inside the quotes\r\n"
        "ansi_stripping = yes\n"
        "tav_code_sending = ON\n"
        "show_bbs_name = false\n"
        "sending_delay = 0\n"
        "checking_delay = 5\n"
        "direct_text = 0\n"
        "bbs_commands = no\n"
        "give_time_slices = off\n"
        "opening_marker = <\n"
        "closing_marker = \";\"\n"
        "ignore_list = lists/dontshow.txt\n"
        "unread_limit = 250\n",
        "/etc/wirebar/");
    // An empty what is how the parser reports success.
    EXPECT_EQ(p.what, "");
    const configuration_block& b = configuration.block;
    // The name arrives as UTF-8 and is stored in code page 437: C3 A9 becomes the single byte 82,
    // and E2 98 BA becomes 01. The 12 bytes between the quotes thus end up as 9, with the outer
    // blanks kept.
    EXPECT_EQ(name_of(configuration), std::string("  Caf\x82 \x01 "));
    EXPECT_EQ(b.ansi_stripping, 1);
    EXPECT_EQ(b.strip_tav_codes, 0);  // stored inverted: codes are sent
    EXPECT_EQ(b.show_bbs_name, 0);
    EXPECT_EQ(b.sending_delay, 0);
    EXPECT_EQ(b.checking_delay, 5);
    EXPECT_EQ(b.direct_text, 0);
    EXPECT_EQ(b.bbs_commands, 0);
    EXPECT_EQ(b.give_time_slices, 0);
    EXPECT_EQ(configuration.opening_marker, '<');
    // Inside quotes a semicolon is a value and does not start a comment.
    EXPECT_EQ(configuration.closing_marker, ';');
    // A relative path is joined to the directory passed as the second argument.
    EXPECT_EQ(ignore_list_file, "/etc/wirebar/lists/dontshow.txt");
    EXPECT_EQ(unread_limit, 250u);
}

TEST_F(SettingsFile, KeysLeftOutKeepTheShippedValues) {
    // The 12 must be gone afterwards: parsing starts over from the shipped values and does not
    // build on whatever the block holds at the time.
    configuration.block.sending_delay = 12;  // as if the block said otherwise
    EXPECT_EQ(parse_settings_text("[wirebar]\nchecking_delay = 3\nignore_list = /x/ign\n", "/d/").what,
              "");
    configuration_image expected = shipped_configuration;
    expected.block.checking_delay = 3;
    // Comparing the whole image catches a change in a field that the test does not name.
    EXPECT_EQ(std::memcmp(&configuration, &expected, sizeof expected), 0);
    // An absolute path is taken as it is, without the "/d/" in front.
    EXPECT_EQ(ignore_list_file, "/x/ign");
    EXPECT_EQ(unread_limit, default_unread_limit);
    EXPECT_EQ(parse_settings_text("", "/d/").what, "");  // an empty file is the shipped values
}

TEST_F(SettingsFile, ProblemsNameTheLineAndTheKeyAndChangeNothing) {
    struct {
        const char* text;
        unsigned line;
        const char* key;
        // Looked for as a part of the message, so a row may give just the piece that matters to
        // it.
        const char* what;
    } cases[] = {
        {"[wirebar]\nsendig_delay = 3\n", 2, "sendig_delay", "unknown key"},
        {"bbs_name = x\n[wirebar]\n", 1, "bbs_name", "stands before the [wirebar] section line"},
        {"[wirebar]\n[links]\nbbs_name = x\n", 3, "bbs_name", "unknown section [links]"},
        {"[wirebar]\nsending_delay = 16\n", 2, "sending_delay", "\"16\" is not a number from 0 to 15"},
        {"[wirebar]\nchecking_delay = 6\n", 2, "checking_delay", "\"6\" is not a number from 0 to 5"},
        {"[wirebar]\nchecking_delay = -1\n", 2, "checking_delay", "not a number from 0 to 5"},
        {"[wirebar]\nchecking_delay = 2s\n", 2, "checking_delay", "not a number from 0 to 5"},
        {"[wirebar]\nchecking_delay =\n", 2, "checking_delay", "\"\" is not a number"},
        {"[wirebar]\nunread_limit = 0\n", 2, "unread_limit", "\"0\" is not a number from 1 to 1000000"},
        {"[wirebar]\nunread_limit = 1000001\n", 2, "unread_limit", "not a number from 1 to 1000000"},
        {"[wirebar]\nunread_limit = 99999999999\n", 2, "unread_limit", "not a number from 1"},
        {"[wirebar]\nunread_limit = 4k\n", 2, "unread_limit", "not a number from 1"},
        {"[wirebar]\nansi_stripping = maybe\n", 2, "ansi_stripping", "\"maybe\" is neither on nor off"},
        {"[wirebar]\nclosing_marker = ]]\n", 2, "closing_marker", "not one visible character"},
        {"[wirebar]\nclosing_marker = \" \"\n", 2, "closing_marker", "not one visible character"},
        {"[wirebar]\nopening_marker =\n", 2, "opening_marker", "not one visible character"},
        {"[wirebar]\nbbs_name = 1234567890123456789012345678901\n", 2, "bbs_name",
         "longer than 30 characters"},
        {"[wirebar]\nbbs_name = \xE6\x97\xA5\n", 2, "bbs_name", "a character that code page 437 has not"},
        {"[wirebar]\nbbs_name = \xFF\n", 2, "bbs_name", "a character that code page 437 has not"},
        {"[wirebar]\nbbs_commands = on\n\nbbs_commands = off\n", 4, "bbs_commands",
         "given twice (first on line 2)"},
        {"[wirebar]\n  ansi_stripping = on\n  show_bbs_name = off\n", 3, "ansi_stripping",
         "this line starts with a blank"},
        {"[wirebar]\nthis is not a setting\n", 2, "", "not a setting: expected key = value"},
        {"[wirebar\n", 1, "", "not a setting"},
    };
    for (const auto& c : cases) {
        // Starts each row afresh, so a row that did change something cannot make the later ones
        // fail as well.
        configuration = shipped_configuration;
        settings_problem p = parse_settings_text(c.text, "/d/");
        EXPECT_EQ(p.line, c.line) << c.text;
        EXPECT_EQ(p.key, c.key) << c.text;
        EXPECT_NE(p.what.find(c.what), std::string::npos) << c.text << " gave: " << p.what;
        EXPECT_EQ(std::memcmp(&configuration, &shipped_configuration, sizeof configuration), 0)
            << c.text;
    }
}

TEST_F(SettingsFile, LinesTooLongOrWithNulBytesAreRefused) {
    // The second line comes to 315 characters: 15 up to and including the slash, then 300 more.
    std::string long_line = "[wirebar]\nignore_list = /" + std::string(300, 'd') + "\n";
    settings_problem p = parse_settings_text(long_line, "/d/");
    EXPECT_EQ(p.line, 2u);
    EXPECT_NE(p.what.find("longer than"), std::string::npos) << p.what;
    // The length is given because a plain C string would end at the NUL. The 23 bytes are 10 for
    // the section line, 12 up to the "a" and the NUL itself.
    p = parse_settings_text(std::string("[wirebar]\nbbs_name = a\0b\n", 23), "/d/");
    EXPECT_EQ(p.line, 2u);
    EXPECT_NE(p.what.find("NUL byte"), std::string::npos) << p.what;
}

TEST_F(SettingsFile, AMissingOrUnreadableFileIsRefusedAtStart) {
    // The argument says whether the file may be missing: with false a missing file is an error,
    // with true the shipped values stand in for it.
    expect_settings_error([] { load_settings_file(false); });
    fs::create_directory(path);  // a folder where the file should be
    expect_settings_error([] { load_settings_file(false); });
    ::setenv(settings_variable, "", 1);
    // A variable that is set but empty is refused even where a missing file would be accepted.
    expect_settings_error([] { load_settings_file(true); });
    // One comment line of 71,680 bytes, refused although it would set nothing.
    write_file(temp.path + "/big.ini", std::string(70 * 1024, '#'));
    ::setenv(settings_variable, (temp.path + "/big.ini").c_str(), 1);
    expect_settings_error([] { load_settings_file(false); });
}

TEST_F(SettingsFile, ANewFileHasOneCommentLinePerKeyAndReadsBack) {
    load_settings_file(true);  // missing: the shipped values, to be created
    set_local_bbs_name("Harbour Lights");
    configuration.block.checking_delay = 0;
    write_settings_file();
    std::string text = read_file(path);
    EXPECT_EQ(text, new_settings_text());
    unsigned comments = 0, settings = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("#")) ++comments;
        // A comment may itself contain " = ", so comment lines are left out of this count. The
        // section line matches neither test.
        if (line.find(" = ") != std::string::npos && !line.starts_with("#")) ++settings;
    }
    EXPECT_EQ(settings, 13u);
    EXPECT_EQ(comments, settings + 1);  // a heading, then one a key
    // The line break in front ties the match to the start of a line, so the same words inside a
    // comment would not do.
    EXPECT_NE(text.find("\nbbs_name = Harbour Lights\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nchecking_delay = 0\n"), std::string::npos) << text;

    // Without this reset the checks below would pass on the values still in memory, whatever the
    // file held.
    configuration = shipped_configuration;
    load_settings_file(false);
    EXPECT_EQ(name_of(configuration), "Harbour Lights");
    EXPECT_EQ(configuration.block.checking_delay, 0);
}

TEST_F(SettingsFile, ASaveRewritesOnlyWhatChangedAndAddsWhatWasMissing) {
    // The shipped values differ from this file in the name and the closing marker. The keys it
    // leaves out are added by a save only once their value is no longer the shipped one.
    const std::string sysops =
        "# bayside, kept by hand\r\n"
        "[wirebar]\r\n"
        "bbs_name = Bayside ; our name\r\n"
        "sending_delay = 6 ; slow modem\r\n"
        "closing_marker = >\r\n";
    write_file(path, sysops);
    load_settings_file(false);
    configuration.block.sending_delay = 0;
    configuration.block.bbs_commands = 0;
    write_settings_file();
    // An untouched line keeps its comment and spacing, while the rewritten sending_delay line
    // loses "; slow modem" but keeps its CRLF. Of the missing keys only bbs_commands is added,
    // under its comment line, and the added lines end in a plain LF.
    EXPECT_EQ(read_file(path),
              "# bayside, kept by hand\r\n"
              "[wirebar]\r\n"
              "bbs_name = Bayside ; our name\r\n"
              "sending_delay = 0\r\n"
              "closing_marker = >\r\n"
              "# on: the linked system may ask (TAV:WHO) and (TAV:VER) and gets the answers.\n"
              "bbs_commands = off\n");
    // A save with nothing changed leaves the file as it is.
    std::string saved = read_file(path);
    load_settings_file(false);
    write_settings_file();
    EXPECT_EQ(read_file(path), saved);
}

TEST_F(SettingsFile, AddedKeysLandInTheWirebarSection) {
    // The first text has neither a section nor a final line break, so the added key needs both
    // before it: a key ahead of the section line is refused on reading. The second has the section
    // in other capitals, which must be recognised as the same one.
    for (const std::string& before : {std::string("# nothing yet"), std::string("[WireBar]\nbbs_name = B\n")}) {
        write_file(path, before);
        configuration = shipped_configuration;
        load_settings_file(false);
        configuration.block.direct_text = 0;
        write_settings_file();
        configuration = shipped_configuration;
        load_settings_file(false);
        // Judged by reading the file back, so the exact layout of the added lines is left open.
        EXPECT_EQ(configuration.block.direct_text, 0) << before << "\n->\n" << read_file(path);
    }
}

TEST_F(SettingsFile, AValueTheFormatCannotHoldIsNotSaved) {
    write_file(path, "[wirebar]\n");
    load_settings_file(false);
    set_local_bbs_name("Pub ;Grub");  // a ';' after a blank would start a comment
    expect_settings_error([] { write_settings_file(); });
    // The refusal must come before the file is touched, not halfway through a save.
    EXPECT_EQ(read_file(path), "[wirebar]\n");
    // Blanks at the ends, a leading ';' and quotes are kept by quoting.
    for (const char* name : {"  Spaced  ", ";Semi", "\"Quoted\""}) {
        configuration = shipped_configuration;
        // From the second round on, the file holds the name saved by the round before, so each
        // save also replaces a value that was itself written with quoting.
        load_settings_file(false);
        set_local_bbs_name(name);
        write_settings_file();
        configuration = shipped_configuration;
        load_settings_file(false);
        EXPECT_EQ(name_of(configuration), name) << read_file(path);
    }
}

TEST_F(SettingsFile, ASaveThroughASymbolicLinkReplacesItsTarget) {
    std::string real = temp.path + "/real.ini";
    write_file(real, "[wirebar]\n");
    fs::create_symlink(real, path);
    load_settings_file(false);
    configuration.block.ansi_stripping = 1;
    write_settings_file();
    // Putting a new file in place of the path itself would turn the link into a regular file and
    // leave real.ini with its old text, so the link and its target are both checked.
    EXPECT_TRUE(fs::is_symlink(path));
    EXPECT_NE(read_file(real).find("ansi_stripping = on"), std::string::npos);
}

}  // namespace
