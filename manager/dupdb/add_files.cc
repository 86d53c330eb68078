#include "manager/dupdb/add_files.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "formats/crc32.h"
#include "formats/dup_database.h"
#include "manager/dupdb/archive_member.h"
#include "manager/dupdb/archive_type.h"
#include "manager/dupdb/dup_files.h"
#include "manager/messages/message_numbers.h"
#include "manager/session/runner.h"
#include "manager/session/session.h"
#include "platform/dos_path.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/find.h"
#include "platform/process.h"
#include "ui/ui.h"
#include "ui/window.h"
#include "ui/yes_no.h"

namespace qat {

namespace {

// Files that describe an upload rather than belong to it; never recorded.
constexpr std::string_view kDescriptionFiles[] = {"FILE_ID.DIZ", "DESC.SDI", "VENDINFO.DIZ"};

constexpr int kDirectoryMarker = -1;  // add_unpacked_archive walks a subdirectory
constexpr int kLastArchiver = 10;     // archive_type results above this are no archive
// An archive is unpacked where this many times its size is free.
constexpr int64_t kWorkSpaceFactor = 6;
constexpr uint16_t kDayBits = 0x001F;   // records keep year and month only
constexpr size_t kListLineLength = 78;  // characters of a list file line

// The progress window and the small windows of a run.
constexpr int kProgressTop = 8, kProgressLeft = 4, kProgressBottom = 15, kProgressRight = 75;
constexpr uint8_t kProgressBorderAttr = 0x1B;
constexpr uint8_t kProgressTextAttr = 0x1F;
constexpr uint8_t kProgressTitleAttr = 0x1E;
constexpr int kProcessingTop = 17, kProcessingLeft = 23, kProcessingBottom = 19,
              kProcessingRight = 56;
constexpr int kQuestionTop = 12, kQuestionLeft = 4, kQuestionBottom = 14, kQuestionRight = 75;
constexpr uint8_t kQuestionBorderAttr = 0x40;
constexpr uint8_t kQuestionTextAttr = 0x4F;

std::function<ui::Key()>& key_source() {
  static std::function<ui::Key()> source;
  return source;
}

template <size_t N>
std::string_view field(const char (&text)[N]) {
  return {text, strnlen(text, N)};
}

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool is_description_file(std::string_view upper_name) {
  return std::find(std::begin(kDescriptionFiles), std::end(kDescriptionFiles), upper_name) !=
         std::end(kDescriptionFiles);
}

// Entries the walks leave alone: "." names are hidden, and a backslash inside
// a host name would read as a directory separator in every DOS path.
bool skipped_name(std::string_view name) {
  return name.empty() || name[0] == '.' || name.find('\\') != std::string_view::npos;
}

std::string child(const std::string& host_dir, std::string_view name) {
  std::string out = host_dir;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

// The name and extension of a file name, split at its last '.', for the
// "'%s.%s'" warnings.
struct NameAndExt {
  std::string name;
  std::string ext;
};
NameAndExt split_at_last_dot(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {std::string(name), ""};
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot + 1))};
}

// Puts the current drive and directory back as they were when it was made.
class KeepDirectory {
 public:
  explicit KeepDirectory(FileSystem& fs) : fs_(fs), saved_(fs.current_directory()) {
    add_trailing_backslash(saved_);
  }
  ~KeepDirectory() { change_directory(fs_, saved_); }
  KeepDirectory(const KeepDirectory&) = delete;
  KeepDirectory& operator=(const KeepDirectory&) = delete;

 private:
  FileSystem& fs_;
  std::string saved_;
};

// Makes the drive and directory of a host directory current, so that a
// program started now runs there.
bool enter_host_directory(FileSystem& fs, const std::string& host) {
  std::optional<std::string> dos = fs.full_dos_path(host);
  if (!dos) return false;
  add_trailing_backslash(*dos);
  return change_directory(fs, *dos) == 0;
}

// True when a host path names a symbolic link.
bool is_link(FileSystem& fs, const std::string& host) {
  DirSearch search(fs);
  return search.first(host, kAttrDirectory | kAttrHidden | kAttrSystem) && search.is_link();
}

// Empties a host directory of the entries matching a name pattern.
void remove_entries(FileSystem& fs, const std::string& host_dir, std::string_view pattern,
                    bool subdirectories) {
  const uint8_t mask = kAttrHidden | (subdirectories ? kAttrDirectory : 0);
  DirSearch search(fs);
  for (bool found = search.first(child(host_dir, pattern), mask); found; found = search.next()) {
    const FindData& entry = search.data();
    // A backslash would make the path climb elsewhere; such an entry stays.
    if (entry.name.find('\\') != std::string::npos) continue;
    const std::string path = child(host_dir, entry.name);
    if (search.is_link()) {
      fs.delete_file(path);
    } else if ((entry.attrib & kAttrDirectory) != 0) {
      fs.set_file_attributes(path, 0);  // a read-only directory cannot lose its entries
      remove_entries(fs, path, pattern, true);
      fs.remove_directory(path);
    } else {
      if ((entry.attrib & kAttrReadOnly) != 0) fs.set_file_attributes(path, 0);
      fs.delete_file(path);
    }
  }
}

// The progress window of add_to_database and its small windows; nothing is
// shown when the session has no Ui.
class AddScreen {
 public:
  AddScreen() : ui_(session().ui) {}

  void open() {
    if (ui_ == nullptr) return;
    window_ = &ui_->open(kProgressTop, kProgressLeft, kProgressBottom, kProgressRight,
                         ui::Border::kSingle, kProgressBorderAttr, kProgressTextAttr);
    window_->top_text(" Adding to Duplication Database ", ui::Window::kCentred, kProgressTitleAttr);
    static constexpr std::string_view kLabel = " ESC-Abort ";
    window_->bottom_text(kLabel, window_->width() - 2 - static_cast<int>(kLabel.size()),
                         kProgressTitleAttr);
    shadow_window();
  }

  // The caller closes the window of a run that failed.
  void close() {
    if (window_ != nullptr) ui_->close(*window_);
    window_ = nullptr;
  }

  void clear() {
    if (window_ != nullptr) window_->clear();
  }

  void print(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    if (window_ == nullptr) return;
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    window_->write(text);
  }

  void show_current(const std::string& display) {
    clear();
    print(" Current:      %s\n", display.c_str());
  }

  void press_any_key() {
    if (window_ != nullptr) qat::press_any_key(*window_);
  }

  void open_processing() {
    if (ui_ == nullptr) return;
    processing_ = &ui_->open(kProcessingTop, kProcessingLeft, kProcessingBottom, kProcessingRight,
                             ui::Border::kSingle, kProgressBorderAttr, kProgressTextAttr);
    shadow_window();
    processing_->center_line("Processing extracted files...");
    ui_->refresh();
  }

  void close_processing() {
    if (processing_ != nullptr) ui_->close(*processing_);
    processing_ = nullptr;
  }

  // After each entry of a walk: a waiting Esc asks whether to stop walking
  // this directory; any other waiting key is dropped. True on Y.
  bool discontinue_asked() {
    if (ui_ == nullptr || !key_source() || key_source()() != ui::Key::kEsc) return false;
    ui::Window& w = ui_->open(kQuestionTop, kQuestionLeft, kQuestionBottom, kQuestionRight,
                              ui::Border::kSingle, kQuestionBorderAttr, kQuestionTextAttr);
    shadow_window();
    w.center_line("Do you wish to discontinue processing of this directory (Y/N)? ");
    // Without a keyboard there is nobody to say yes: go on.
    const bool yes = ui::ask_yes_no(*ui_, /*esc_allowed=*/false) == ui::Answer::kYes;
    if (yes) session_log_write("      Aborted by user during database add\n");
    ui_->close(w);
    return yes;
  }

 private:
  ui::Ui* ui_;
  ui::Window* window_ = nullptr;
  ui::Window* processing_ = nullptr;
};

// One run of add_to_database: the open database, the switches and the
// records not yet written.
class AddRun {
 public:
  // size: the database's size before the run (0, or the magic and whole records).
  AddRun(FileSystem& fs, File& database, int64_t size, AddScreen& screen, bool unpack_all,
         bool recurse)
      : fs_(fs),
        config_(session().config),
        database_(database),
        whole_size_(size),
        screen_(screen),
        unpack_all_(unpack_all),
        recurse_(recurse),
        crc_buffer_(std::make_unique_for_overwrite<char[]>(kCrcReadSize)) {
    // Whole records only ever reach the file, so a run that is killed
    // leaves a database of whole records.
    pending_limit_ = std::max<size_t>(1, config_.disk_buffer_size / kDupRecordSize);
    pending_.reserve(pending_limit_);
  }

  int add_directory(const std::string* enter, const std::string& pattern, long* files,
                    const std::string& display);
  // Writes the records still held (append_dup_records); false when the
  // database could not take them.
  bool flush();
  bool write_failed() const { return write_failed_; }

 private:
  void walk(const std::string& host_dir, const std::string& pattern, long* files,
            const std::string& display);
  void add_file(const std::string& host_dir, const FindData& entry, long* files);
  int add_unpacked_archive(const std::string& host_dir, const FindData& entry, int archiver,
                           int depth);
  int unpack(const std::string& archive, int archiver);
  int walk_extracted(const std::string& host_dir, int depth);
  void append(uint32_t crc, int64_t size, uint16_t date);
  uint32_t crc_of(const std::string& path) {
    return file_crc32(fs_, path, 0, std::span<char>(crc_buffer_.get(), kCrcReadSize));
  }
  bool is_zip_or_arj(int archiver) const {
    const std::string_view ext = field(config_.archiver_ext[archiver]);
    return ext == "ZIP" || ext == "ARJ";
  }

  FileSystem& fs_;
  const ConfigRecord& config_;
  File& database_;
  int64_t whole_size_;  // the size of the database's magic and whole records
  AddScreen& screen_;
  const bool unpack_all_;
  const bool recurse_;
  std::unique_ptr<char[]> crc_buffer_;
  std::vector<DupRecord> pending_;
  size_t pending_limit_;
  bool write_failed_ = false;
};

void AddRun::append(uint32_t crc, int64_t size, uint16_t date) {
  // Sizes are 32 bits wide in the record; a larger file keeps the low bits.
  pending_.push_back({crc, static_cast<int32_t>(static_cast<uint32_t>(size)),
                      static_cast<uint16_t>(date & ~kDayBits)});
  if (pending_.size() >= pending_limit_) flush();
}

bool AddRun::flush() {
  if (write_failed_) return false;
  write_failed_ = !append_dup_records(database_, &whole_size_, pending_.data(),
                                      pending_.size() * kDupRecordSize);
  pending_.clear();
  if (write_failed_) {
    const std::string path(field(config_.dup_database));
    report_problem(kError, "Can't write '%s'", path.c_str());
  }
  return !write_failed_;
}

int AddRun::add_directory(const std::string* enter, const std::string& pattern, long* files,
                          const std::string& display) {
  screen_.show_current(display);
  if (enter != nullptr && change_directory(fs_, *enter) != 0) {
    report_problem(kError, "Can't access subdirectory '%s'", enter->c_str());
    return 0;
  }
  if (auto host = fs_.host_path(fs_.current_directory())) walk(*host, pattern, files, display);
  if (enter != nullptr) change_directory(fs_, session().start_dir);
  return 0;
}

void AddRun::walk(const std::string& host_dir, const std::string& pattern, long* files,
                  const std::string& display) {
  DirSearch search(fs_);
  for (bool found = search.first(child(host_dir, pattern), kAttrDirectory); found && !write_failed_;
       found = search.next()) {
    const FindData& entry = search.data();
    if (skipped_name(entry.name)) continue;
    if ((entry.attrib & kAttrDirectory) != 0) {
      // The pattern selects directories too; a link to one is never entered.
      if (recurse_ && !search.is_link()) {
        const std::string sub_display = display + upper(entry.name) + "\\";
        screen_.show_current(sub_display);
        walk(child(host_dir, entry.name), pattern, files, sub_display);
        screen_.show_current(display);
      }
    } else {
      add_file(host_dir, entry, files);
    }
    if (screen_.discontinue_asked()) break;
  }
}

void AddRun::add_file(const std::string& host_dir, const FindData& entry, long* files) {
  const std::string name = upper(entry.name);
  const std::string path = child(host_dir, entry.name);
  screen_.print("\r File:         %-12s", name.c_str());
  ++*files;
  const int type = archive_type(fs_, config_, path);
  if (type < 0 || type > kLastArchiver) {
    if (type == kArchiveTypeNone)
      report_problem(kWarning, "Unknown archive format '%s'", name.c_str());
    append(crc_of(path), entry.size, entry.date);
    return;
  }
  if (unpack_all_ || !is_zip_or_arj(type)) {
    const int result = add_unpacked_archive(host_dir, entry, type, 1);
    const NameAndExt parts = split_at_last_dot(name);
    if (result == kNoWorkSpace) {
      report_problem(kWarning, "Can't create work space for '%s.%s'", parts.name.c_str(),
                     parts.ext.c_str());
    } else if (result == kUnpackFailed) {
      report_problem(kWarning, "Can't unpack '%s.%s'", parts.name.c_str(), parts.ext.c_str());
    } else if (result != 0) {
      report_problem(kWarning, "Unknown error '%s.%s' (%d)", parts.name.c_str(), parts.ext.c_str(),
                     result);
    }
    return;
  }
  const int result =
      read_archive_members(fs_, path, config_, type, [&](const ArchiveMember& member) {
        if (!is_description_file(member.name)) append(member.crc, member.size, member.date);
      });
  if (result != kNoMoreMembers) report_problem(kWarning, "Defective archive '%s'", name.c_str());
}

int AddRun::add_unpacked_archive(const std::string& host_dir, const FindData& entry, int archiver,
                                 int depth) {
  const std::string path = child(host_dir, entry.name);
  if (archiver == kDirectoryMarker) {
    return depth > kMaxUnpackDepth ? kNoWorkSpace : walk_extracted(path, depth);
  }
  if (depth > kMaxUnpackDepth) return kNoWorkSpace;

  // Where the work directory goes: the archive work directory when its drive
  // has room, else beside the archive.
  KeepDirectory keep(fs_);
  const int64_t needed = kWorkSpaceFactor * entry.size;
  std::optional<std::string> parent;
  const std::string_view work_root = field(config_.archive_work_dir);
  if (depth == 1 && !work_root.empty() && free_disk_space(fs_, work_root[0]) > needed &&
      change_directory(fs_, work_root) == 0) {
    parent = fs_.host_path(fs_.current_directory());
  }
  if (!parent) {
    if (free_disk_space(fs_, fs_.current_drive()) < needed) return kNoWorkSpace;
    parent = host_dir;
  }

  const std::string work = child(*parent, kAddWorkDir);
  if (!fs_.make_directory(work)) {
    if (depth > 1) return kNoWorkSpace;
    // Left over from an earlier run: emptied, or replaced when it is a link.
    if (is_link(fs_, work)) {
      fs_.delete_file(work);
      fs_.make_directory(work);
    } else {
      remove_entries(fs_, work, "*.*", true);
    }
  }
  if (is_link(fs_, work) || !enter_host_directory(fs_, work)) return kNoWorkSpace;
  int result = unpack(path, archiver);
  if (depth == 1) screen_.open_processing();
  if (result == 0) result = walk_extracted(work, depth);
  if (depth == 1) screen_.close_processing();
  remove_entries(fs_, work, "*.*", true);
  fs_.remove_directory(work);
  return result;
}

int AddRun::unpack(const std::string& archive, int archiver) {
  const CommandSlot& slot = session().command_args.archivers[archiver];
  std::vector<std::string> args = slot.args;
  substitute_token(args, "@ARC@", archive);
  substitute_token(args, "@FILE@", "*.*");
  const int expected = config_.archiver_errorlevel[archiver];
  // An archiver reads an upload: it may write only in the work directory, and
  // the log says once per run when the system cannot hold it there.
  static bool warned = false;
  if (!confinement_available() && !warned) {
    session_log_write("      Archivers run unconfined: this system has no Landlock\n");
    warned = true;
  }
  const int level =
      run_program(fs_, slot.program, args, expected, config_.archiver_window[archiver] != 0,
                  " Unpacking Archive ", Confinement::kWorkDirectory);
  return level == expected ? 0 : kUnpackFailed;
}

int AddRun::walk_extracted(const std::string& host_dir, int depth) {
  constexpr uint8_t kEntries = kAttrDirectory;
  DirSearch search(fs_);
  for (bool found = search.first(child(host_dir, "*.*"), kEntries); found; found = search.next()) {
    const FindData& entry = search.data();
    if (!search.is_link() && (entry.attrib & kAttrReadOnly) != 0) {
      fs_.set_file_attributes(child(host_dir, entry.name), 0);
    }
  }
  for (bool found = search.first(child(host_dir, "*.*"), kEntries); found && !write_failed_;
       found = search.next()) {
    const FindData& entry = search.data();
    // What an archive unpacks is outside input: a link may point anywhere.
    if (skipped_name(entry.name) || search.is_link() || (entry.attrib & kAttrReadOnly) != 0) {
      continue;
    }
    int result = 0;
    if ((entry.attrib & kAttrDirectory) != 0) {
      result = add_unpacked_archive(host_dir, entry, kDirectoryMarker, depth + 1);
    } else if (!is_description_file(upper(entry.name))) {
      const std::string path = child(host_dir, entry.name);
      const int type = archive_type(fs_, config_, path);
      if (type < 0 || type > kLastArchiver) {
        append(crc_of(path), entry.size, entry.date);
      } else {
        result = add_unpacked_archive(host_dir, entry, type, depth + 1);
      }
    }
    if (result != 0) return result;
  }
  return 0;
}

// A specification as the walk takes it: a host path becomes the DOS path of
// its drive (keeping a trailing separator), then everything is upper case.
std::optional<std::string> dos_specification(FileSystem& fs, std::string_view text) {
  if (text.empty() || text[0] != '/') return upper(text);
  auto dos = fs.full_dos_path(text);
  if (!dos) return std::nullopt;
  if (text.back() == '/' && dos->back() != '\\') *dos += '\\';
  return upper(*dos);
}

// Walks one specification: its directory part is entered, its file part
// (or "*.*") is the pattern.
void add_specification(AddRun& run, const std::string& spec, long* files) {
  const PathParts parts = split_path(spec);
  const std::string directory = parts.drive + parts.dir;
  std::string pattern = parts.name + parts.ext;
  if (pattern.empty()) pattern = "*.*";
  run.add_directory(&directory, pattern, files, directory);
}

}  // namespace

bool next_list_line(File& list, ListLine* line) {
  char piece[kListLineLength + 1];
  for (;;) {
    line->text.clear();
    line->too_long = false;
    bool complete = false;
    bool any = false;
    while (!complete && list.get_line(piece, sizeof piece)) {
      any = true;
      std::string_view text(piece);
      complete = !text.empty() && text.back() == '\n';
      if (line->text.size() + text.size() > kListLineLength + (complete ? 1 : 0)) {
        line->too_long = true;
      }
      if (line->text.size() < kListLineLength) {
        line->text.append(text.substr(0, kListLineLength - line->text.size()));
      }
    }
    if (!any) return false;
    const size_t end = line->text.find_last_not_of(" \t\r\n");
    line->text.resize(end == std::string::npos ? 0 : end + 1);
    if (line->text.empty() || line->text[0] == ';' || line->text[0] == '%') continue;
    return true;
  }
}

int add_to_database(FileSystem& fs, std::string_view specification, bool unpack_all, bool recurse) {
  Session& s = session();
  const ConfigRecord& config = s.config;
  // Every box of the run closes after the timed pause instead of waiting for a key.
  const bool interactive = s.interactive_mode;
  s.interactive_mode = false;
  AddScreen screen;
  screen.open();

  const std::string spec(specification);
  session_log_write("   Adding '%s' to duplication database%s%s\n", spec.c_str(),
                    unpack_all ? "\n   Unpacking all archives" : "",
                    recurse ? "\n   Recursing subdirectories" : "");

  const std::string database_path(field(config.dup_database));
  auto database = fs.open(database_path, "a+b", Share::deny_all);
  if (!database) {
    report_problem(kError, message(kMsgDupFileOpen), "add");
    s.interactive_mode = interactive;
    return kAddCannotOpen;
  }
  // Records go only after the magic and after whole records: an empty file
  // gets the magic at once, and a file of broken size is not made worse.
  const int64_t size = database->size();
  if (size != 0) {
    constexpr int64_t kLargest = 2'000'000'000;  // a multiple of 10 that fits the size check
    const int32_t checked = static_cast<int32_t>(size > kLargest ? kLargest + size % 10 : size);
    const SizeCheck check = check_database_sizes(checked, 0, config.dup_high_perf_index != 0);
    if (check.result != 0) {
      report_problem(kError, check.problem, check.argument);
      s.interactive_mode = interactive;
      return kAddCannotOpen;
    }
  }

  AddRun run(fs, *database, size, screen, unpack_all, recurse);
  if (!run.flush()) {
    s.interactive_mode = interactive;
    return kAddCannotOpen;
  }
  long files = 0;
  if (!spec.empty() && (spec[0] == '@' || spec[0] == '!')) {
    const std::string list_name = spec.substr(1);
    auto list = open_with_retry(fs, list_name, "rt", Share::deny_write);
    if (!list) {
      report_problem(kError, "Can't open '%s'", list_name.c_str());
      s.interactive_mode = interactive;
      return kAddCannotOpen;
    }
    int count = 0;
    ListLine line;
    while (!run.write_failed() && next_list_line(*list, &line)) {
      screen.clear();
      const std::optional<std::string> line_spec =
          line.too_long ? std::nullopt : dos_specification(fs, line.text);
      if (!line_spec) {
        report_problem(kError, "Can't access subdirectory '%s'", upper(line.text).c_str());
        continue;
      }
      screen.print(" Directory:    %s  (%d)\n", line_spec->c_str(), ++count);
      add_specification(run, *line_spec, &files);
    }
  } else if (const std::optional<std::string> one = dos_specification(fs, spec)) {
    screen.print(" Directory:    %s  (%d)\n", one->c_str(), 1);
    add_specification(run, *one, &files);
  } else {
    report_problem(kError, "Can't access subdirectory '%s'", spec.c_str());
  }
  if (!run.flush() || !database->close()) {
    s.interactive_mode = interactive;
    return kAddCannotOpen;
  }

  screen.print("\r File:         COMPLETE    \n Total files:  %ld\n", files);
  session_log_write("      Total number of files added:  %ld\n", files);
  s.interactive_mode = interactive;
  screen.press_any_key();
  screen.close();
  return 0;
}

int64_t free_disk_space(FileSystem& fs, char drive) {
  return std::max<int64_t>(fs.disk_free_bytes(drive), 0);
}

int remove_tree(FileSystem& fs, std::string_view pattern, bool with_subdirectories) {
  const size_t cut = pattern.find_last_of("\\/:");
  const std::string_view name = cut == std::string_view::npos ? pattern : pattern.substr(cut + 1);
  std::string_view directory = cut == std::string_view::npos ? "" : pattern.substr(0, cut + 1);
  auto host_dir = fs.host_path(directory.empty() ? fs.current_directory() : std::string(directory));
  if (!host_dir || !fs.directory_exists(*host_dir) || is_link(fs, *host_dir)) return -1;
  remove_entries(fs, *host_dir, name.empty() ? "*.*" : name, with_subdirectories);
  return 0;
}

void set_add_key_source(std::function<ui::Key()> source) {
  key_source() = std::move(source);
}

}  // namespace qat
