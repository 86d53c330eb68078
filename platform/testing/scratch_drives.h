// Scratch drives for tests and fuzz targets: a fresh temporary folder whose
// subfolders c/ and d/ are drives C: and D: of a file system of their own,
// which starts in C:\ and has the system clock or the one it is given. The
// folder goes with the object.
//
//   class AddTest : public ::testing::Test, public ScratchDrives {
//     AddTest() : ScratchDrives(&clock_) {}   // pauses and dates on a fake clock
//     FakeClock clock_;
//   };
//   write_host("c/QAT/QAT.CFG", bytes);                // host paths below the folder
//   std::unique_ptr<File> cfg = fs().open("C:\\QAT\\QAT.CFG", "rb");
#ifndef QAT_PLATFORM_TESTING_SCRATCH_DRIVES_H_
#define QAT_PLATFORM_TESTING_SCRATCH_DRIVES_H_

#include <string>
#include <string_view>

#include "platform/posix_file_system.h"

namespace qat {

class ScratchDrives {
 public:
  // The caller keeps the clock; nullptr is the system clock.
  explicit ScratchDrives(Clock* clock = nullptr);
  ~ScratchDrives();
  ScratchDrives(const ScratchDrives&) = delete;
  ScratchDrives& operator=(const ScratchDrives&) = delete;

  // The file system of the two drives.
  PosixFileSystem& fs() { return fs_; }
  // Its drive map as QAT_DRIVES gives it to a program: "C=<folder>/c;D=<folder>/d".
  std::string drive_map_text() const;

  // The temporary folder, and host paths below it ("c/files/a.txt").
  const std::string& root() const { return root_; }
  std::string host(std::string_view relative) const;

  void write_host(std::string_view relative, std::string_view bytes) const;
  // The bytes of a file; "" when there is none.
  std::string read_host(std::string_view relative) const;
  void make_host_dir(std::string_view relative) const;
  // Has the system drop a file's bytes from memory, written out first, so
  // that its next read comes from the disk; false where that cannot be done
  // (a file system kept in memory).
  bool drop_from_memory(std::string_view relative) const;

 private:
  std::string root_;
  PosixFileSystem fs_;
};

}  // namespace qat

#endif  // QAT_PLATFORM_TESTING_SCRATCH_DRIVES_H_
