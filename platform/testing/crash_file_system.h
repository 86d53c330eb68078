// A file system for tests that records what a job does to the files below a
// host folder and, for every point where the power could fail, builds the
// states the disk could come back in. It wraps a real file system
// (FileSystemWrapper) whose drives lie in that folder, and passes every call
// through; after each call that can change the disk it takes a picture of
// the folder (every regular file's name, inode and bytes). No board is
// beside the job: its leases are answered by this object (granted, unless
// the test says that a board holds every file), so that the pictures do
// not break them. A test may make one sync fail, to cut the power after it.
//
//   CrashFileSystem crash(drives.fs(), drives.root());
//   run_the_job(crash);
//   for (const CrashState& state : crash.states()) {
//     crash.lay_out(state);          // the folder as the power cut left it
//     ...run the next start on drives.fs(), check old or new...
//   }
//
// The model, after SQLite's crash tests and the ALICE study of what file
// systems keep, as strict as ext4's ordered mode and stricter:
//   - A file's bytes are on the disk as of its last sync (File::sync, or
//     the sync of a replacement's commit); a file never synced holds none;
//     a sync that failed put nothing on the disk. After a crash each file
//     on its own holds those synced, or every write since (the page cache
//     written out), or every write up to a 4 KiB page boundary (written out
//     in order, in part), or its synced bytes with the size grown (the
//     new size on the disk, its new blocks never written: they read as
//     zeros); the file written last also those synced with only the last
//     write's bytes (a later write kept and an earlier one lost; the gap
//     reads as zeros), or every write with the last one torn (half of it).
//   - A folder's entries (files made, renamed, linked, deleted) are on the
//     disk as of its last sync: rename_file, link_file, delete_file,
//     make_directory and a replacement's commit sync the target's folder,
//     and a file's first sync the folder of a file its open made, as their
//     contracts say; nothing else does. The changes since reach the disk in their order,
//     each operation's change to a folder whole or not at all: after a crash
//     a folder holds its synced entries and any prefix of those changes.
//     The states take every folder synced or whole, and each folder at each
//     prefix with the others synced or whole. A folder made is an entry of
//     its parent like a file: until the parent is synced a cut may lose it,
//     and the files in it with it.
//   - A commit's steps, and a rename's, are crash points of their own: the
//     work file flushed, synced (while the replacement holds it), renamed,
//     its folder synced.
//   - Every state pairs one choice of entries with one choice of bytes:
//     every file synced, every file whole, or one file at one of its
//     choices with the others synced or whole.
// Times and modes are not modelled.
#ifndef QAT_PLATFORM_TESTING_CRASH_FILE_SYSTEM_H_
#define QAT_PLATFORM_TESTING_CRASH_FILE_SYSTEM_H_

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "platform/file_system_wrapper.h"

namespace qat {

// What the folder holds after a power cut: files by their path relative to
// the folder.
struct CrashState {
  std::string what;                          // the crash point and the choices, for a trace
  int point = 0;                             // the operations done before the cut
  bool after_last = false;                   // the cut came after the job's last operation
  std::map<std::string, std::string> files;  // of a folder the state holds
  std::set<std::string> folders;
};

class CrashFileSystem : public FileSystemWrapper {
 public:
  // Records from now on; the folder's files as they are now count as on
  // the disk.
  CrashFileSystem(FileSystem& base, std::string host_root);
  ~CrashFileSystem() override;

  // The number of crash points recorded so far (operations that changed
  // the disk or put something on it).
  int points() const;
  // The distinct states of every crash point.
  std::vector<CrashState> states() const;
  // The syncs of open files made so far.
  int syncs() const;
  // Makes the nth sync of an open file from now on (1: the next) fail with
  // EIO, putting nothing on the disk.
  void fail_sync(int nth);
  // What a lease on any file answers from now on: kHeld (the default),
  // kBusy (a board holds every file) or kUnsupported (EACCES).
  void answer_leases(LeaseResult answer);
  // Empties the folder and writes the state's files into it.
  void lay_out(const CrashState& state) const;

  std::unique_ptr<File> open(std::string_view path, const char* mode,
                             Share share = Share::deny_none) override;
  std::unique_ptr<File> open_host(const std::string& host_path, const char* mode,
                                  Share share) override;
  bool rename_file(std::string_view from, std::string_view to) override;
  bool link_file(std::string_view from, std::string_view to) override;
  bool delete_file(std::string_view path) override;
  bool make_directory(std::string_view path) override;
  bool remove_directory(std::string_view path) override;
  bool remove_host_tree(const std::string& host_path) override;
  std::unique_ptr<FileReplacement> replace_file(std::string_view target, std::string_view work_name,
                                                std::string_view model = {}) override;

  struct Recorder;  // the pictures and what is on the disk

 private:
  class CrashFile;
  class CrashReplacement;

  // After a rename, link or delete in the folder of host_target, which
  // syncs that folder when done.
  bool synced_folder_when(bool done, const std::string& host_target);

  std::unique_ptr<Recorder> recorder_;
};

}  // namespace qat

#endif  // QAT_PLATFORM_TESTING_CRASH_FILE_SYSTEM_H_
