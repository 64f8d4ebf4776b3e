// The settings file: the configuration kept in a text file instead of the
// executable, for an installed program that its users cannot rewrite and for
// several links that share one binary.
//
// WIREBAR_SETTINGS=FILE names it.  When the variable is set, the block inside
// the executable is neither read nor written: the link starts from the
// shipped values with the file's settings over them, and /CONFIG edits and
// saves the file.  Without the variable everything comes from the block.
//
// The file is INI, read with libinih: one section [wirebar] holding
//
//   bbs_name          text of up to 30 characters (UTF-8, any character of
//                     code page 437; "double quotes" keep blanks at its ends)
//   ansi_stripping, tav_code_sending, show_bbs_name, direct_text,
//   bbs_commands, give_time_slices
//                     on or off (yes/no, true/false, 1/0 also do)
//   sending_delay     milliseconds, 0 to 15
//   checking_delay    seconds, 0 to 5
//   opening_marker, closing_marker
//                     one character, not a blank nor a control character
//   ignore_list       path of the ignore list, relative to the file's folder;
//                     empty: DONTSHOW.TXT beside the executable
//
// A key left out keeps its shipped value.  An unknown section or key, a key
// given twice, a bad value, a line that is not a setting and a file that
// cannot be read are refused with the file, the line and the key named: the
// link never runs on defaults because of a typo.
#pragma once

#include <string>

// The variable that names the file.
inline constexpr const char* settings_variable = "WIREBAR_SETTINGS";

// True when WIREBAR_SETTINGS is set (even to an empty value, which loading
// refuses).
bool settings_file_in_use();
// The file's path as WIREBAR_SETTINGS gives it.
std::string settings_file_path();

// The ignore list's path from the settings file, resolved against the file's
// folder; empty when the file gives none (or none is in use).
extern std::string ignore_list_file;

// Reads the file into the configuration: the shipped values first, then every
// key the file gives.  A missing file is refused unless missing_is_new, when
// the shipped values stand and a save creates the file.  A refusal prints one
// line on standard error ("wirebar: FILE:LINE: KEY: what is wrong") and ends
// the program with the settings error's exit code, before anything is
// written.
void load_settings_file(bool missing_is_new);
// Reads the file again into the configuration while a link runs: "" when it
// did, else "FILE:LINE: KEY: what is wrong" and the configuration and the
// ignore list path as they were.
std::string reload_settings_file();

// What went wrong with a settings text, or nothing.
struct settings_problem {
    unsigned line = 0;    // 0 when the problem is with the file as a whole
    std::string key;      // the key concerned, when there is one
    std::string what;     // empty: no problem
};
// Parses text as a settings file into the configuration (over the shipped
// values) and the ignore list path; folder resolves a relative ignore list.
// Changes nothing when there is a problem.
settings_problem parse_settings_text(const std::string& text, const std::string& folder);

// Saves the configuration into the file: "Writing configuration to " and the
// path first, then a copy written beside the file, synced and renamed over
// it, so that a reader never sees half a file.  Lines of the settings that
// did not change stay as they were (comments too); a changed setting is
// rewritten on its line; one the file did not hold is added at its end, and a
// file that did not exist is made with one comment line per key.  The text is
// read back before the rename: a value the format cannot hold ends the
// program with the settings error's code and nothing saved.  A failed write
// raises the run-time error of the failed operation and leaves the file as
// it was.
void write_settings_file();

// The settings as a new file would hold them: a comment line and the key for
// each setting.
std::string new_settings_text();

// Saves the configuration where it comes from: the settings file when one is
// in use, else the block inside the executable (write_configuration).
void save_configuration();
