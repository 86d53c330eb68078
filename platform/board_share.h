// The one protocol for a file that QAT shares with the board's programs (the
// duplication database, and whatever else the board writes while QAT works).
//
// The board's DOS programs run in an emulator that takes no host locks and
// writes late (when a program closes the file, seeks, or fills 4 KB), at the
// position it last sought. What shows QAT that the board has a file open is a
// file lease (LeaseKind in file.h). Every shared file is handled the same
// way: wait until the board lets go, take a lease, write whole pieces at the
// real end, carry what the board wrote meanwhile, or refuse and change
// nothing. The waits and their messages belong to the caller's listener.
//
//   BoardShare share = fs.share_with_board(path, layout, wait_ticks, listener);
//   std::unique_ptr<File> file = fs.open(path, "a+b", Share::deny_all);
//   if (share.append(*file, bytes, size, header) != BoardShare::kAppended) ...
//
// A replacement of the whole file (the new one written beside it):
//
//   share.watch(held);               // waits for writers, then watches
//   ... the new file from the first share.read_size() bytes ...
//   if (!share.before_rename()) ...keep the old file: the board writes it...
//   ... rename ...
//   std::vector<uint8_t> tail = share.tail(&still_written, &read_error);  // to carry over
//
// A test's file system scripts the board through the leases
// (testing/faulty_file_system.h: busy for n ticks, broken at step k).
#ifndef QAT_PLATFORM_BOARD_SHARE_H_
#define QAT_PLATFORM_BOARD_SHARE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file.h"
#include "platform/stop_token.h"

namespace qat {

class FileSystem;

// What a shared file is made of: a header (a magic), then records. A size
// that ends in part of a record is one the board is still writing.
struct SharedLayout {
  int64_t header_size = 0;
  int64_t record_size = 1;

  // The size down to the last whole record.
  int64_t whole_size(int64_t size) const;
};

// What the sysop is told while the protocol waits, from the caller's room.
class BoardListener {
 public:
  virtual ~BoardListener() = default;
  // A wait for another program to close the file begins.
  virtual void waiting(const std::string& path) = 0;
  // Leases cannot be had on the file (error: EACCES, EINVAL, ENOTSUP):
  // called once for a BoardShare; the protocol goes on without.
  virtual void cannot_watch(const std::string& path, int error) = 0;
  // What ends the waits before their bound: the run's stop, or never.
  virtual StopToken stop() const { return {}; }
};

class BoardShare {
 public:
  enum AppendResult {
    kAppended,
    kBusy,    // the board kept the file open past the wait: nothing written
    kFailed,  // a write failed (a full disk): taken back, nothing written
    // The disk log's alone (append_log_block): no lease can be had on it, so
    // a board may hold it unseen: nothing written.
    kUnwatched,
  };

  // wait_ticks bounds each wait (0: one attempt).
  BoardShare(FileSystem& fs, std::string path, SharedLayout layout, int wait_ticks,
             BoardListener& listener);
  BoardShare(BoardShare&&) = default;

  const std::string& path() const { return path_; }
  const SharedLayout& layout() const { return layout_; }

  // Takes a lease on an open of the file, waiting while other programs stand
  // in the way. kBusy after the wait; kUnsupported said once.
  LeaseResult wait(File& file, LeaseKind kind);
  // Waits until no other program has the file open for writing (a kind
  // lease, given back at once). False when one still has after the wait.
  bool settle(File& file, LeaseKind kind);

  // Appends bytes (whole records) at the file's real end under a write
  // lease, in pieces that each end on a record, so that between two writes
  // the file ends on a whole record. header goes first into an empty file.
  // A file that ends in part of a record (the board's, left so) takes
  // nothing: kFailed. file is open for appending ("a+b").
  AppendResult append(File& file, const void* bytes, size_t size, const void* header);

  // Opens the file for watching and waits for a read lease: no program has
  // it open for writing. kBusy when one still has after the wait; the caller
  // may go on all the same. Where the file cannot be watched, read_size() is
  // the size of `held`, the caller's open.
  LeaseResult watch(File& held);
  // Whether no program has opened the file for writing since the watch (or
  // since before_rename took the lease again); true where it cannot be
  // watched.
  bool undisturbed();
  // The bytes a replacement takes: the size when watched, down to the last
  // whole record while another program writes it or where it cannot be
  // watched.
  int64_t read_size() const { return read_size_; }
  // Just before the rename: waits for the read lease again if it was
  // broken. False when the board still writes the file after the wait.
  bool before_rename();
  // Just after the rename: waits until nobody writes the old file, then
  // gives the whole records written to it past read_size(). *still_written
  // says that the wait ended with the board still writing it; *read_error
  // is the errno of a read of it that failed, 0 when none did. Either way,
  // records may follow what it gives.
  std::vector<uint8_t> tail(bool* still_written, int* read_error);

 private:
  FileSystem* fs_;
  std::string path_;
  SharedLayout layout_;
  int wait_ticks_;
  BoardListener* listener_;
  bool said_unsupported_ = false;
  std::unique_ptr<File> old_;  // the file as it was, open for watching
  bool watching_ = false;      // a lease was had on old_
  int64_t read_size_ = 0;
};

// "Can't watch <path> for the board's writes (<why>)": the warning where
// leases cannot be had, alike from every program.
std::string cannot_watch_text(const std::string& path, int error);

// Says on standard error, as "<program>: ..." lines, that a wait begins or
// that the file cannot be watched: for runs without a screen of their own.
class StderrBoardListener : public BoardListener {
 public:
  explicit StderrBoardListener(std::string program) : program_(std::move(program)) {}
  void waiting(const std::string& path) override;
  void cannot_watch(const std::string& path, int error) override;

 private:
  std::string program_;
};

// A log the board appends to too (the disk log): a block of text lines goes
// in whole at the log's real end, written as DOS text (CR LF), or not at
// all, on a line of its own: after a line left unfinished, and where NULs
// end the log or the pending file (blocks a power cut left unwritten where
// the size grew; no text holds them), after the text, the NULs dropped. Blocks that earlier runs could not append wait in the pending file
// beside the log ("QAT.LOG" keeps them in "QAT.PND") and go in first, in
// the same append, once: the log's size before it is put on the disk first
// in the pending file's mark ("QAT.PNM"), and a run killed before it
// removed the pending file leaves that mark, by which the next run finds
// the blocks in the log past that size and does not append them again.
// `log` is open for appending ("a+b"), held against QAT's other writers, and
// the pending file is held from its read to its removal, so that no other
// run's block goes into it meanwhile.
//   kAppended:  the block (and the pending ones) are in the log and put on
//               the disk, the pending file is gone;
//   kBusy:      the board held the log past the wait: the log is as it was,
//               and the caller keeps its block with keep_log_block;
//   kUnwatched: no lease can be had on the log (QAT runs as a user who does
//               not own it, or on a disk without leases): a board that keeps
//               it open would write its buffered lines over the block, so
//               the log is as it was, and the caller keeps its block;
//   kFailed:    the log did not take it (a full disk), or could not put it
//               on the disk (a failed sync: the block is taken back out,
//               unless the board wrote after it meanwhile); the log is as
//               it was, log.write_error() says why, the caller keeps its
//               block, and the pending file stays for the next run.
BoardShare::AppendResult append_log_block(FileSystem& fs, BoardShare& log_share, File& log,
                                          std::string_view block);
// Adds a block to the pending file beside the log, for the next run that
// gets the log, and puts it on the disk (a new pending file with its
// folder). The block may differ from the one the log refused: a run that
// ends otherwise for it says so in its kept block. False, with errno set,
// when the pending file did not take it whole and on the disk; it is then
// cut back to what it was.
bool keep_log_block(FileSystem& fs, std::string_view log_path, std::string_view block);
std::string pending_blocks_path(std::string_view log_path);
std::string pending_mark_path(std::string_view log_path);
// The log's layout for BoardShare: lines of text, whole at every byte.
inline constexpr SharedLayout kLogLayout{0, 1};

}  // namespace qat

#endif  // QAT_PLATFORM_BOARD_SHARE_H_
