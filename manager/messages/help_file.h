// The help and message file (QATSM.HLP): numbered texts read on demand.
//
// Messages, window texts, default values, default file contents and the F1
// help topics are entries of one text file, each under a 16-bit number. The
// file's format is described at the top of manager/messages/qatsm_hlp.txt.
// open() reads the file once to index its entries (number -> place in the
// file) and keeps it open; a text is read from the file when it is asked for.
//
//   HelpFile help;
//   help.open(fs, home_dir + "QATSM.HLP");  // false: every message reads kNotFound
//   reporter.report(kError, help.message(0xEC01), "save");
//   std::optional<std::string> topic = help.text(0x0101);  // for the F1 window
//
// Bad input never fails an open that could read the file: lines that are not
// understood, entries without text, numbers out of range and repeated numbers
// are skipped and listed in problems(); the first entry of a number wins.
#ifndef QAT_MANAGER_MESSAGES_HELP_FILE_H_
#define QAT_MANAGER_MESSAGES_HELP_FILE_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qat {

class File;
class FileSystem;

class HelpFile {
 public:
  // What message() gives for a number that is not in the file, or without a file.
  static constexpr const char* kNotFound = "Error: No Default Message File Found";
  // message() cuts its texts to this many characters.
  static constexpr size_t kMessageLimit = 254;
  // text() cuts its texts to this many characters.
  static constexpr size_t kTextLimit = 65535;

  HelpFile();
  ~HelpFile();
  HelpFile(const HelpFile&) = delete;
  HelpFile& operator=(const HelpFile&) = delete;
  HelpFile(HelpFile&&) noexcept;
  HelpFile& operator=(HelpFile&&) noexcept;

  // Opens a DOS or host path of a file system and indexes its entries; a
  // file already open is closed first. False when the file cannot be opened
  // or read: the reader is then not open.
  bool open(FileSystem& fs, std::string_view path);
  void close();
  bool is_open() const { return file_ != nullptr; }

  // Whether the open file has an entry with this number.
  bool has(uint16_t number) const;
  // The text of a numbered message cut to kMessageLimit characters, or
  // kNotFound. Read once and kept until close(): two texts asked for one
  // report stay apart, and threads may ask at once. An entry whose read
  // fails gives what text() puts in *unread instead (its '%' doubled), and
  // is read again when asked for again.
  const char* message(uint16_t number) const;
  // The same text with every '%' doubled, for a text shown as it stands
  // where a printf format is expected; kept as message() keeps its texts.
  const char* literal_message(uint16_t number) const;
  // The whole text of an entry (help topics, default file contents), cut to
  // kTextLimit characters; nullopt when the number is not in the file, or
  // when its read fails: *unread (if given) then says so, as "Can't read
  // entry 0x0101 of 'C:\QAT\QATSM.HLP' (Input/output error)", and is
  // emptied otherwise.
  std::optional<std::string> text(uint16_t number, std::string* unread = nullptr) const;

  // Problems found by the last open(), one line each ("line 12: ..."); the
  // first 100 are kept, problem_count() counts them all.
  const std::vector<std::string>& problems() const { return problems_; }
  size_t problem_count() const { return problem_count_; }

 private:
  struct Entry {
    uint16_t number;
    int64_t offset;  // first byte of the entry's first text line
    int64_t length;  // raw bytes up to the end of its last text line
  };
  class Indexer;

  const Entry* find(uint16_t number) const;
  // Lookups move the open file's position, which nobody else reads: they
  // are const to the reader's users, and hold lookup_. The errno of a seek
  // or read that failed; 0 when the text was read.
  int read_text(const Entry& entry, size_t limit, std::string* text) const;
  std::string unread_text(uint16_t number, int error) const;
  const char* kept_message(uint16_t number, bool literal) const;

  std::unique_ptr<File> file_;
  std::string path_;            // as open() was given it
  std::vector<Entry> entries_;  // sorted by number, one per number
  mutable std::mutex lookup_;
  // The messages read so far, by number and whether literal.
  mutable std::map<std::pair<uint16_t, bool>, std::string> kept_;
  // What message() gave for an entry whose read failed, kept as long as a
  // caller may hold it.
  mutable std::map<uint16_t, std::string> unread_;
  std::vector<std::string> problems_;
  size_t problem_count_ = 0;
};

}  // namespace qat

#endif  // QAT_MANAGER_MESSAGES_HELP_FILE_H_
