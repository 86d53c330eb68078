// A file system for tests that fails on demand: it wraps another file system
// (FileSystemWrapper) and passes everything through to it, except the faults
// it was told of.
//
//   FaultyFileSystem faulty(drives.fs());
//   faulty.fill_disk_after(1000);               // the 1001st byte written finds the disk full
//   faulty.fail_reads_after(1000);              // the 1001st byte read is an I/O error
//   faulty.fail_opens("C:\\QAT\\DATA.DB", kSharingViolation, 2);   // held twice by another
//   faulty.fail_renames(EIO);                   // also the rename that ends a replacement
//   run_the_operation(faulty);
//
// The sweep of a job: its 1st, 2nd, ... file operation fails in turn, until
// a run meets no fault.
//
//   faulty.sweep([&] {
//     set_up_the_old_files();
//     const Status result = run_the_operation(faulty);
//     if (faulty.operation_failed()) ...the old files or the new ones, and result says so...
//     else ...the new files, and result ok...
//   });
//
// Faults hit what goes through this object and the files it opened; the
// wrapped file system stays as it was.
#ifndef QAT_PLATFORM_TESTING_FAULTY_FILE_SYSTEM_H_
#define QAT_PLATFORM_TESTING_FAULTY_FILE_SYSTEM_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file_system.h"
#include "platform/file_system_wrapper.h"

namespace qat {

class FaultyFileSystem : public FileSystemWrapper {
 public:
  // For how many opens an open fault lasts.
  static constexpr int kEveryOpen = -1;

  explicit FaultyFileSystem(FileSystem& base);

  // The disk fills once this many more bytes have been written through files
  // opened here (all of them together): the write that reaches the limit is
  // short and sets errno to ENOSPC, and so is every write after it.
  void fill_disk_after(int64_t bytes);
  // Reads fail once this many more bytes have been read through files opened
  // here (all of them together): the read that asks past the limit fails
  // with EIO (ReadResult) after the bytes still allowed, also one that would
  // have found the end, and so does every read after it.
  void fail_reads_after(int64_t bytes);
  // Opens of a path (compared as full DOS paths) fail with errno set to
  // error: kSharingViolation as when another program holds the file, a permanent error
  // such as EROFS or EIO. The next `times` opens fail, or every one.
  void fail_opens(std::string_view path, int error, int times = kEveryOpen);
  // Every rename fails with errno set to error, also the one that puts a
  // replacement (replace_file) in place; the work file of a replacement is
  // written through the disk's room.
  void fail_renames(int error);
  // How long a fault lasts: the one operation, or that one and every
  // operation after it (a disk that went bad or read-only).
  enum class FaultLasts { kOnce, kForGood };
  // Syncs fail with errno set to error: of the files opened here (File::sync,
  // also a replacement's work file in its commit, named by its target), and
  // of the folders that a rename, link, delete, new folder or replacement
  // puts on the disk (the wrapped system's sync, after which the change is
  // done but reported failed, as a failed folder sync leaves it). The next
  // sync only, or every one from then on; `path`, when given, limits the
  // fault to the syncs of that file or folder (a full DOS path). Whether one
  // failed: sync_failed().
  void fail_syncs(int error, FaultLasts lasts, std::string_view path = {});
  bool sync_failed() const;
  // Leases on files opened here are refused with errno set to error, as
  // for a program that does not own the file (EACCES) or a file system
  // without leases (EINVAL).
  void refuse_leases(int error);
  // Every file opened here reports one inode number, as when the file
  // system gives a freed number to the next file it makes: only the rest of
  // a file's identity (FileId) tells a new file from the one it replaced.
  void reuse_inode_numbers();
  // The board as the leases on a file show it (platform/board_share.h), for
  // tests that run no second program. Opens of the path (a full DOS path)
  // from then on answer their lease calls from this script, not the host;
  // a later script for the path takes its place.
  struct BoardScript {
    // Leases are refused as busy (the board has the file open for writing)
    // until the clock has advanced this many ticks.
    int busy_ticks = 0;
    // The nth lease call on the file (taking a lease or asking whether it
    // still stands; 0: none) finds the board opening it: a lease held
    // breaks, on_open runs (the board writes), and leases are busy for
    // busy_after_open more ticks.
    int open_at_call = 0;
    int busy_after_open = 0;
    std::function<void()> on_open;
  };
  void script_board(std::string_view path, BoardScript script);

  // Counts the file operations from now on (opens, reads, writes, flushes,
  // syncs, truncations, closes, renames, links, deletes, folders made and
  // removed, dates set, through this object and the files it opened; of a
  // replacement: the making of its work file, the release of that file, the
  // removal of its target, and its commit's sync, close and rename) and
  // fails the nth one with errno set to error, once or for good: a read
  // says so in its ReadResult; a file whose write, flush or sync failed
  // keeps the error as its write_error(), as a stream does.
  void fail_operation(int64_t nth, int error = EIO, FaultLasts lasts = FaultLasts::kOnce);
  // Whether the operation that fail_operation named has come, and failed;
  // and whether it was a delete (of a file or a folder), which leaves what
  // it was to remove for the next run.
  bool operation_failed() const;
  bool delete_failed() const;
  // Runs job with its 1st, 2nd, ... operation here failing (once or for
  // good), until a run meets no fault (job asks operation_failed() which it
  // was), at most `limit` runs; the faults are cleared after each. The
  // number of operations of the clean run, or -1 when none ran clean.
  int64_t sweep(const std::function<void()>& job, FaultLasts lasts = FaultLasts::kOnce,
                int64_t limit = 2000);
  // Runs job clean, then once for each distinct point where one of its
  // reads began: that read fails after its first byte (fail_reads_after),
  // part of the way, and every read after it fails; the faults are cleared
  // after each run. The number of faulty runs.
  int64_t sweep_reads(const std::function<void()>& job);
  // Whether a read met the fault of fail_reads_after.
  bool read_failed() const;
  // Takes every fault back; the disk has room again and reads again.
  void clear_faults();

  std::unique_ptr<File> open(std::string_view path, const char* mode,
                             Share share = Share::deny_none) override;
  bool rename_file(std::string_view from, std::string_view to) override;
  bool link_file(std::string_view from, std::string_view to) override;
  bool delete_file(std::string_view path) override;
  bool make_directory(std::string_view path) override;
  bool remove_directory(std::string_view path) override;
  bool set_file_date_time(std::string_view path, uint16_t date, uint16_t time) override;
  std::unique_ptr<FileReplacement> replace_file(std::string_view target, std::string_view work_name,
                                                std::string_view model = {}) override;
  std::unique_ptr<File> open_host(const std::string& host_path, const char* mode,
                                  Share share) override;

 private:
  struct Disk;       // the room left, shared with the files opened here
  class FaultyFile;  // a file opened here
  class FaultyReplacement;
  struct OpenFault {
    std::string path;  // full DOS path
    int error;
    int times;  // opens still to fail; kEveryOpen for all
  };

  struct Board;  // a scripted board and what it did so far

  std::shared_ptr<Disk> disk_;
  std::vector<OpenFault> open_faults_;
  std::vector<std::pair<std::string, std::shared_ptr<Board>>> boards_;  // by full DOS path
  int rename_error_ = 0;

  // False, with errno set, when the sync of the folder of a path just
  // changed fails.
  bool folder_synced(std::string_view path);
};

}  // namespace qat

#endif  // QAT_PLATFORM_TESTING_FAULTY_FILE_SYSTEM_H_
