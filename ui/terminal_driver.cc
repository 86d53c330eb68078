#include "ui/terminal_driver.h"

#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <string_view>

#include "platform/termination.h"
#include "ui/cp437.h"

namespace qat::ui {
namespace {

// The PC's colour order (black, blue, green, cyan, red, magenta, brown,
// grey) in curses numbers.
constexpr short kCursesColour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

SCREEN* as_screen(void* s) {
  return static_cast<SCREEN*>(s);
}

// The keys of the terminal description's capabilities.
constexpr struct {
  const char* capability;
  Key::Code code;
} kKeyCapabilities[] = {
    {"kcuu1", Key::kUp},   {"kcud1", Key::kDown}, {"kcub1", Key::kLeft},    {"kcuf1", Key::kRight},
    {"khome", Key::kHome}, {"kend", Key::kEnd},   {"kich1", Key::kInsert},  {"kdch1", Key::kDelete},
    {"kpp", Key::kPgUp},   {"knp", Key::kPgDn},   {"kcbt", Key::kShiftTab}, {"kent", Key::kEnter},
    {"kf1", Key::kF1},     {"kf2", Key::kF2},     {"kf3", Key::kF3},        {"kf4", Key::kF4},
    {"kf5", Key::kF5},     {"kf6", Key::kF6},     {"kf7", Key::kF7},        {"kf8", Key::kF8},
    {"kf9", Key::kF9},     {"kf10", Key::kF10},
};

// The code page 437 glyphs that the terminal's line-drawing set has, by
// the letter that names them there (the VT100's, as curses' acsc): boxes
// single and double (drawn single: the set has no double lines), shades,
// blocks, arrows and a few signs.
constexpr struct {
  const char* cp437;
  char letter;
} kLineDrawing[] = {
    {"\xC4\xCD", 'q'},                  // horizontal line
    {"\xB3\xBA", 'x'},                  // vertical line
    {"\xDA\xC9\xD5\xD6", 'l'},          // upper left corner
    {"\xBF\xBB\xB7\xB8", 'k'},          // upper right corner
    {"\xC0\xC8\xD3\xD4", 'm'},          // lower left corner
    {"\xD9\xBC\xBD\xBE", 'j'},          // lower right corner
    {"\xC3\xCC\xC6\xC7", 't'},          // tee pointing right
    {"\xB4\xB9\xB5\xB6", 'u'},          // tee pointing left
    {"\xC2\xCB\xD1\xD2", 'w'},          // tee pointing down
    {"\xC1\xCA\xCF\xD0", 'v'},          // tee pointing up
    {"\xC5\xCE\xD7\xD8", 'n'},          // crossing
    {"\xB0\xB1\xB2", 'a'},              // shades
    {"\xDB\xDC\xDD\xDE\xDF\xFE", '0'},  // blocks
    {"\x10\x1A", '+'},                  // arrows
    {"\x11\x1B", ','},
    {"\x18\x1E", '-'},
    {"\x19\x1F", '.'},
    {"\x04", '`'},          // diamond
    {"\x07\xF9\xFA", '~'},  // bullet
    {"\xF8", 'f'},          // degree
    {"\xF1", 'g'},          // plus or minus
    {"\xF2", 'z'},          // greater or equal
    {"\xF3", 'y'},          // less or equal
    {"\xE3", '{'},          // pi
    {"\x9C", '}'},          // pound sterling
};

// The terminal's line-drawing character for a code page 437 glyph; 0 when
// the set has none.
chtype line_drawing_char(uint8_t c) {
  for (const auto& entry : kLineDrawing) {
    if (std::string_view(entry.cp437).find(static_cast<char>(c)) != std::string_view::npos) {
      return NCURSES_ACS(entry.letter);
    }
  }
  return 0;
}

// Whether the locale's character set can write a code point.
bool locale_writes(char32_t c) {
  char bytes[MB_LEN_MAX];
  std::mbstate_t state{};
  return std::wcrtomb(bytes, static_cast<wchar_t>(c), &state) != static_cast<size_t>(-1);
}

void put_centred(int row, const std::string& text) {
  const int col =
      COLS > static_cast<int>(text.size()) ? (COLS - static_cast<int>(text.size())) / 2 : 0;
  mvaddnstr(row, col, text.c_str(), COLS);
}

}  // namespace

std::unique_ptr<TerminalDriver> TerminalDriver::start(StopSource& stop, CtrlC ctrl_c) {
  // The terminal's own character set, which the locale names: drawing in
  // UTF-8 on a console that is not would fill it with garbage.
  std::setlocale(LC_CTYPE, "");
  SCREEN* screen = newterm(nullptr, stdout, stdin);
  if (screen == nullptr) return nullptr;
  std::unique_ptr<TerminalDriver> driver(new TerminalDriver(stop));
  driver->screen_ = screen;
  set_term(screen);
  // A terminal that cannot move its cursor (TERM=dumb) would show the last
  // row alone: it counts as one the library does not know.
  const char* cursor_address = tigetstr("cup");
  if (cursor_address == nullptr || cursor_address == reinterpret_cast<char*>(-1)) return nullptr;
  // Ctrl+C, Ctrl+\ and Ctrl+Z are keys of the screen, or the terminal's signals.
  if (ctrl_c == CtrlC::kKey) {
    raw();
  } else {
    cbreak();
  }
  noecho();
  nonl();  // Enter arrives as a carriage return, Ctrl+Enter as a line feed
  // Keys are decoded by the driver (key_decoder.h): curses' keypad would
  // swallow an Esc and the keys typed right after it as an unknown sequence.
  keypad(stdscr, FALSE);
  if (std::getenv("ESCDELAY") == nullptr) set_escdelay(50);
  driver->decoder_ = KeyDecoder(get_escdelay());
  for (const auto& k : kKeyCapabilities) {
    const char* sequence = tigetstr(k.capability);
    if (sequence != nullptr && sequence != reinterpret_cast<char*>(-1) && sequence[0] == '\x1b') {
      driver->decoder_.add_sequence(sequence + 1, k.code);
    }
  }
  curs_set(0);
  driver->set_up_colours();
  driver->set_up_glyphs();
  return driver;
}

TerminalDriver::~TerminalDriver() {
  endwin();
  delscreen(as_screen(screen_));
}

void TerminalDriver::set_up_colours() {
  const bool colour = has_colors() && start_color() == OK;
  const bool sixteen = colour && COLORS >= 16 && COLOR_PAIRS > 128;
  const int foregrounds = sixteen ? 16 : 8;
  for (int a = 0; a < 256; ++a) {
    const int fg = a & 0x0F;
    const int bg = (a >> 4) & 0x07;
    attr_t attrs = (a & 0x80) ? A_BLINK : A_NORMAL;
    short pair = 0;
    if (colour) {
      // Pair 0 is grey on black; the pair that grey on black would take
      // serves black on black.
      const int used_fg = sixteen ? fg : fg & 7;
      pair = static_cast<short>(bg * foregrounds + used_fg);
      if (pair == 7)
        pair = 0;
      else if (pair == 0)
        pair = 7;
      if (!sixteen && (fg & 8)) attrs |= A_BOLD;
    } else {
      if (bg != 0) attrs |= A_REVERSE;
      if (fg & 8) attrs |= A_BOLD;
    }
    attrs_[a] = attrs;
    pairs_[a] = pair;
  }
  if (!colour) return;
  for (int bg = 0; bg < 8; ++bg) {
    for (int fg = 0; fg < foregrounds; ++fg) {
      short pair = static_cast<short>(bg * foregrounds + fg);
      if (pair == 7) continue;  // pair 0
      if (pair == 0) pair = 7;
      const short curses_fg = static_cast<short>(kCursesColour[fg & 7] + (fg & 8));
      init_pair(pair, curses_fg, kCursesColour[bg]);
    }
  }
}

// Each code page 437 character as its Unicode glyph where the locale can
// write it (all on a UTF-8 terminal, what they hold on a CP437 or Latin-1
// one), else from the terminal's line-drawing set, else as '?'.
void TerminalDriver::set_up_glyphs() {
  for (int c = 0; c < 256; ++c) {
    const char32_t glyph = cp437_to_unicode(static_cast<uint8_t>(c));
    if (locale_writes(glyph)) {
      wide_[c] = glyph;
      continue;
    }
    const chtype line = line_drawing_char(static_cast<uint8_t>(c));
    wide_[c] = 0;
    narrow_[c] = line != 0 ? line : '?';
  }
}

bool TerminalDriver::too_small() const {
  return LINES < kScreenRows || COLS < kScreenCols;
}

void TerminalDriver::show(const Screen& screen, Cursor cursor) {
  wanted_ = screen;
  wanted_cursor_ = cursor;
  draw();
}

bool TerminalDriver::showing_notice() const {
  return too_small() && !notice_dismissed_;
}

void TerminalDriver::draw() {
  if (showing_notice()) {
    erase();
    curs_set(0);
    put_centred(LINES / 2 - 1, "This program needs a terminal of at least 80 x 25.");
    put_centred(LINES / 2,
                "This one is " + std::to_string(COLS) + " x " + std::to_string(LINES) + ".");
    put_centred(LINES / 2 + 1, "Make it larger, or press Esc to work in it as it is.");
    refresh();
    redraw_all_ = true;
    return;
  }
  if (redraw_all_) erase();
  // A terminal left too small shows what fits.
  const int rows = std::min(kScreenRows, LINES);
  const int cols = std::min(kScreenCols, COLS);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      const Cell cell = wanted_.at(r, c);
      if (!redraw_all_ && cell == drawn_.at(r, c)) continue;
      if (wide_[cell.ch] == 0) {
        mvaddch(r, c, narrow_[cell.ch] | attrs_[cell.attr] | COLOR_PAIR(pairs_[cell.attr]));
        continue;
      }
      const wchar_t glyph[2] = {static_cast<wchar_t>(wide_[cell.ch]), L'\0'};
      cchar_t cc;
      setcchar(&cc, glyph, static_cast<attr_t>(attrs_[cell.attr]), pairs_[cell.attr], nullptr);
      mvadd_wch(r, c, &cc);
    }
  }
  drawn_ = wanted_;
  redraw_all_ = false;
  if (wanted_cursor_.visible && wanted_cursor_.row < rows && wanted_cursor_.col < cols) {
    curs_set(1);
    move(wanted_cursor_.row, wanted_cursor_.col);
  } else {
    curs_set(0);
  }
  refresh();
}

Key TerminalDriver::read_key() {
  for (;;) {
    errno = 0;
    const Key key = usable(next_key(-1));
    if (key != Key::kNone) return key;
    if (read_failed_) {
      // A signal interrupted the wait, or the terminal is gone (a read
      // error or end of input): the kit decides what follows.
      read_failed_ = false;
      if (errno != EINTR) stop_.request_stop(SIGHUP);
      return Key::kNone;
    }
  }
}

Key TerminalDriver::poll_key() {
  return usable(next_key(0));
}

// While the notice of a too small terminal shows, no key reaches the
// screen behind it: Esc only dismisses the notice.
Key TerminalDriver::usable(Key key) {
  if (!showing_notice()) return key;
  if (key == Key::kEsc) {
    notice_dismissed_ = true;
    redraw_all_ = true;
    draw();
  }
  return Key::kNone;
}

// One key, or Key::kNone when none came within wait_ms milliseconds (-1: no
// limit), for input the kit does not use, and after a resize.
Key TerminalDriver::next_key(int wait_ms) {
  return decoder_.next_key([this](int wait) { return read_char(wait); }, wait_ms);
}

// One character of input, waiting at most wait_ms milliseconds; nothing
// when none came, and after a resize (which redraws the screen).
std::optional<char32_t> TerminalDriver::read_char(int wait_ms) {
  if (wait_ms < 0) {
    // Waits here rather than in curses, whose wait would miss a termination
    // signal that came just before it began.
    switch (wait_for_standard_input(stop_.token())) {
      case InputWait::kInput:
        break;
      case InputWait::kTerminated:
        read_failed_ = true;
        errno = EINTR;
        return std::nullopt;
      case InputWait::kOtherSignal:
        return take_char(0);  // a resize is a key of curses' own
    }
  }
  return take_char(wait_ms);
}

// A character from curses, as read_char gives it.
std::optional<char32_t> TerminalDriver::take_char(int wait_ms) {
  timeout(wait_ms);
  wint_t ch = 0;
  const int kind = get_wch(&ch);
  timeout(-1);
  if (kind == ERR) {
    read_failed_ = wait_ms < 0;
    return std::nullopt;
  }
  if (kind == KEY_CODE_YES) {
    if (ch == KEY_RESIZE) {
      notice_dismissed_ = false;  // a new size gets the notice anew when too small
      redraw_all_ = true;
      draw();
    }
    return std::nullopt;
  }
  return static_cast<char32_t>(ch);
}

void TerminalDriver::beep() {
  ::beep();
}

void TerminalDriver::suspend() {
  def_prog_mode();
  endwin();
}

void TerminalDriver::resume() {
  reset_prog_mode();
  redraw_all_ = true;
  clearok(curscr, TRUE);
}

}  // namespace qat::ui
