// Keys as the kit delivers them: a printable character or one of the named
// keys of a PC keyboard.
//
//   Key k = ui.read_key();
//   if (k == Key::kF10) ...;
//   if (k.is_char() && k.ch == 'Y') ...;
//
// kNoInput is what a driver without a keyboard (plain) or a script that ran
// out of keys (headless) delivers; every loop of the kit ends on it.
#ifndef QAT_UI_KEY_H_
#define QAT_UI_KEY_H_

#include <cstdint>
#include <string_view>
#include <vector>

namespace qat::ui {

struct Key {
  enum Code : uint8_t {
    kNone,  // no key: a key hook returns it to consume the key
    kChar,  // a character, in `ch` (code page 437)
    kEnter,
    kCtrlEnter,  // the accept key of forms
    kEsc,
    kTab,
    kShiftTab,
    kBackspace,
    kDelete,
    kInsert,
    kHome,
    kEnd,
    kUp,
    kDown,
    kLeft,
    kRight,
    kPgUp,
    kPgDn,
    kF1,
    kF2,
    kF3,
    kF4,
    kF5,
    kF6,
    kF7,
    kF8,
    kF9,
    kF10,
    kCtrlY,    // clears a form field
    kCtrlC,    // stops a program that runs in a window
    kNoInput,  // no keyboard, or a test script ran out of keys
  };

  Code code = kNone;
  uint8_t ch = 0;

  constexpr Key() = default;
  constexpr Key(Code c) : code(c) {}  // NOLINT: Key k = Key::kEsc reads well
  static constexpr Key character(uint8_t c) {
    Key k(kChar);
    k.ch = c;
    return k;
  }
  static constexpr Key function(int n) { return Key(static_cast<Code>(kF1 + n - 1)); }

  constexpr bool is_char() const { return code == kChar; }
  friend constexpr bool operator==(Key a, Key b) = default;
};

// One character key per byte of the text: chars("abc") for a test script.
inline std::vector<Key> chars(std::string_view text) {
  std::vector<Key> keys;
  for (char c : text) keys.push_back(Key::character(static_cast<uint8_t>(c)));
  return keys;
}

}  // namespace qat::ui

#endif  // QAT_UI_KEY_H_
