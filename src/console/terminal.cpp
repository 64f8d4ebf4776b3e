// The ncursesw renderer.  This is the only file that includes curses.h: its
// macros (clear, move, refresh, erase, ...) must not reach the rest of the
// program.
#include "console/terminal.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <langinfo.h>
#include <optional>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include <curses.h>

#include "console/line_output.h"
#include "console/scan_codes.h"
#include "console/screen.h"
#include "platform/clock.h"
#include "platform/cp437.h"

namespace {

// How often a flood of output reaches the terminal at most.
constexpr long flush_interval_ns = 10'000'000;
// How long ESC waits for the rest of a key's escape sequence.
constexpr int escape_delay_ms = 100;

bool screen_mode_on = false;
bool suspended = false;
SCREEN* curses_screen = nullptr;  // null: no terminal shows the screen
std::vector<std::string> after_lines;

// What the terminal shows, to send only what changed.  attr 0xFFFF marks a
// cell whose content on the terminal is unknown.
struct drawn_cell {
    std::uint8_t ch;
    std::uint16_t attr;
};
drawn_cell drawn[screen_rows][screen_columns];
int drawn_cursor = -1;  // -2 hidden, -1 unknown, else row * 80 + column
bool bell_pending = false;
std::int64_t last_flush_ns = 0;

// Kept for the signal handler: the terminal modes of before screen mode and
// the bytes that leave the alternate screen and show the cursor.
termios saved_termios{};
volatile std::sig_atomic_t terminal_needs_restore = 0;
char restore_bytes[256];
std::size_t restore_length = 0;

enum class colour_kind { none, eight, sixteen };
colour_kind colours = colour_kind::none;
// PC colour numbers to curses colour numbers.
constexpr short pc_to_curses[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                   COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// Marks every cell and the cursor as unknown and has curses clear the
// terminal, so that the next flush draws the whole screen afresh.
void forget_drawn() {
    for (auto& row : drawn)
        for (auto& cell : row) cell.attr = 0xFFFF;
    drawn_cursor = -1;
    screen.cells_written = true;
    clearok(curscr, TRUE);
}

void add_restore_capability(const char* name) {
    char* s = tigetstr(name);
    if (s == nullptr || s == reinterpret_cast<char*>(-1)) return;
    std::size_t n = std::strlen(s);
    if (restore_length + n > sizeof restore_bytes) return;
    std::memcpy(restore_bytes + restore_length, s, n);
    restore_length += n;
}

void prepare_restore_bytes() {
    restore_length = 0;
    add_restore_capability("sgr0");
    add_restore_capability("rmkx");
    add_restore_capability("cnorm");
    add_restore_capability("rmcup");
}

// The pair of a PC colour combination on a terminal of eight colours.  Such
// terminals (the Linux console, xterm, screen, putty, rxvt) offer 64 pairs,
// pair 0 among them: the terminal's own colours, light grey on black, which
// cannot be redefined.  The numbering puts light grey on black on pair 0
// and the 63 other combinations on pairs 1 to 63.
short eight_colour_pair(int fg, int bg) { return static_cast<short>(bg * 8 + (fg ^ 7)); }

void init_colours() {
    colours = colour_kind::none;
    if (!has_colors() || start_color() == ERR) return;
    if (COLORS >= 16 && COLOR_PAIRS >= 129) {
        colours = colour_kind::sixteen;
        for (int bg = 0; bg < 8; ++bg)
            for (int fg = 0; fg < 16; ++fg)
                init_pair(static_cast<short>(1 + bg * 16 + fg),
                          static_cast<short>(pc_to_curses[fg & 7] + (fg & 8)), pc_to_curses[bg]);
    } else if (COLORS >= 8 && COLOR_PAIRS >= 64) {
        colours = colour_kind::eight;
        for (int bg = 0; bg < 8; ++bg)
            for (int fg = 0; fg < 8; ++fg)
                if (short pair = eight_colour_pair(fg, bg); pair != 0)
                    init_pair(pair, pc_to_curses[fg], pc_to_curses[bg]);
    }
}

// The curses form of a PC attribute: colour pair and rendition.
void curses_attribute(std::uint8_t attr, attr_t& rendition, short& pair) {
    int fg = attr & 0x0F, bg = (attr >> 4) & 7;
    rendition = (attr & 0x80) ? A_BLINK : A_NORMAL;
    switch (colours) {
    case colour_kind::sixteen:
        pair = static_cast<short>(1 + bg * 16 + fg);
        break;
    case colour_kind::eight:
        pair = eight_colour_pair(fg & 7, bg);
        if (fg & 8) rendition |= A_BOLD;  // the bright half of the sixteen
        break;
    case colour_kind::none:
        pair = 0;
        if (bg != 0) rendition |= A_REVERSE;
        if (fg & 8) rendition |= A_BOLD;
        break;
    }
}

void draw_cell(int row, int column, screen_cell cell) {
    wchar_t glyph[2] = {static_cast<wchar_t>(cp437_glyphs[cell.ch]), 0};
    attr_t rendition = A_NORMAL;
    short pair = 0;
    curses_attribute(cell.attr, rendition, pair);
    cchar_t cc;
    setcchar(&cc, glyph, rendition, pair, nullptr);
    mvadd_wch(row, column, &cc);
}

int visible_rows() { return LINES < screen_rows ? LINES : screen_rows; }
int visible_columns() { return COLS < screen_columns ? COLS : screen_columns; }
bool terminal_too_small() { return LINES < screen_rows || COLS < screen_columns; }

// On a terminal smaller than the PC screen the last row says so; its cells
// are marked unknown so that they come back when the terminal grows.
void show_size_note() {
    char note[120];
    std::snprintf(note, sizeof note, " Terminal is %dx%d: Wirebar needs 80x25 ", COLS, LINES);
    int row = LINES - 1;
    attrset(A_REVERSE);
    mvaddnstr(row, 0, note, COLS);
    clrtoeol();
    attrset(A_NORMAL);
    if (row < screen_rows)
        for (auto& cell : drawn[row]) cell.attr = 0xFFFF;
}

// True when anything was drawn.
bool draw_changed_cells() {
    bool drew = false;
    int rows = visible_rows(), columns = visible_columns();
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            screen_cell cell = screen.cells[r][c];
            drawn_cell& d = drawn[r][c];
            if (d.attr == cell.attr && d.ch == cell.ch) continue;
            draw_cell(r, c, cell);
            d = {cell.ch, cell.attr};
            drew = true;
        }
    if (terminal_too_small()) {
        show_size_note();
        drew = true;
    }
    return drew;
}

// Puts the terminal's cursor where the model's is, after drawing moved it;
// true when its place or visibility changed since the last flush.  A cursor
// left where it was is not moved again: curses marks a moved window for an
// update at the next key poll.
bool place_cursor(bool drew) {
    int row = screen.window_top + screen.cursor_y - 2;
    int column = screen.window_left + screen.cursor_x - 2;
    bool visible = screen.cursor_shown && row < LINES && column < COLS;
    int wanted = visible ? row * screen_columns + column : -2;
    bool moved = wanted != drawn_cursor;
    if (moved && ((wanted == -2) != (drawn_cursor == -2) || drawn_cursor == -1))
        curs_set(visible ? 1 : 0);
    if (visible && (moved || drew)) move(row, column);
    drawn_cursor = wanted;
    return moved;
}

bool terminal_active() { return curses_screen != nullptr && !suspended; }

void note_flush_time() { last_flush_ns = monotonic_nanoseconds(); }

// Tries the user's locale for wide characters, then C.UTF-8: the glyphs of
// the screen need a UTF-8 terminal encoding.
void choose_wide_locale() {
    std::setlocale(LC_CTYPE, "");
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
}

// A hang-up gives the terminal back as curses does for SIGINT and SIGTERM,
// then ends the program as the signal would have: no one may be left with a
// terminal in the alternate screen without echo.
void on_hang_up(int) {
    end_screen_mode_from_signal();
    ::raise(SIGHUP);  // the handler was reset; this ends the process on return
}

// Only where nobody else handles SIGHUP: the link mode stops in order on it.
void catch_hang_up() {
    struct sigaction current {};
    if (::sigaction(SIGHUP, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) return;
    struct sigaction action {};
    action.sa_handler = on_hang_up;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    ::sigaction(SIGHUP, &action, nullptr);
}

void start_curses() {
    if (!isatty(0) || !isatty(1)) return;
    if (tcgetattr(0, &saved_termios) != 0) return;
    choose_wide_locale();
    curses_screen = newterm(nullptr, stdout, stdin);
    if (curses_screen == nullptr) return;
    set_term(curses_screen);
    terminal_needs_restore = 1;
    prepare_restore_bytes();
    catch_hang_up();
    init_colours();
    cbreak();  // ^C still interrupts: the link ends on SIGINT as on ESC
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, TRUE);
    set_escdelay(escape_delay_ms);
    forget_drawn();
}

// Leaves curses mode with the cursor shown: a hidden cursor would stay
// hidden in the shell.
void give_terminal_back() {
    curs_set(1);
    endwin();
    std::fflush(stdout);
}

void print_queued_lines() {
    for (const std::string& line : after_lines) {
        std::string out = stamped(glyphs_utf8(line) + '\n');
        std::size_t done = 0;
        while (done < out.size()) {
            ssize_t n = ::write(1, out.data() + done, out.size() - done);
            if (n <= 0) break;  // nobody can read it; do not loop
            done += static_cast<std::size_t>(n);
        }
    }
    after_lines.clear();
}

// The keys of the terminal that the PC keyboard has, and their PC form:
// a scan code, or one character code.
struct function_key {
    int curses_key;
    std::uint8_t scan_code;  // 0: the key gives `code` instead
    std::uint8_t code;
};
constexpr function_key function_keys[] = {
    {KEY_UP, scan_up, 0},
    {KEY_DOWN, scan_down, 0},
    {KEY_LEFT, scan_left, 0},
    {KEY_RIGHT, scan_right, 0},
    {KEY_HOME, scan_home, 0},
    {KEY_END, scan_end, 0},
    {KEY_DC, scan_delete, 0},
    {KEY_IC, scan_insert, 0},
    {KEY_PPAGE, scan_page_up, 0},
    {KEY_NPAGE, scan_page_down, 0},
    {KEY_BACKSPACE, 0, 0x08},
    {KEY_ENTER, 0, 0x0D},
    {KEY_F(1), scan_f1, 0},
    {KEY_F(2), scan_f2, 0},
    {KEY_F(3), scan_f3, 0},
    {KEY_F(4), scan_f4, 0},
    {KEY_F(5), scan_f5, 0},
    {KEY_F(6), scan_f6, 0},
    {KEY_F(7), scan_f7, 0},
    {KEY_F(8), scan_f8, 0},
    {KEY_F(9), scan_f9, 0},
    {KEY_F(10), scan_f10, 0},
};

// A key as the PC keyboard gives it: one code, or 0 and a scan code.
std::string special_codes(std::uint8_t scan_code) {
    return std::string{'\0', static_cast<char>(scan_code)};
}

std::string function_key_codes(int key) {
    if (key == KEY_RESIZE) {
        forget_drawn();
        flush_screen();
        return {};
    }
    for (const function_key& k : function_keys) {
        if (k.curses_key != key) continue;
        if (k.scan_code != 0) return special_codes(k.scan_code);
        return std::string(1, static_cast<char>(k.code));
    }
    return {};  // other keys have no PC form and are dropped
}

std::string character_codes(wint_t ch) {
    if (ch == 0x7F || ch == 0x08) return "\b";
    // Enter gives CR (curses turns off the CR to LF mapping); Ctrl-J gives
    // LF, an ordinary character, which the field editor stores as typed.
    if (ch == '\r') return "\r";
    if (ch == 0) return {};  // would read as the first half of a special key
    if (ch < 0x80) return std::string(1, static_cast<char>(ch));
    int c = cp437_from_unicode(static_cast<char32_t>(ch));
    if (c > 0) return std::string(1, static_cast<char>(c));
    return {};
}

}  // namespace

void begin_screen_mode() {
    if (screen_mode_on) return;
    static bool exit_hook_set = false;
    if (!exit_hook_set) {
        std::atexit(end_screen_mode);
        exit_hook_set = true;
    }
    screen_mode_on = true;
    suspended = false;
    start_curses();
    flush_screen();
}

void end_screen_mode() {
    if (!screen_mode_on) return;
    screen_mode_on = false;
    if (curses_screen != nullptr) {
        if (!suspended) give_terminal_back();
        tcsetattr(0, TCSADRAIN, &saved_termios);
        terminal_needs_restore = 0;
        delscreen(curses_screen);
        curses_screen = nullptr;
    }
    suspended = false;
    print_queued_lines();
}

bool in_screen_mode() { return screen_mode_on; }

void print_after_screen_mode(std::string_view line) {
    if (screen_mode_on) after_lines.emplace_back(line);
}

void flush_screen() {
    if (!terminal_active()) return;
    // The cells are compared with what the terminal shows only when
    // something wrote to them since the last flush: an idle link flushes
    // before every wait and would otherwise compare 2,000 cells each time.
    bool changed = screen.cells_written && draw_changed_cells();
    screen.cells_written = false;
    changed = place_cursor(changed) || changed;
    if (bell_pending) {
        beep();
        changed = true;
    }
    bell_pending = false;
    // An unchanged screen is not sent again: every key poll flushes, and an
    // idle link would otherwise update the terminal each tick for nothing.
    if (changed) refresh();
    note_flush_time();
}

void flush_screen_if_due() {
    if (!terminal_active()) return;
    if (monotonic_nanoseconds() - last_flush_ns >= flush_interval_ns) flush_screen();
}

void end_screen_mode_from_signal() {
    if (!terminal_needs_restore) return;
    terminal_needs_restore = 0;
    tcsetattr(0, TCSANOW, &saved_termios);
    std::size_t done = 0;
    while (done < restore_length) {
        ssize_t n = ::write(1, restore_bytes + done, restore_length - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
}

void suspend_screen_mode() {
    if (!screen_mode_on || suspended) return;
    suspended = true;
    if (curses_screen != nullptr) {
        give_terminal_back();
        terminal_needs_restore = 0;
    }
}

void resume_screen_mode() {
    if (!screen_mode_on || !suspended) return;
    suspended = false;
    if (curses_screen != nullptr) {
        terminal_needs_restore = 1;
        reset_prog_mode();
        forget_drawn();
        flush_screen();
    }
}

bool terminal_shows_screen() { return terminal_active(); }

int terminal_key_descriptor() { return terminal_active() ? 0 : -1; }

bool escape_typed_before_screen() {
    if (screen_mode_on || !isatty(0) || !isatty(1)) return false;
    termios before{};
    if (tcgetattr(0, &before) != 0) return false;
    // A stop signal that came while the modes are changed would find the
    // terminal without echo; it is taken once they are back.
    sigset_t stops, mask;
    sigemptyset(&stops);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, s);
    sigprocmask(SIG_BLOCK, &stops, &mask);
    termios unbuffered = before;
    unbuffered.c_lflag &= ~tcflag_t(ICANON | ECHO);
    unbuffered.c_cc[VMIN] = 0;
    unbuffered.c_cc[VTIME] = 0;
    bool escape = false;
    if (tcsetattr(0, TCSANOW, &unbuffered) == 0) {
        char typed[64];
        ssize_t count;
        while ((count = ::read(0, typed, sizeof typed)) > 0)
            if (std::memchr(typed, 0x1B, static_cast<std::size_t>(count))) escape = true;
        tcsetattr(0, TCSANOW, &before);
    }
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    return escape;
}

bool console_prints_lines() { return !screen_mode_on || (suspended && curses_screen != nullptr); }

void ring_bell() {
    if (terminal_active()) bell_pending = true;
}

std::optional<std::string> read_terminal_keys(int timeout_ms) {
    if (!terminal_active()) return std::nullopt;
    flush_screen();
    timeout(timeout_ms);
    wint_t ch;
    int kind = get_wch(&ch);
    if (kind == KEY_CODE_YES) return function_key_codes(static_cast<int>(ch));
    if (kind == OK) return character_codes(ch);
    return std::string();
}
