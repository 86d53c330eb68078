#include "manager/dupdb/dup_files.h"

#include <algorithm>
#include <cstring>

#include "formats/dup_database.h"
#include "manager/session/session.h"
#include "platform/dos_path.h"
#include "platform/file_system.h"

namespace qat {
namespace {

// The lock this process holds, and how many operations hold it.
struct HeldLock {
  std::string path;
  int depth = 0;
  std::unique_ptr<File> file;
};

HeldLock& held_lock() {
  static HeldLock lock;
  return lock;
}

std::string field_text(const char* field, size_t size) {
  return std::string(field, strnlen(field, size));
}

std::string directory_of(const std::string& full_path) {
  PathParts parts = split_path(full_path);
  return parts.drive + parts.dir;
}

constexpr int kWindowTop = 7;
constexpr int kWindowLeft = 2;
constexpr int kWindowBottom = 17;
constexpr int kWindowRight = 77;
constexpr uint8_t kWindowBorderAttr = 0x1E;
constexpr uint8_t kWindowTextAttr = 0x1F;

}  // namespace

std::optional<DupPaths> dup_paths(FileSystem& fs, const ConfigRecord& config) {
  auto database = fs.full_dos_path(field_text(config.dup_database, sizeof config.dup_database));
  auto index = fs.full_dos_path(field_text(config.dup_index, sizeof config.dup_index));
  if (!database || !index) return std::nullopt;
  return DupPaths{*database, *index, directory_of(*database), directory_of(*index)};
}

DupDatabaseLock::DupDatabaseLock(FileSystem& fs, const DupPaths& paths) {
  HeldLock& lock = held_lock();
  const std::string path = paths.in_directory(kLockName);
  if (lock.depth > 0) {
    // Only a repair nests, and always on its own database.
    held_ = lock.path == path;
    if (held_) ++lock.depth;
    return;
  }
  lock.file = open_with_retry(fs, path, "a+b", Share::deny_all);
  if (!lock.file) return;
  lock.path = path;
  lock.depth = 1;
  held_ = true;
}

DupDatabaseLock::~DupDatabaseLock() {
  HeldLock& lock = held_lock();
  if (held_ && --lock.depth == 0) lock.file.reset();
}

bool append_dup_records(File& database, int64_t* whole_size, const void* records, size_t bytes) {
  const size_t magic = *whole_size == 0 ? kDupMagicSize : 0;
  const bool written = (magic == 0 || database.write(kDupMagic, magic) == magic) &&
                       database.write(records, bytes) == bytes && database.flush();
  if (!written) {
    database.truncate(*whole_size);
    return false;
  }
  *whole_size += static_cast<int64_t>(magic + bytes);
  return true;
}

WorkMemory::WorkMemory() {
  Session& s = session();
  WorkingBuffers& buffers = s.buffers;
  if (buffers.disk_buffer && buffers.index_table && buffers.disk_buffer_size >= kDupRecordSize) {
    disk_buffer_ = {buffers.disk_buffer.get(), buffers.disk_buffer_size};
    index_table_ = {buffers.index_table.get(), WorkingBuffers::kIndexTableBytes / 4};
  } else {
    own_buffer_.resize(std::max<size_t>(s.config.disk_buffer_size, 16384));
    own_table_.resize(WorkingBuffers::kIndexTableBytes / 4);
    disk_buffer_ = own_buffer_;
    index_table_ = own_table_;
  }
  const size_t records =
      std::clamp<size_t>(s.config.dup_records_per_read, 1, disk_buffer_.size() / kDupRecordSize);
  record_block_ = disk_buffer_.first(records * kDupRecordSize);
}

ui::Window& open_operation_window(std::string_view title) {
  ui::Window& window = session().ui->open(kWindowTop, kWindowLeft, kWindowBottom, kWindowRight,
                                          ui::Border::kSingle, kWindowBorderAttr, kWindowTextAttr);
  window.top_text(title, ui::Window::kCentred, kWindowBorderAttr);
  shadow_window();
  return window;
}

void close_operation_window(ui::Window& window) {
  session().ui->close(window);
}

void close_active_window() {
  if (ui::Window* window = session().ui->active()) session().ui->close(*window);
}

}  // namespace qat
