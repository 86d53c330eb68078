#include "ui/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qat::ui {
namespace {

std::string name(Key key) {
  static constexpr const char* kNames[] = {
      "None", "Char", "Enter", "CtrlEnter", "Esc",   "Tab",   "ShiftTab", "Bksp",
      "Del",  "Ins",  "Home",  "End",       "Up",    "Down",  "Left",     "Right",
      "PgUp", "PgDn", "F1",    "F2",        "F3",    "F4",    "F5",       "F6",
      "F7",   "F8",   "F9",    "F10",       "CtrlY", "CtrlC", "NoInput"};
  static_assert(std::size(kNames) == Key::kNoInput + 1);
  if (key.is_char())
    return key.ch < 0x80 ? std::string(1, static_cast<char>(key.ch)) : "#" + std::to_string(key.ch);
  return kNames[key.code];
}

// The terminal's input as it arrives: each write is read at once, character
// after character; between two writes lies a pause longer than the Esc delay,
// which only a read that waits as long as it takes gets past.
class Writes {
 public:
  explicit Writes(std::vector<std::u32string> writes) : writes_(std::move(writes)) {}

  std::optional<char32_t> operator()(int wait_ms) {
    waits_.push_back(wait_ms);
    while (w_ < writes_.size() && i_ == writes_[w_].size()) {
      if (wait_ms >= 0) return std::nullopt;
      ++w_;
      i_ = 0;
    }
    if (w_ == writes_.size()) return std::nullopt;
    return writes_[w_][i_++];
  }
  const std::vector<int>& waits() const { return waits_; }

 private:
  std::vector<std::u32string> writes_;
  size_t w_ = 0, i_ = 0;
  std::vector<int> waits_;
};

// Every key the writes give, read as the driver does, each name followed by
// a blank.
std::string keys_of(KeyDecoder& decoder, Writes& writes) {
  std::string keys;
  const CharSource source = [&](int wait) { return writes(wait); };
  for (Key k = decoder.next_key(source, -1); k != Key::kNone; k = decoder.next_key(source, -1)) {
    keys += name(k) + " ";
  }
  return keys;
}

TEST(KeyDecoderTest, KeysArrivingInOneReadAreKeysAsTyped) {
  const struct {
    std::vector<std::u32string> writes;
    const char* keys;
  } cases[] = {
      // Esc and what follows it at once, as a fast typist or a paste sends it.
      {{U"\x1bx"}, "Esc x "},
      {{U"\x1b\x1b"}, "Esc Esc "},
      {{U"a\x1b"
        "b\x1bO"},
       "a Esc b Esc O "},
      {{U"\x1b\r"}, "Esc Enter "},
      {{U"\x1b[\x1b[A"}, "Esc [ Up "},
      {{U"\x1b\x1b[A"}, "Esc Up "},
      {{U"\x1b", U"x"}, "Esc x "},
      {{U"\x1b[", U"A"}, "Esc [ A "},  // the pause ends the sequence
      // Known sequences, also several in one read.
      {{U"\x1b[A\x1b[B\x1bOC\x1bOD"}, "Up Down Right Left "},
      {{U"\x1b[H\x1b[F\x1b[1~\x1b[4~\x1bOH\x1b[7~"}, "Home End Home End Home Home "},
      {{U"\x1b[2~\x1b[3~\x1b[5~\x1b[6~"}, "Ins Del PgUp PgDn "},
      {{U"\x1bOP\x1b[12~\x1b[[C\x1bOS\x1b[15~\x1b[17~\x1b[21~"}, "F1 F2 F3 F4 F5 F6 F10 "},
      {{U"\x1b[Z\x1b[27;5;13~\x1b[13;5u\n"}, "ShiftTab CtrlEnter CtrlEnter CtrlEnter "},
      // Sequences the kit does not use vanish whole: Ctrl+Up, Shift+F1, focus.
      {{U"\x1b[1;5Ax\x1bO2Py\x1b[I"}, "x y "},
      // Plain characters and control keys.
      {{U"\r\t\x7f\b\x19\x03\x01"
        "a\u00e9\u2500\u4e00"},
       "Enter Tab Bksp Bksp CtrlY CtrlC a #130 #196 "},
  };
  for (const auto& c : cases) {
    KeyDecoder decoder;
    Writes writes(c.writes);
    EXPECT_EQ(keys_of(decoder, writes), c.keys) << c.keys;
  }
}

TEST(KeyDecoderTest, ALoneEscWaitsTheEscDelay) {
  KeyDecoder decoder(50);
  Writes writes({U"\x1b"});
  EXPECT_EQ(keys_of(decoder, writes), "Esc ");
  // Waiting for a key, then at most 50 ms for what may follow the Esc.
  EXPECT_EQ(writes.waits(), (std::vector<int>{-1, 50, -1}));
}

TEST(KeyDecoderTest, PollingNeverWaitsButForTheRestOfASequence) {
  KeyDecoder decoder(30);
  Writes writes({U"\x1b[A\x1b"});
  const CharSource source = [&](int wait) { return writes(wait); };
  EXPECT_EQ(decoder.next_key(source, 0), Key::kUp);
  EXPECT_EQ(decoder.next_key(source, 0), Key::kEsc);
  EXPECT_EQ(decoder.next_key(source, 0), Key::kNone);
  EXPECT_EQ(writes.waits(), (std::vector<int>{0, 30, 30, 0, 30, 0}));
}

TEST(KeyDecoderTest, TheTerminalsOwnSequencesAdd) {
  KeyDecoder decoder;
  decoder.add_sequence("[G", Key::kF6);
  decoder.add_sequence("[15~", Key::kNone);
  Writes writes({U"\x1b[G\x1b[15~\x1b[E"});
  EXPECT_EQ(keys_of(decoder, writes), "F6 ");
}

}  // namespace
}  // namespace qat::ui
