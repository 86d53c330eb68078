// The driver for a real terminal, through ncursesw.
//
//   auto driver = TerminalDriver::start(stop);  // nullptr: TERM unset, unknown
//                                               // or without cursor addressing
//   if (!driver) ...use PlainDriver and say why...
//   Ui ui(*driver, stop.token());
//
// Code page 437 is drawn in the terminal's own character set, which the
// locale (LC_ALL, LC_CTYPE, LANG) names: as Unicode on a UTF-8 terminal (box
// drawing, shades and all 256 glyphs), as the glyphs it holds on a CP437 or
// Latin-1 one, and elsewhere (LANG=C) boxes, shades and arrows from the
// terminal's line-drawing set (double lines drawn single) and '?' for what
// it lacks. Each attribute becomes a colour pair: 16 foreground colours
// where the terminal has them, else 8 with bold for the bright ones; bit 7
// blinks.
//
// Keys are decoded by the driver itself (key_decoder.h), not by curses'
// keypad: F1-F10, Shift+Tab, the arrows and editing keys from a table of
// the usual sequences and the terminal description's own; Ctrl+Enter when
// the terminal sends something other than for Enter (a line feed, or the
// modifyOtherKeys / CSI u forms). An Esc followed by characters that form no
// sequence is Esc and then those keys, however quickly they came; a lone Esc
// is delivered after the Esc delay, 50 ms unless the environment variable
// ESCDELAY (milliseconds, as for every curses program) says otherwise.
//
// A terminal smaller than 80 x 25 shows a notice until it is made larger or
// Esc dismisses it; then the screen shows what fits. Keys pressed while the
// notice shows never reach the screen behind it, Esc included, so that no
// form loses its typing. poll_key() reads with a zero timeout and goes back
// to waiting reads. suspend() gives the terminal to a child program;
// resume() takes it back and redraws everything.
//
// start() sets the process's LC_CTYPE from the environment.
// Whether standard input and output are a terminal at all is for the caller
// to find out before starting this driver.
//
// A waiting read returns Key::kNone once the run's stop is asked for, also
// just before the wait; a terminal that has gone away (its input reads as an
// error or ends) asks for the stop itself, as a hang-up.
#ifndef QAT_UI_TERMINAL_DRIVER_H_
#define QAT_UI_TERMINAL_DRIVER_H_

#include <array>
#include <memory>
#include <optional>

#include "platform/stop_token.h"
#include "ui/driver.h"
#include "ui/key_decoder.h"

namespace qat::ui {

// What Ctrl+C (and Ctrl+\) does: a key of the screen, or the terminal's
// signal, which ends a batch run as it ends one whose output is redirected.
enum class CtrlC { kKey, kSignal };

class TerminalDriver : public Driver {
 public:
  static std::unique_ptr<TerminalDriver> start(StopSource& stop, CtrlC ctrl_c = CtrlC::kKey);
  ~TerminalDriver() override;

  void show(const Screen& screen, Cursor cursor) override;
  Key read_key() override;
  Key poll_key() override;
  void beep() override;
  bool interactive() const override { return true; }
  void suspend() override;
  void resume() override;

 private:
  explicit TerminalDriver(StopSource& stop) : stop_(stop) {}
  void set_up_colours();
  void set_up_glyphs();
  bool too_small() const;
  bool showing_notice() const;
  void draw();
  std::optional<char32_t> read_char(int wait_ms);
  std::optional<char32_t> take_char(int wait_ms);
  Key next_key(int wait_ms);
  Key usable(Key key);

  StopSource& stop_;
  void* screen_ = nullptr;                   // the curses SCREEN
  std::array<unsigned long, 256> attrs_{};   // curses attributes per attribute byte
  std::array<short, 256> pairs_{};           // colour pair per attribute byte
  std::array<char32_t, 256> wide_{};         // glyph per character; 0: narrow_ instead
  std::array<unsigned long, 256> narrow_{};  // curses line-drawing character, or '?'
  Screen wanted_;
  Cursor wanted_cursor_;
  Screen drawn_;
  bool redraw_all_ = true;
  KeyDecoder decoder_;
  bool read_failed_ = false;       // a waiting read gave no input at all
  bool notice_dismissed_ = false;  // Esc on the too-small notice, until the next resize
};

}  // namespace qat::ui

#endif  // QAT_UI_TERMINAL_DRIVER_H_
