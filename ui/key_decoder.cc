#include "ui/key_decoder.h"

#include "ui/cp437.h"

namespace qat::ui {
namespace {

constexpr char32_t kEscChar = 0x1B;
// Longer than any sequence the kit knows; more characters after an Esc
// without a final byte are typed text.
constexpr size_t kLongestSequence = 16;

// What xterm, VTE, rxvt, the Linux console, screen and tmux send, in
// normal and application cursor-key mode (after the Esc).
constexpr struct {
  const char* after_esc;
  Key::Code code;
} kBuiltIn[] = {
    {"[A", Key::kUp},
    {"[B", Key::kDown},
    {"[C", Key::kRight},
    {"[D", Key::kLeft},
    {"OA", Key::kUp},
    {"OB", Key::kDown},
    {"OC", Key::kRight},
    {"OD", Key::kLeft},
    {"[H", Key::kHome},
    {"[F", Key::kEnd},
    {"OH", Key::kHome},
    {"OF", Key::kEnd},
    {"[1~", Key::kHome},
    {"[4~", Key::kEnd},
    {"[7~", Key::kHome},
    {"[8~", Key::kEnd},
    {"[2~", Key::kInsert},
    {"[3~", Key::kDelete},
    {"[5~", Key::kPgUp},
    {"[6~", Key::kPgDn},
    {"OP", Key::kF1},
    {"OQ", Key::kF2},
    {"OR", Key::kF3},
    {"OS", Key::kF4},
    {"[11~", Key::kF1},
    {"[12~", Key::kF2},
    {"[13~", Key::kF3},
    {"[14~", Key::kF4},
    {"[[A", Key::kF1},
    {"[[B", Key::kF2},
    {"[[C", Key::kF3},
    {"[[D", Key::kF4},
    {"[[E", Key::kF5},
    {"[15~", Key::kF5},
    {"[17~", Key::kF6},
    {"[18~", Key::kF7},
    {"[19~", Key::kF8},
    {"[20~", Key::kF9},
    {"[21~", Key::kF10},
    {"[Z", Key::kShiftTab},
    {"OM", Key::kEnter},
    {"[27;5;13~", Key::kCtrlEnter},
    {"[13;5u", Key::kCtrlEnter},
};

std::u32string widen(std::string_view text) {
  std::u32string wide;
  for (char c : text) wide += static_cast<char32_t>(static_cast<unsigned char>(c));
  return wide;
}

// The shape of the characters after an Esc by the grammar of CSI
// ("[", parameter and intermediate bytes 0x20-0x3F, a final byte 0x40-0x7E)
// and SS3 ("O", parameter bytes, a final byte).
struct Shape {
  enum Kind { kOpen, kEnds, kBroken } kind;
  size_t length = 0;  // for kEnds: the characters up to the final byte
};

Shape shape_of(const std::u32string& s) {
  if (s.empty()) return {Shape::kOpen};
  if (s[0] != '[' && s[0] != 'O') return {Shape::kBroken};
  for (size_t i = 1; i < s.size(); ++i) {
    const char32_t c = s[i];
    if (c >= 0x40 && c <= 0x7E) return {Shape::kEnds, i + 1};
    if (c < (s[0] == 'O' ? 0x30 : 0x20) || c > 0x3F) return {Shape::kBroken};
  }
  return {s.size() < kLongestSequence ? Shape::kOpen : Shape::kBroken};
}

}  // namespace

Key key_of_char(char32_t c) {
  switch (c) {
    case '\r':
      return Key::kEnter;
    case '\n':
      return Key::kCtrlEnter;
    case '\t':
      return Key::kTab;
    case 0x08:
    case 0x7F:
      return Key::kBackspace;
    case 0x19:
      return Key::kCtrlY;
    case 0x03:
      return Key::kCtrlC;
    case kEscChar:
      return Key::kEsc;
  }
  if (c < 0x20) return Key::kNone;
  const uint8_t b = unicode_to_cp437(c);
  if (b == '?' && c != '?') return Key::kNone;  // no code page 437 glyph
  return Key::character(b);
}

KeyDecoder::KeyDecoder(int esc_delay_ms) : esc_delay_ms_(esc_delay_ms) {
  for (const auto& s : kBuiltIn) sequences_[widen(s.after_esc)] = s.code;
}

void KeyDecoder::add_sequence(std::string_view after_esc, Key key) {
  if (!after_esc.empty()) sequences_[widen(after_esc)] = key;
}

Key KeyDecoder::next_key(const CharSource& source, int wait_ms) {
  for (;;) {
    if (has_key()) return take_key();
    const std::optional<char32_t> c = source(in_sequence_ ? esc_delay_ms_ : wait_ms);
    if (c) {
      feed(*c);
    } else if (in_sequence_) {
      pause();
    } else {
      return Key::kNone;
    }
  }
}

Key KeyDecoder::take_key() {
  const Key key = keys_.front();
  keys_.pop_front();
  return key;
}

void KeyDecoder::emit(Key key) {
  if (key != Key::kNone) keys_.push_back(key);
}

// Decodes characters again from the start, outside any sequence.
void KeyDecoder::restart_with(std::u32string rest) {
  in_sequence_ = false;
  after_esc_.clear();
  for (char32_t c : rest) feed(c);
}

void KeyDecoder::feed(char32_t c) {
  if (!in_sequence_) {
    if (c == kEscChar) {
      in_sequence_ = true;
      after_esc_.clear();
    } else {
      emit(key_of_char(c));
    }
    return;
  }
  after_esc_ += c;
  auto it = sequences_.lower_bound(after_esc_);
  std::optional<Key> exact;
  if (it != sequences_.end() && it->first == after_esc_) exact = (it++)->second;
  if (it != sequences_.end() && it->first.starts_with(after_esc_)) return;  // a longer one may come
  std::u32string seq = std::move(after_esc_);
  if (exact) {
    restart_with({});
    emit(*exact);
    return;
  }
  // A known sequence that waited for a longer one, and then this character.
  const auto shorter = sequences_.find(seq.substr(0, seq.size() - 1));
  if (seq.size() > 1 && shorter != sequences_.end()) {
    restart_with({});
    emit(shorter->second);
    feed(seq.back());
    return;
  }
  const Shape shape = shape_of(seq);
  switch (shape.kind) {
    case Shape::kOpen:
      after_esc_ = std::move(seq);
      return;
    case Shape::kEnds:  // a sequence the kit does not use: dropped
      restart_with(seq.substr(shape.length));
      return;
    case Shape::kBroken:  // no sequence: Esc, and the characters as typed
      restart_with({});
      emit(Key::kEsc);
      restart_with(seq);
      return;
  }
}

void KeyDecoder::pause() {
  if (!in_sequence_) return;
  const std::u32string seq = std::move(after_esc_);
  restart_with({});
  const auto known = sequences_.find(seq);
  if (known != sequences_.end()) {
    emit(known->second);
  } else {
    emit(Key::kEsc);
    restart_with(seq);
  }
}

}  // namespace qat::ui
