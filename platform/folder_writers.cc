#include "platform/folder_writers.h"

#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/file_replacement.h"
#include "platform/file_system.h"

namespace qat {
namespace {

constexpr char kFolder[] = "C:\\NEW";
constexpr char kFile[] = "C:\\NEW\\FILE.DAT";
constexpr char kBytes[] = "made in a new folder\r\n";

// Makes the folder (one there already is taken, as a run takes the folder
// an earlier run made) and puts a file in it. Once the file is reported
// written, no power cut may take it, nor the folder that holds it: the
// folder's entry in its parent is on the disk. After any cut the next run
// makes the folder or finds it.
class FolderBench : public ScratchDrives, public WriterBench {
 public:
  ScratchDrives& drives() override { return *this; }

  SweptJob swept() override {
    return SweptJob{
        "folder made",
        {"c/NEW/FILE.DAT"},
        {"c"},
        [this] { std::filesystem::remove_all(host("c/NEW")); },
        [](FileSystem& on) {
          if (!folder_there(on)) {
            return SweptJob::Outcome{false, std::string(kFolder) + ": " + open_error_text(errno)};
          }
          const auto next = on.replace_file(kFile, "$NEW####.TMP");
          File* file = next->file();
          const bool written =
              file != nullptr && file->write(kBytes, sizeof kBytes - 1) == sizeof kBytes - 1;
          const bool done = commit_written(*next, written);
          return SweptJob::Outcome{done, done ? "" : kFile};
        },
        {"NEW"}};
  }
  std::optional<CrashedJob> crashed(const SweptJob& swept) override {
    CrashedJob job = *WriterBench::crashed(swept);
    job.next_start = [this] { return folder_there(fs()); };
    return job;
  }

 private:
  // Whether the folder was made or is there; errno says why not.
  static bool folder_there(FileSystem& on) {
    if (on.make_directory(kFolder)) return true;
    const int error = errno;
    const bool there = on.directory_exists(kFolder);
    errno = error;
    return there;
  }
};

}  // namespace

std::vector<Writer> folder_writers() {
  return {{"folder made, a file in it", [] { return std::make_unique<FolderBench>(); }}};
}

}  // namespace qat
