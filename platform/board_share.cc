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

// Text ends in NULs only where a power cut came after its size grew and
// before its blocks were written: they read as zeros. A text file holds no
// NUL, so they are dropped, and the next block begins where the text ends.
void drop_unwritten_end(std::string& text) {
  text.erase(text.find_last_not_of('\0') + 1);
}

// The same of the log, cut under the caller's write lease. A read or a cut
// that fails leaves the NULs, which harm no line: the block begins on its
// own all the same (ends_mid_line).
void drop_unwritten_end(File& log) {
  int64_t end = log.size();
  char block[4096];
  while (end > 0) {
    const int64_t from = std::max<int64_t>(end - static_cast<int64_t>(sizeof block), 0);
    const auto length = static_cast<size_t>(end - from);
    if (!log.seek(from, SEEK_SET) || !log.read(block, length).whole()) break;
    const std::string_view read(block, length);
    const size_t text = read.find_last_not_of('\0');
    if (text != std::string_view::npos) {
      end = from + static_cast<int64_t>(text) + 1;
      break;
    }
    end = from;
  }
  // A stream that read must seek before it writes: a cut goes to its end.
  if (end == log.size() || !log.truncate(end)) log.seek(0, SEEK_END);
}

// Cuts a block whose sync failed back out of the log (from `before` to
// `after`), while the log still ends with it: under a write lease, which
// the append gave back, so that no line the board wrote since is cut.
void take_back(File& log, int64_t before, int64_t after) {
  if (log.take_lease(LeaseKind::kWrite) != LeaseResult::kHeld) return;
  if (log.size() == after) log.truncate(before);
  log.release_lease();
}

// Whether a log ends mid-line: a block that a power cut tore, or a line
// the board's program left unfinished. False for an empty log, or one
// whose end cannot be read (the append then finds out).
bool ends_mid_line(File& log) {
  const int64_t size = log.size();
  char last = '\n';
  return size > 0 && log.seek(size - 1, SEEK_SET) && log.read(&last, 1).bytes() == 1 &&
         last != '\n';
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
  switch (log_share.wait(log, LeaseKind::kWrite)) {
    case LeaseResult::kHeld:
      break;  // held until the append below lets it go
    case LeaseResult::kBusy:
      return BoardShare::kBusy;
    case LeaseResult::kUnsupported:
      return BoardShare::kUnwatched;
  }
  const std::string pending_path = pending_blocks_path(log_share.path());
  const std::string mark_path = pending_mark_path(log_share.path());
  drop_unwritten_end(log);
  // The next block begins on a line of its own.
  std::string bytes = ends_mid_line(log) ? "\r\n" : "";
  bool pending = fs.file_exists(pending_path);
  // Held from its read to its removal, so that no other run's block goes
  // into it meanwhile.
  std::unique_ptr<File> kept;
  if (pending) {
    kept = fs.open(pending_path, "rb", Share::deny_write);
    std::optional<std::string> kept_bytes = kept ? read_all(*kept) : std::nullopt;
    if (!kept_bytes) {
      log.release_lease();
      return BoardShare::kFailed;
    }
    drop_unwritten_end(*kept_bytes);
    if (pending_in_log(fs, mark_path, log, *kept_bytes) && log.sync()) {
      // The carry of a run killed before it removed them ends here.
      if (fs.delete_file(pending_path)) fs.delete_file(mark_path);
      pending = false;
    } else if (!mark_pending_carry(fs, mark_path, log.size())) {
      log.release_lease();
      return BoardShare::kFailed;
    } else {
      bytes += *kept_bytes;
      // A waiting block that a power cut tore ends on a line all the same.
      if (!bytes.empty() && bytes.back() != '\n') bytes += "\r\n";
    }
  } else if (fs.file_exists(mark_path)) {
    fs.delete_file(mark_path);  // a carry that ended before it removed its mark
  }
  bytes += dos_text(block);
  const int64_t before = log.size();
  const BoardShare::AppendResult result =
      log_share.append(log, bytes.data(), bytes.size(), nullptr);
  if (result != BoardShare::kAppended) return result;
  // On the disk before the run says so, and before the pending blocks go,
  // their mark after them. A log that cannot be synced gives the blocks
  // back, so that they wait in one place: the pending blocks keep their
  // file and lose the mark, for the next run to append them again rather
  // than lose them, and the caller keeps its own.
  if (!log.sync()) {
    if (pending) fs.delete_file(mark_path);
    take_back(log, before, before + static_cast<int64_t>(bytes.size()));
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
