/*
 * Indexes a text file of numbered entries once, then reads each entry's text from it on demand.
 * open() streams the file through Indexer in 64 KiB chunks and keeps only a little per line: its
 * start offset, its length, whether it is blank, and its first 24 characters. A '@' line starts an
 * entry, a '#' line ends one, and any other non-blank line stretches the current entry's byte
 * span. The spans are then stable-sorted by number and repeats dropped, giving the sorted entries_
 * that find() binary-searches. Lookups seek the kept file and decode a span; message() and
 * literal_message() cache the result in kept_ under lookup_, so their pointers stay valid until
 * close(), while text() reads afresh each call.
 */
#include "manager/messages/help_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/file.h"
#include "platform/file_system.h"

namespace qat {

namespace {

constexpr size_t kChunkSize = 64 * 1024;
constexpr size_t kProblemsKept = 100;
// Enough of an entry line to read its number: "@0x" and more digits than any
// number in range has.
constexpr size_t kHeaderKept = 24;

// '\n' never reaches here because it ends a line first; '\r' counts as blank so that CRLF blank
// lines stay blank and "@1\r" still parses.
bool is_blank_char(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

// Reads the number of an entry line ("@0xEC01", "@60417", "@1  label").
// Returns false with *out_of_range clear for a line that holds no number.
bool parse_entry_number(std::string_view line, uint16_t* number, bool* out_of_range) {
  *out_of_range = false;
  size_t i = 1;  // past the '@'
  int base = 10;
  if (line.size() >= 3 && line[1] == '0' && (line[2] == 'x' || line[2] == 'X')) {
    base = 16;
    i = 3;
  }
  uint32_t value = 0;
  size_t digits = 0;
  for (; i < line.size(); ++i) {
    char c = line[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      break;
    }
    ++digits;
    // Saturating at 0x10000 keeps any digit string from overflowing, since 0x10000 * 16 + 15 still
    // fits in 32 bits; every value past 0xFFFF ends as 0x10000 and is reported out of range.
    value = std::min<uint32_t>(value * base + digit, 0x10000);
  }
  // Digits must run to the end or to a blank, so "@1  label" gives 1 while "@12abc" stops at 'a'
  // and is no number; this test comes first, so "@70000x" is reported as no number, not out of
  // range.
  if (digits == 0 || (i < line.size() && !is_blank_char(line[i]))) return false;
  if (value > 0xFFFF) {
    *out_of_range = true;
    return false;
  }
  *number = static_cast<uint16_t>(value);
  return true;
}

std::string hex_number(uint32_t number) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04X", number);
  return text;
}

// A text to be given where a printf format is expected.
std::string with_percent_doubled(std::string_view text) {
  std::string doubled;
  for (const char c : text) doubled.append(c == '%' ? 2 : 1, c);
  return doubled;
}

}  // namespace

// Walks the file line by line and collects its entries. Only the first few
// characters of a line are kept, so lines of any length cost nothing.
class HelpFile::Indexer {
 public:
  explicit Indexer(HelpFile* help) : help_(help) {}

  // Offsets count from byte 0, so the file must be freshly opened; false only when a read fails,
  // never for bad content.
  bool run(File* file) {
    std::vector<char> chunk(kChunkSize);
    int64_t offset = 0;
    start_line(0);
    for (;;) {
      const ReadResult got = file->read(chunk.data(), chunk.size());
      if (got.failed()) return false;
      const size_t count = got.bytes();
      for (size_t i = 0; i < count; ++i) {
        char c = chunk[i];
        if (c == '\n') {
          // A line ends at the offset of its '\n', so a span never includes its last line break;
          // the next line starts one byte later.
          end_line(offset + static_cast<int64_t>(i));
          start_line(offset + static_cast<int64_t>(i) + 1);
        } else {
          add_char(c);
        }
      }
      offset += static_cast<int64_t>(count);
      if (got.at_end()) break;
    }
    if (line_length_ > 0) end_line(offset);  // a last line without a line break
    finish_entry();
    keep_entries();
    return true;
  }

 private:
  // outside: between entries, with stray text reported once; in_entry: non-blank lines stretch the
  // span; skipping: after a bad '@' line, lines are dropped silently until the next '@' or '#'
  // line.
  enum class State { outside, in_entry, skipping };
  struct Found {
    Entry entry;
    int line;
  };

  void start_line(int64_t offset) {
    ++line_number_;
    line_start_ = offset;
    line_length_ = 0;
    line_blank_ = true;
    head_.clear();
  }

  void add_char(char c) {
    ++line_length_;
    if (!is_blank_char(c)) line_blank_ = false;
    if (head_.size() < kHeaderKept) head_.push_back(c);
  }

  // A line is judged by its first character alone, so an indented '@' or '#' is text, and a text
  // line that must begin with one starts with a backslash that read_text drops. Blank lines move
  // neither end of the span, so blank lines before and after a text fall outside it while those
  // inside it stay.
  void end_line(int64_t end) {
    char first = head_.empty() ? '\0' : head_[0];
    if (first == '@') {
      finish_entry();
      start_entry();
    } else if (first == '#') {
      finish_entry();
      state_ = State::outside;
      outside_reported_ = false;
    } else if (!line_blank_) {
      if (state_ == State::in_entry) {
        if (text_start_ < 0) text_start_ = line_start_;
        text_end_ = end;
      } else if (state_ == State::outside && !outside_reported_) {
        problem(line_number_, "text outside an entry ignored");
        outside_reported_ = true;
      }
    }
  }

  void start_entry() {
    bool out_of_range;
    if (parse_entry_number(head_, &number_, &out_of_range)) {
      state_ = State::in_entry;
      entry_line_ = line_number_;
      text_start_ = -1;
      text_end_ = -1;
      return;
    }
    // skipping keeps the lines after a bad '@' line out of the previous entry, already finished,
    // and out of the stray-text report.
    state_ = State::skipping;
    problem(line_number_, out_of_range ? "entry number out of range (0 to 65535); entry ignored"
                                       : "no entry number after '@'; entry ignored");
  }

  void finish_entry() {
    if (state_ != State::in_entry) return;
    state_ = State::outside;
    outside_reported_ = false;
    // An entry whose lines are all blank is reported at its '@' line and never indexed, so has()
    // is false for it.
    if (text_start_ < 0) {
      problem(entry_line_, "entry " + hex_number(number_) + " has no text; ignored");
      return;
    }
    found_.push_back({{number_, text_start_, text_end_ - text_start_}, entry_line_});
  }

  // One entry per number, the first in the file.
  void keep_entries() {
    // stable_sort keeps file order among equal numbers, so the first of each number comes first
    // and is kept; kept points into found_, which the loop never changes.
    std::stable_sort(found_.begin(), found_.end(), [](const Found& a, const Found& b) {
      return a.entry.number < b.entry.number;
    });
    const Found* kept = nullptr;
    for (const Found& f : found_) {
      if (kept != nullptr && kept->entry.number == f.entry.number) {
        problem(f.line, "entry " + hex_number(f.entry.number) + " repeats the one of line " +
                            std::to_string(kept->line) + "; ignored");
        continue;
      }
      help_->entries_.push_back(f.entry);
      kept = &f;
    }
    if (help_->entries_.empty()) problem(line_number_, "no entries");
  }

  void problem(int line, const std::string& what) {
    if (help_->problems_.size() < kProblemsKept) {
      help_->problems_.push_back("line " + std::to_string(line) + ": " + what);
    }
    ++help_->problem_count_;
  }

  HelpFile* help_;
  State state_ = State::outside;
  bool outside_reported_ = false;
  int line_number_ = 0;
  int64_t line_start_ = 0;
  int64_t line_length_ = 0;
  bool line_blank_ = true;
  std::string head_;
  uint16_t number_ = 0;
  int entry_line_ = 0;
  int64_t text_start_ = -1;
  int64_t text_end_ = -1;
  std::vector<Found> found_;
};

HelpFile::HelpFile() = default;
HelpFile::~HelpFile() = default;
HelpFile::HelpFile(HelpFile&& other) noexcept {
  *this = std::move(other);
}

HelpFile& HelpFile::operator=(HelpFile&& other) noexcept {
  // The mutex stays with each object; the maps move their nodes, so strings already handed out by
  // the other's message() stay valid here.
  file_ = std::move(other.file_);
  path_ = std::move(other.path_);
  entries_ = std::move(other.entries_);
  kept_ = std::move(other.kept_);
  unread_ = std::move(other.unread_);
  problems_ = std::move(other.problems_);
  problem_count_ = other.problem_count_;
  return *this;
}

bool HelpFile::open(FileSystem& fs, std::string_view path) {
  close();
  std::unique_ptr<File> file = fs.open(path, "rb", Share::deny_none);
  if (file == nullptr) return false;
  // On a failed read the entries are cleared and the unique_ptr closes the file, leaving the
  // reader not open; the problems found so far stay.
  if (!Indexer(this).run(file.get())) {
    entries_.clear();
    return false;
  }
  file_ = std::move(file);
  path_ = path;
  return true;
}

void HelpFile::close() {
  file_.reset();
  path_.clear();
  entries_.clear();
  kept_.clear();
  unread_.clear();
  problems_.clear();
  problem_count_ = 0;
}

const HelpFile::Entry* HelpFile::find(uint16_t number) const {
  // Needs entries_ sorted and unique; with no file it is empty, so every lookup ends here before
  // any read of the null file_.
  auto it = std::lower_bound(entries_.begin(), entries_.end(), number,
                             [](const Entry& e, uint16_t n) { return e.number < n; });
  return it != entries_.end() && it->number == number ? &*it : nullptr;
}

bool HelpFile::has(uint16_t number) const {
  return find(number) != nullptr;
}

// Decodes an entry's lines: line breaks become "\n", carriage returns are
// dropped, and a backslash that begins a line is dropped.
int HelpFile::read_text(const Entry& entry, size_t limit, std::string* text) const {
  text->clear();
  errno = 0;
  if (!file_->seek(entry.offset, SEEK_SET)) return errno != 0 ? errno : EIO;
  char chunk[4096];
  int64_t left = entry.length;
  bool line_start = true;
  // limit counts decoded characters, not raw bytes: three 100-character lines decode to 302
  // characters, cut to 254 for message().
  while (left > 0 && text->size() < limit) {
    size_t want = static_cast<size_t>(std::min<int64_t>(left, sizeof chunk));
    const ReadResult read = file_->read(chunk, want);
    if (read.failed()) return read.error();
    const size_t got = read.bytes();
    for (size_t i = 0; i < got && text->size() < limit; ++i) {
      char c = chunk[i];
      // Skipping '\r' without touching line_start makes a line holding only a backslash and CRLF
      // decode to an empty line.
      if (c == '\r') continue;
      // Only the first backslash of a line goes, so a line starting with two backslashes keeps
      // one.
      if (line_start && c == '\\') {
        line_start = false;
        continue;
      }
      line_start = c == '\n';
      text->push_back(c);
    }
    if (got < want) break;  // the file was cut short since it was opened
    left -= static_cast<int64_t>(got);
  }
  return 0;
}

std::string HelpFile::unread_text(uint16_t number, int error) const {
  return "Can't read entry " + hex_number(number) + " of '" + path_ + "' (" + std::strerror(error) +
         ")";
}

const char* HelpFile::message(uint16_t number) const {
  return kept_message(number, false);
}

const char* HelpFile::literal_message(uint16_t number) const {
  return kept_message(number, true);
}

const char* HelpFile::kept_message(uint16_t number, bool literal) const {
  // Held across the cache lookup and the read, since reads move the one shared file position and
  // both kept_ and unread_ change here.
  const std::lock_guard<std::mutex> hold(lookup_);
  if (auto it = kept_.find({number, literal}); it != kept_.end()) return it->second.c_str();
  const Entry* entry = find(number);
  if (entry == nullptr) return kNotFound;
  std::string text;
  // A failed read goes to unread_, never kept_, so the next call reads again; try_emplace keeps
  // the first text, so a later failure with another errno returns the pointer already given.
  if (const int error = read_text(*entry, kMessageLimit, &text); error != 0) {
    // Shown where the message was asked for, so that the report says why
    // its text is missing; the first one said is kept for callers that
    // still hold it.
    return unread_.try_emplace(number, with_percent_doubled(unread_text(number, error)))
        .first->second.c_str();
  }
  if (literal) text = with_percent_doubled(text);
  return kept_.emplace(std::pair{number, literal}, std::move(text)).first->second.c_str();
}

std::optional<std::string> HelpFile::text(uint16_t number, std::string* unread) const {
  // Nothing is cached here: each call reads the file again and returns its own copy; a missing
  // number and a failed read both give nullopt, told apart only by *unread.
  const std::lock_guard<std::mutex> hold(lookup_);
  if (unread != nullptr) unread->clear();
  const Entry* entry = find(number);
  if (entry == nullptr) return std::nullopt;
  std::string result;
  if (const int error = read_text(*entry, kTextLimit, &result); error != 0) {
    if (unread != nullptr) *unread = unread_text(number, error);
    return std::nullopt;
  }
  return result;
}

}  // namespace qat
