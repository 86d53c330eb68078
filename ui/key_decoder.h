// Turns the characters a terminal sends into keys: printable characters,
// control characters (Enter, Tab, Backspace, Ctrl+Y, ...) and the escape
// sequences of the named keys.
//
//   KeyDecoder decoder(50);                       // the Esc delay in ms
//   Key k = decoder.next_key(source, -1);         // waits for a key
//   Key p = decoder.next_key(source, 0);          // Key::kNone when none waits
//
// The source gives the next character, waiting at most the milliseconds it
// is asked for (-1: as long as it takes, 0: not at all), or std::nullopt
// when none came in time (or input that is no character, such as a resize).
//
// An Esc starts a sequence. While the characters after it are the start of
// a sequence the decoder knows, or of a well-formed CSI ("\e[" parameters,
// final byte) or SS3 ("\eO" final byte), it reads on, waiting at most the
// Esc delay for each character:
//
//   - a known sequence gives its key ("\e[A" Up, "\eOP" F1, "\e[Z" Shift+Tab);
//   - a well-formed sequence the kit does not use (Ctrl+Up "\e[1;5A",
//     Shift+F1, focus reports) is dropped as a whole;
//   - anything else is keys as typed: Esc, then each character that
//     followed it. "\ex" gives Esc, 'x'; "\e\e" gives Esc, Esc; "\e[" with
//     nothing after it within the delay gives Esc, '['. A lone Esc gives Esc
//     once the delay has passed.
//
// Known sequences are a built-in table of what xterm, VTE, rxvt, the Linux
// console, screen and tmux send (both cursor-key modes), to which the
// terminal's own description can add (add_sequence).
#ifndef QAT_UI_KEY_DECODER_H_
#define QAT_UI_KEY_DECODER_H_

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "ui/key.h"

namespace qat::ui {

using CharSource = std::function<std::optional<char32_t>(int wait_ms)>;

class KeyDecoder {
 public:
  explicit KeyDecoder(int esc_delay_ms = 50);

  // A sequence (the characters after the Esc) and the key it gives; it
  // replaces a built-in one with the same characters. Key::kNone makes it a
  // sequence that is dropped.
  void add_sequence(std::string_view after_esc, Key key);

  // The next key: the oldest one decoded, else characters from the source
  // until one is complete. When no sequence is open the source is asked
  // with wait_ms; within a sequence with the Esc delay. Key::kNone when no
  // key came within wait_ms (never for wait_ms -1 unless the source gave
  // std::nullopt).
  Key next_key(const CharSource& source, int wait_ms);

  // The parts of next_key(), for a caller that reads by itself.
  // Takes one character.
  void feed(char32_t c);
  // No character followed within the Esc delay: an open sequence ends here.
  void pause();
  // True while characters after an Esc wait to be decoded.
  bool in_sequence() const { return in_sequence_; }
  // The keys decoded so far and not yet taken.
  bool has_key() const { return !keys_.empty(); }
  Key take_key();

  int esc_delay_ms() const { return esc_delay_ms_; }

 private:
  void emit(Key key);
  void restart_with(std::u32string rest);

  int esc_delay_ms_;
  std::map<std::u32string, Key> sequences_;
  bool in_sequence_ = false;
  std::u32string after_esc_;
  std::deque<Key> keys_;
};

// The key of one character outside a sequence: Enter for a carriage return,
// Ctrl+Enter for a line feed, Tab, Backspace (^H and DEL), Ctrl+Y, Ctrl+C, Esc, or
// the code page 437 character of a Unicode character; Key::kNone for other
// control characters and characters code page 437 does not have.
Key key_of_char(char32_t c);

}  // namespace qat::ui

#endif  // QAT_UI_KEY_DECODER_H_
