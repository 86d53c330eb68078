#include "platform/board_share.h"

#include <errno.h>

#include <algorithm>
#include <utility>

#include "platform/file_system.h"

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
    result = wait_for_lease(file, kind, fs_->clock(), wait_ticks_);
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

void BoardShare::watch(File& held) {
  old_ = fs_->open(path_, "rb", Share::watch_only);
  if (!old_) {
    read_size_ = held.size();
    return;
  }
  const LeaseResult lease = wait(*old_, LeaseKind::kRead);
  watching_ = lease != LeaseResult::kUnsupported;
  read_size_ = old_->size();
  // A writer that still has the file open may be half-way through a record.
  if (lease == LeaseResult::kBusy) read_size_ = layout_.whole_size(read_size_);
}

bool BoardShare::before_rename() {
  if (!watching_ || old_->lease_held()) return true;
  return wait(*old_, LeaseKind::kRead) != LeaseResult::kBusy;
}

std::vector<uint8_t> BoardShare::tail(bool* still_written) {
  *still_written = false;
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
  const size_t got = old_->read(tail.data(), tail.size());
  tail.resize(got - got % static_cast<size_t>(std::max<int64_t>(layout_.record_size, 1)));
  return tail;
}

}  // namespace qat
