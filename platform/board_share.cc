#include "platform/board_share.h"

#include <errno.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "platform/dos_path.h"
#include "platform/file_replacement.h"
#include "platform/file_system.h"
#include "platform/file_utilities.h"

namespace qat {
namespace {

// A piece of whole records that the stream hands to the system in one write
// when flushed: it stays within the stream's buffer (4096 bytes unless set
// larger).
constexpr size_t kStreamPiece = 4096;

bool write_whole_pieces(File& file, const void* bytes, size_t size, size_t piece_size) {
  const auto* from = static_cast<const uint8_t*>(bytes);
  for (size_t done = 0; done < size;) {
    const size_t piece = std::min(size - done, piece_size);
    if (file.write(from + done, piece) != piece || !file.flush()) return false;
    done += piece;
  }
  return true;
}

// Text as a DOS text file holds it: each "\n" as CR LF.
std::string dos_text(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size() + text.size() / 32);
  for (const char c : text) {
    if (c == '\n') bytes += '\r';
    bytes += c;
  }
  return bytes;
}

// The whole contents of a file; nullopt when a read fails.
std::optional<std::string> read_all(File& file) {
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ReadResult got = file.read(buffer, sizeof buffer);
    if (got.failed()) return std::nullopt;
    bytes.append(buffer, got.bytes());
    if (got.at_end()) return bytes;
  }
}

// Whether the pending blocks are in the log already: an earlier run
// appended them past the size its mark gives, and was killed before it
// removed the pending file. The log is left at its end.
bool pending_in_log(FileSystem& fs, const std::string& mark_path, File& log,
                    std::string_view pending) {
  const std::vector<int64_t> from = read_number_lines(fs, mark_path);
  if (from.empty() || !log.seek(from[0], SEEK_SET)) return false;
  const std::optional<std::string> since = read_all(log);
  log.seek(0, SEEK_END);
  return since && since->find(pending) != std::string::npos;
}

// Puts the log's size on the disk in the mark file, replaced whole, before
// the pending blocks are appended after it.
bool mark_pending_carry(FileSystem& fs, const std::string& mark_path, int64_t log_size) {
  const std::unique_ptr<FileReplacement> mark = fs.replace_file(mark_path, "$QATPNM.WRK");
  const std::string text = std::to_string(log_size) + "\r\n";
  return mark->file() != nullptr &&
         commit_written(*mark, mark->file()->write(text.data(), text.size()) == text.size());
}

}  // namespace

int64_t SharedLayout::whole_size(int64_t size) const {
  if (size < header_size || record_size <= 1) return size;
  return size - (size - header_size) % record_size;
}

BoardShare::BoardShare(FileSystem& fs, std::string path, SharedLayout layout, int wait_ticks,
                       BoardListener& listener)
    : fs_(&fs),
      path_(std::move(path)),
      layout_(layout),
      wait_ticks_(wait_ticks),
      listener_(&listener) {}

BoardShare FileSystem::share_with_board(std::string path, SharedLayout layout, int wait_ticks,
                                        BoardListener& listener) {
  return BoardShare(*this, std::move(path), layout, wait_ticks, listener);
}

LeaseResult BoardShare::wait(File& file, LeaseKind kind) {
  LeaseResult result = file.take_lease(kind);
  if (result == LeaseResult::kBusy && wait_ticks_ > 0) {
    listener_->waiting(path_);
    result = wait_for_lease(file, kind, fs_->clock(), wait_ticks_, listener_->stop());
  }
  if (result == LeaseResult::kUnsupported && !said_unsupported_) {
    said_unsupported_ = true;
    listener_->cannot_watch(path_, errno);
  }
  return result;
}

bool BoardShare::settle(File& file, LeaseKind kind) {
  const LeaseResult lease = wait(file, kind);
  if (lease == LeaseResult::kHeld) file.release_lease();
  return lease != LeaseResult::kBusy;
}

BoardShare::AppendResult BoardShare::append(File& file, const void* bytes, size_t size,
                                            const void* header) {
  const LeaseResult lease = wait(file, LeaseKind::kWrite);
  if (lease == LeaseResult::kBusy) return kBusy;
  // The file as the other programs left it; a write that fails is cut back
  // to it.
  const int64_t end = file.size();
  const size_t header_bytes = end == 0 ? static_cast<size_t>(layout_.header_size) : 0;
  const size_t record = static_cast<size_t>(std::max<int64_t>(layout_.record_size, 1));
  const size_t piece = std::max(record, kStreamPiece / record * record);
  const bool written = end >= 0 && end == layout_.whole_size(end) &&
                       write_whole_pieces(file, header, header_bytes, piece) &&
                       write_whole_pieces(file, bytes, size, piece);
  if (!written && end >= 0) file.truncate(end);
  if (lease == LeaseResult::kHeld) file.release_lease();
  return written ? kAppended : kFailed;
}

LeaseResult BoardShare::watch(File& held) {
  // A writer that still has the file open, or one that cannot be seen, may
  // be half-way through a record: its bytes are taken once it is whole.
  old_ = fs_->open(path_, "rb", Share::watch_only);
  if (!old_) {
    read_size_ = layout_.whole_size(held.size());
    return LeaseResult::kUnsupported;
  }
  const LeaseResult lease = wait(*old_, LeaseKind::kRead);
  watching_ = lease != LeaseResult::kUnsupported;
  read_size_ = old_->size();
  if (lease != LeaseResult::kHeld) read_size_ = layout_.whole_size(read_size_);
  return lease;
}

bool BoardShare::undisturbed() {
  return !watching_ || old_->lease_held();
}

bool BoardShare::before_rename() {
  if (!watching_ || old_->lease_held()) return true;
  return wait(*old_, LeaseKind::kRead) != LeaseResult::kBusy;
}

std::vector<uint8_t> BoardShare::tail(bool* still_written, int* read_error) {
  *still_written = false;
  *read_error = 0;
  if (!old_) return {};
  // A program that opened the old file around the rename writes its records
  // there when it closes it.
  if (watching_ && !old_->lease_held()) {
    *still_written = wait(*old_, LeaseKind::kRead) == LeaseResult::kBusy;
  }
  const int64_t from = std::max(read_size_, layout_.header_size);
  const int64_t end = layout_.whole_size(old_->size());
  if (end <= from || !old_->seek(from, SEEK_SET)) return {};
  std::vector<uint8_t> tail(static_cast<size_t>(end - from));
  const ReadResult got = old_->read(tail.data(), tail.size());
  // What a failed read left unread stays in the old file.
  *read_error = got.error();
  const size_t bytes = got.bytes();
  tail.resize(bytes - bytes % static_cast<size_t>(std::max<int64_t>(layout_.record_size, 1)));
  return tail;
}

void StderrBoardListener::waiting(const std::string& path) {
  std::fprintf(stderr, "%s: Waiting for another program to close %s\n", program_.c_str(),
               path.c_str());
}

std::string cannot_watch_text(const std::string& path, int error) {
  return "Can't watch " + path + " for the board's writes (" + std::strerror(error) + ")";
}

void StderrBoardListener::cannot_watch(const std::string& path, int error) {
  std::fprintf(stderr,
               "%s WARNING: %s; run as the owner of the board's files, or as root, with the "
               "files on a local disk\n",
               program_.c_str(), cannot_watch_text(path, error).c_str());
}

std::string pending_blocks_path(std::string_view log_path) {
  const PathParts parts = split_path(log_path);
  return parts.drive + parts.dir + parts.name + ".PND";
}

std::string pending_mark_path(std::string_view log_path) {
  const PathParts parts = split_path(log_path);
  return parts.drive + parts.dir + parts.name + ".PNM";
}

BoardShare::AppendResult append_log_block(FileSystem& fs, BoardShare& log_share, File& log,
                                          std::string_view block) {
  const std::string pending_path = pending_blocks_path(log_share.path());
  const std::string mark_path = pending_mark_path(log_share.path());
  std::string bytes;
  bool pending = fs.file_exists(pending_path);
  if (pending) {
    std::unique_ptr<File> kept = fs.open(pending_path, "rb", Share::deny_write);
    if (!kept) return BoardShare::kFailed;
    std::optional<std::string> kept_bytes = read_all(*kept);
    if (!kept_bytes) return BoardShare::kFailed;
    kept.reset();
    if (pending_in_log(fs, mark_path, log, *kept_bytes) && log.sync()) {
      // The carry of a run killed before it removed them ends here.
      if (fs.delete_file(pending_path)) fs.delete_file(mark_path);
      pending = false;
    } else if (!mark_pending_carry(fs, mark_path, log.size())) {
      return BoardShare::kFailed;
    } else {
      bytes = std::move(*kept_bytes);
    }
  } else if (fs.file_exists(mark_path)) {
    fs.delete_file(mark_path);  // a carry that ended before it removed its mark
  }
  bytes += dos_text(block);
  const BoardShare::AppendResult result =
      log_share.append(log, bytes.data(), bytes.size(), nullptr);
  if (result != BoardShare::kAppended) return result;
  // On the disk before the run says so, and before the pending blocks go,
  // their mark after them: a log that cannot be synced keeps them and
  // loses the mark, for the next run to append them again rather than lose
  // them.
  if (!log.sync()) {
    if (pending) fs.delete_file(mark_path);
    return BoardShare::kFailed;
  }
  if (pending && fs.delete_file(pending_path)) fs.delete_file(mark_path);
  return BoardShare::kAppended;
}

bool keep_log_block(FileSystem& fs, std::string_view log_path, std::string_view block) {
  const std::string own = dos_text(block);
  std::unique_ptr<File> kept = fs.open(pending_blocks_path(log_path), "a+b", Share::deny_write);
  if (!kept) return false;
  const int64_t end = kept->size();
  if (kept->write(own.data(), own.size()) == own.size() && kept->sync() && kept->close()) {
    return true;
  }
  const int error = kept->write_error() != 0 ? kept->write_error() : errno;
  kept->truncate(end);
  errno = error;
  return false;
}

}  // namespace qat
