#include "manager/dupdb/arj_decode.h"

#include <algorithm>
#include <array>
#include <vector>

namespace qat {

namespace {

constexpr int kWindowSize = 26624;
constexpr int kMinMatch = 3;
constexpr size_t kReadChunk = 64 * 1024;

// Methods 1-3: the code of literals and match lengths (256 literals, then
// lengths 3 to 256), of the code lengths that code is sent in, and of
// distances (by their bit count, 0 to 16).
constexpr int kLiteralSymbols = 510;
constexpr int kLengthSymbols = 19;
constexpr int kDistanceSymbols = 17;
constexpr int kLiteralCountBits = 9;
constexpr int kLengthCountBits = 5;
constexpr int kDistanceCountBits = 5;
constexpr int kMaxCodeLength = 16;

// Method 4: a length's and a distance's prefix widths.
constexpr int kFastLengthWidths = 7;
constexpr int kFastDistanceFirstWidth = 9;
constexpr int kFastDistanceLastWidth = 13;

// The packed data as a stream of bits, the first bit the highest of its
// byte; past the data's end every bit is zero.
class BitReader {
 public:
  BitReader(ByteSource& source, int64_t at, int64_t size)
      : source_(source), at_(at), left_(size), buffer_(kReadChunk) {}

  // The next 16 bits, not yet taken.
  uint32_t peek16() {
    if (count_ < 16) refill();
    return static_cast<uint32_t>(bits_ >> (count_ - 16)) & 0xFFFF;
  }
  // Takes n (at most 16) of the bits peek16 gave.
  void skip(int n) { count_ -= n; }
  uint32_t take(int n) {
    if (n == 0) return 0;
    const uint32_t value = peek16() >> (16 - n);
    skip(n);
    return value;
  }
  bool failed() const { return failed_; }

 private:
  void refill() {
    while (count_ <= 56) {
      if (next_ == end_) fill_buffer();
      bits_ = (bits_ << 8) | (next_ < end_ ? *next_++ : 0);
      count_ += 8;
    }
  }
  void fill_buffer() {
    if (left_ <= 0) return;
    size_t got = 0;
    const auto want = static_cast<size_t>(std::min<int64_t>(left_, kReadChunk));
    if (!source_.read_at(at_, buffer_.data(), want, &got)) {
      failed_ = true;
      got = 0;
    }
    // A short read is the source's end: what is missing reads as zero.
    left_ = got == want ? left_ - static_cast<int64_t>(got) : 0;
    at_ += static_cast<int64_t>(got);
    next_ = buffer_.data();
    end_ = next_ + got;
  }

  ByteSource& source_;
  int64_t at_;
  int64_t left_;
  std::vector<uint8_t> buffer_;
  const uint8_t* next_ = nullptr;
  const uint8_t* end_ = nullptr;
  uint64_t bits_ = 0;
  int count_ = 0;
  bool failed_ = false;
};

// A canonical Huffman code (shorter codes first, symbols in order within a
// length), decoded through a table of its first `table_bits` bits; a longer
// code is found by its length's first code.
class HuffmanCode {
 public:
  HuffmanCode(int symbols, int table_bits)
      : table_bits_(table_bits), table_(size_t{1} << table_bits), sorted_(symbols) {}

  // A code of one symbol that takes no bits.
  void single(int symbol) {
    std::fill(table_.begin(), table_.end(), static_cast<uint16_t>(symbol << 5));
  }

  // Builds the code from each symbol's length (0: not used). False unless
  // the lengths make a complete code of at most 16 bits, as arj's encoder
  // always writes.
  bool build(const uint8_t* lengths, int symbols) {
    std::array<uint16_t, kMaxCodeLength + 1> count{};
    for (int s = 0; s < symbols; ++s) {
      if (lengths[s] > kMaxCodeLength) return false;
      ++count[lengths[s]];
    }
    uint32_t space = 0;
    for (int len = 1; len <= kMaxCodeLength; ++len) space += uint32_t{count[len]} << (16 - len);
    if (space != uint32_t{1} << 16) return false;
    std::array<uint32_t, kMaxCodeLength + 1> next{};
    uint32_t code = 0;
    uint16_t index = 0;
    for (int len = 1; len <= kMaxCodeLength; ++len) {
      code = (code + (len > 1 ? count[len - 1] : 0)) << 1;
      first_[len] = code;
      next[len] = code;
      count_[len] = count[len];
      index_[len] = index;
      index += count[len];
    }
    std::fill(table_.begin(), table_.end(), kLong);
    std::array<uint16_t, kMaxCodeLength + 1> placed{};
    for (int s = 0; s < symbols; ++s) {
      const int len = lengths[s];
      if (len == 0) continue;
      sorted_[index_[len] + placed[len]++] = static_cast<uint16_t>(s);
      const uint32_t symbol_code = next[len]++;
      if (len > table_bits_) continue;
      const size_t from = size_t{symbol_code} << (table_bits_ - len);
      std::fill_n(table_.begin() + static_cast<ptrdiff_t>(from), size_t{1} << (table_bits_ - len),
                  static_cast<uint16_t>((s << 5) | len));
    }
    return true;
  }

  // The next symbol, its bits taken; -1 where the bits make no code.
  int decode(BitReader& bits) const {
    const uint32_t peek = bits.peek16();
    const uint16_t entry = table_[peek >> (16 - table_bits_)];
    if (entry != kLong) {
      bits.skip(entry & 31);
      return entry >> 5;
    }
    for (int len = table_bits_ + 1; len <= kMaxCodeLength; ++len) {
      const uint32_t offset = (peek >> (16 - len)) - first_[len];
      if (offset < count_[len]) {
        bits.skip(len);
        return sorted_[index_[len] + offset];
      }
    }
    return -1;
  }

 private:
  static constexpr uint16_t kLong = 0xFFFF;  // a code longer than the table's bits

  int table_bits_;
  std::vector<uint16_t> table_;  // symbol << 5 | its length
  std::vector<uint16_t> sorted_;
  std::array<uint32_t, kMaxCodeLength + 1> first_{};
  std::array<uint32_t, kMaxCodeLength + 1> count_{};
  std::array<uint16_t, kMaxCodeLength + 1> index_{};
};

// The window the matches copy from, handed on each time it fills.
class Window {
 public:
  explicit Window(const ArjSink& sink) : sink_(sink), bytes_(kWindowSize) {}

  bool put(uint8_t byte) {
    bytes_[at_] = byte;
    return ++at_ < kWindowSize || flush();
  }
  // Copies `length` bytes from `distance` + 1 back (taken modulo the
  // window, as arj takes it); false where that lies before the window or
  // the sink stopped (stopped()).
  bool copy(int distance, int length) {
    int from = at_ - distance - 1;
    if (from < 0) from += kWindowSize;
    if (from < 0) return false;
    while (length-- > 0) {
      if (!put(bytes_[from])) return false;
      if (++from == kWindowSize) from = 0;
    }
    return true;
  }
  bool finish() { return at_ == 0 || flush(); }
  bool stopped() const { return stopped_; }

 private:
  bool flush() {
    stopped_ = !sink_(bytes_.data(), static_cast<size_t>(at_));
    at_ = 0;
    return !stopped_;
  }

  const ArjSink& sink_;
  std::vector<uint8_t> bytes_;  // zero where nothing was written yet
  int at_ = 0;
  bool stopped_ = false;
};

// The tables a block of methods 1-3 begins with.
class BlockCodes {
 public:
  HuffmanCode lengths{kLengthSymbols, 8};
  HuffmanCode literals{kLiteralSymbols, 12};
  HuffmanCode distances{kDistanceSymbols, 8};

  bool read(BitReader& bits) {
    return read_short_code(bits, &lengths, kLengthSymbols, kLengthCountBits, 3) &&
           read_literal_code(bits) &&
           read_short_code(bits, &distances, kDistanceSymbols, kDistanceCountBits, -1);
  }

 private:
  // A code of few symbols: their count, then each length in 3 bits (7 and
  // more: 7 plus the 1 bits that follow, then a 0); after the `gap`-th
  // length, 2 bits count the symbols that follow unused.
  static bool read_short_code(BitReader& bits, HuffmanCode* code, int symbols, int count_bits,
                              int gap) {
    const auto count = static_cast<int>(bits.take(count_bits));
    if (count == 0) {
      const auto symbol = static_cast<int>(bits.take(count_bits));
      if (symbol >= symbols) return false;
      code->single(symbol);
      return true;
    }
    if (count > symbols) return false;
    std::array<uint8_t, kLengthSymbols> lengths{};
    for (int i = 0; i < count;) {
      const uint32_t peek = bits.peek16();
      int length = static_cast<int>(peek >> 13);
      if (length == 7) {
        for (uint32_t mask = 1 << 12; mask & peek; mask >>= 1) ++length;
      }
      if (length > kMaxCodeLength) return false;
      bits.skip(length < 7 ? 3 : length - 3);
      lengths[static_cast<size_t>(i++)] = static_cast<uint8_t>(length);
      if (i == gap) {
        i += static_cast<int>(bits.take(2));
        if (i > symbols) return false;
      }
    }
    return code->build(lengths.data(), symbols);
  }

  // The literal code: its lengths sent in the code just read, where symbols
  // 0 to 2 stand for runs of unused symbols.
  bool read_literal_code(BitReader& bits) {
    const auto count = static_cast<int>(bits.take(kLiteralCountBits));
    if (count == 0) {
      const auto symbol = static_cast<int>(bits.take(kLiteralCountBits));
      if (symbol >= kLiteralSymbols) return false;
      literals.single(symbol);
      return true;
    }
    if (count > kLiteralSymbols) return false;
    std::array<uint8_t, kLiteralSymbols> code_lengths{};
    for (int i = 0; i < count;) {
      const int symbol = lengths.decode(bits);
      if (symbol < 0) return false;
      if (symbol > 2) {
        code_lengths[static_cast<size_t>(i++)] = static_cast<uint8_t>(symbol - 2);
        continue;
      }
      const int unused = symbol == 0   ? 1
                         : symbol == 1 ? static_cast<int>(bits.take(4)) + 3
                                       : static_cast<int>(bits.take(kLiteralCountBits)) + 20;
      i += unused;
      if (i > kLiteralSymbols) return false;
    }
    return literals.build(code_lengths.data(), kLiteralSymbols);
  }
};

ArjDecodeEnd ended(const Window& window, const BitReader& bits, bool whole) {
  if (bits.failed()) return ArjDecodeEnd::kReadFailed;
  if (window.stopped()) return ArjDecodeEnd::kSinkStopped;
  return whole ? ArjDecodeEnd::kDone : ArjDecodeEnd::kDefective;
}

// Methods 1-3. A block gives its number of codes (0 for 65,536), then its
// tables.
ArjDecodeEnd decode_huffman(BitReader& bits, uint64_t original_size, Window& window) {
  BlockCodes codes;
  uint16_t block_left = 0;
  for (uint64_t count = 0; count < original_size;) {
    if (block_left == 0) {
      block_left = static_cast<uint16_t>(bits.take(16));
      if (!codes.read(bits)) return ended(window, bits, false);
    }
    --block_left;
    const int symbol = codes.literals.decode(bits);
    if (symbol < 0) return ended(window, bits, false);
    if (symbol < 256) {
      if (!window.put(static_cast<uint8_t>(symbol))) return ended(window, bits, false);
      ++count;
      continue;
    }
    const int length = symbol - 256 + kMinMatch;
    count += static_cast<uint64_t>(length);
    int distance = codes.distances.decode(bits);
    if (distance < 0) return ended(window, bits, false);
    if (distance > 0) {
      distance = (1 << (distance - 1)) + static_cast<int>(bits.take(distance - 1));
    }
    if (!window.copy(distance, length)) return ended(window, bits, false);
  }
  return ended(window, bits, window.finish());
}

// Method 4's prefix code: 1 bits, each adding the next power of two from
// 2^first, up to a 0 or `last` - first of them; then as many bits as the
// width reached.
uint32_t fast_value(BitReader& bits, int first, int last) {
  uint32_t plus = 0;
  int width = first;
  for (; width < last && bits.take(1) != 0; ++width) plus += uint32_t{1} << width;
  return plus + bits.take(width);
}

ArjDecodeEnd decode_fast(BitReader& bits, uint64_t original_size, Window& window) {
  for (uint64_t count = 0; count < original_size;) {
    const uint32_t length_code = fast_value(bits, 0, kFastLengthWidths);
    if (length_code == 0) {
      if (!window.put(static_cast<uint8_t>(bits.take(8)))) return ended(window, bits, false);
      ++count;
      continue;
    }
    const int length = static_cast<int>(length_code) - 1 + kMinMatch;
    count += static_cast<uint64_t>(length);
    const auto distance =
        static_cast<int>(fast_value(bits, kFastDistanceFirstWidth, kFastDistanceLastWidth));
    if (!window.copy(distance, length)) return ended(window, bits, false);
  }
  return ended(window, bits, window.finish());
}

}  // namespace

ArjDecodeEnd decode_arj(ByteSource& source, int64_t at, int64_t packed, uint64_t original_size,
                        int method, const ArjSink& sink) {
  BitReader bits(source, at, packed);
  Window window(sink);
  if (method == kArjLastPacked) return decode_fast(bits, original_size, window);
  return decode_huffman(bits, original_size, window);
}

}  // namespace qat
