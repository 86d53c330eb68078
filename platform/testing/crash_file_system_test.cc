#include "platform/testing/crash_file_system.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "platform/file_replacement.h"
#include "platform/testing/crash_check.h"
#include "platform/testing/scratch_drives.h"

namespace qat {
namespace {

class CrashFileSystemTest : public ::testing::Test, public ScratchDrives {
 protected:
  // What DATA holds in the states of the last crash point, and in all.
  struct Found {
    std::set<std::string> at_end;
    std::set<std::string> anywhere;
  };
  Found data_after(const std::function<void(FileSystem&)>& job) {
    write_host("c/DATA", "old");
    CrashFileSystem crash(fs(), root());
    job(crash);
    Found found;
    for (const CrashState& state : crash.states()) {
      const auto data = state.files.find("c/DATA");
      const std::string bytes = data == state.files.end() ? "(none)" : data->second;
      found.anywhere.insert(bytes);
      if (state.after_last) found.at_end.insert(bytes);
    }
    return found;
  }
};

// A new file renamed over the old one: only a sync of its bytes before the
// rename keeps a power cut from leaving the name with no bytes behind it.
TEST_F(CrashFileSystemTest, ARenameOfAnUnsyncedFileCanLeaveItEmpty) {
  for (const bool synced : {false, true}) {
    SCOPED_TRACE(synced);
    const Found found = data_after([&](FileSystem& on) {
      std::unique_ptr<File> next = on.open("C:\\NEW", "wb");
      ASSERT_TRUE(next);
      ASSERT_EQ(next->write("newer", 5), 5u);
      ASSERT_TRUE(!synced || next->sync());
      ASSERT_TRUE(next->close());
      ASSERT_TRUE(on.rename_file("C:\\NEW", "C:\\DATA"));
    });
    EXPECT_EQ(found.at_end.count(""), synced ? 0u : 1u);
    EXPECT_EQ(found.at_end.count("newer"), 1u);
    EXPECT_EQ(found.anywhere.count("old"), 1u);
  }
}

// An append not synced may be lost whole, half or in part: the states hold
// the old bytes, the whole append, a torn one, and the size grown with the
// new bytes read as zeros.
TEST_F(CrashFileSystemTest, AnUnsyncedAppendMayBeLostOrTorn) {
  const Found found = data_after([](FileSystem& on) {
    std::unique_ptr<File> log = on.open("C:\\DATA", "ab");
    ASSERT_TRUE(log);
    ASSERT_EQ(log->write("1234", 4), 4u);
    ASSERT_TRUE(log->close());
  });
  EXPECT_EQ(found.at_end,
            (std::set<std::string>{"old", "old1234", "old12", std::string("old\0\0\0\0", 7)}));
}

// A commit syncs the work file it holds; one its writer released is on the
// disk only as far as the writer synced it, and the rename can leave the
// name with none of its bytes.
TEST_F(CrashFileSystemTest, ACommitSyncsOnlyTheWorkFileItHolds) {
  for (const bool released : {false, true}) {
    SCOPED_TRACE(released ? "released" : "held");
    const Found found = data_after([&](FileSystem& on) {
      std::unique_ptr<FileReplacement> next = on.replace_file("C:\\DATA", "$DATA.TMP");
      ASSERT_TRUE(next->file());
      ASSERT_EQ(next->file()->write("newer", 5), 5u);
      ASSERT_TRUE(!released || next->release_file());
      ASSERT_TRUE(next->commit());
    });
    EXPECT_EQ(found.at_end.count(""), released ? 1u : 0u);
    EXPECT_EQ(found.at_end.count("newer"), 1u);
  }
}

// A folder's entry changes reach the disk in order: a cut keeps any prefix
// of those not yet synced, never a later one without an earlier one, and a
// rename into the folder syncs them all.
TEST_F(CrashFileSystemTest, AFolderKeepsAPrefixOfItsUnsyncedEntries) {
  using Names = std::set<std::string>;
  const struct {
    const char* what;
    bool rename_after;
    std::set<Names> at_end;
  } cases[] = {
      {"made alone", false, {{}, {"A"}, {"A", "B"}, {"A", "B", "C"}}},
      {"then a rename", true, {{"A", "B", "D"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_host("c/DATA", "old");
    CrashFileSystem crash(fs(), root());
    for (const char* name : {"A", "B", "C"}) {
      // Never synced: a file's first sync would sync the folder too.
      std::unique_ptr<File> made = crash.open(std::string("C:\\") + name, "wb");
      ASSERT_TRUE(made);
      ASSERT_TRUE(made->close());
    }
    ASSERT_TRUE(!c.rename_after || crash.rename_file("C:\\C", "C:\\D"));
    std::set<Names> at_end;
    for (const CrashState& state : crash.states()) {
      if (!state.after_last) continue;
      Names names;
      for (const auto& file : state.files) {
        if (file.first != "c/DATA") names.insert(file.first.substr(2));
      }
      at_end.insert(names);
    }
    EXPECT_EQ(at_end, c.at_end);
    for (const char* name : {"A", "B", "C", "D"})
      std::filesystem::remove(host(std::string("c/") + name));
  }
}

// Each unsynced file takes its states on its own: written out to each 4 KiB
// page boundary, or grown with its new blocks read as zeros, while the
// other file is synced or whole; a failed sync puts nothing on the disk.
TEST_F(CrashFileSystemTest, EachUnsyncedFileTakesItsOwnStates) {
  const std::string big(9000, 'b');
  for (const bool sync_fails : {false, true}) {
    SCOPED_TRACE(sync_fails ? "the sync fails" : "no sync");
    write_host("c/DATA", "old");
    write_host("c/MORE", "");
    CrashFileSystem crash(fs(), root());
    if (sync_fails) crash.fail_sync(1);
    std::unique_ptr<File> data = crash.open("C:\\DATA", "ab");
    std::unique_ptr<File> more = crash.open("C:\\MORE", "ab");
    ASSERT_TRUE(data && more);
    ASSERT_EQ(data->write(big.data(), big.size()), big.size());
    ASSERT_TRUE(data->flush());
    ASSERT_EQ(more->write("more", 4), 4u);
    ASSERT_TRUE(more->flush());
    EXPECT_EQ(data->sync(), !sync_fails);
    using Pair = std::pair<std::string, std::string>;  // DATA, MORE
    std::set<Pair> at_end;
    for (const CrashState& state : crash.states()) {
      if (state.after_last) at_end.insert({state.files.at("c/DATA"), state.files.at("c/MORE")});
    }
    const std::string whole = "old" + big;
    const std::string grown = "old" + std::string(big.size(), '\0');
    for (const std::string& more_bytes : {std::string(), std::string("more")}) {
      EXPECT_EQ(at_end.count({whole.substr(0, 4096), more_bytes}), sync_fails ? 1u : 0u);
      EXPECT_EQ(at_end.count({whole.substr(0, 8192), more_bytes}), sync_fails ? 1u : 0u);
      EXPECT_EQ(at_end.count({grown, more_bytes}), sync_fails ? 1u : 0u);
      EXPECT_EQ(at_end.count({"old", more_bytes}), sync_fails ? 1u : 0u);
      EXPECT_EQ(at_end.count({whole, more_bytes}), 1u);
    }
    // Only the file written last is torn within a write.
    EXPECT_EQ(at_end.count({whole, "mo"}), 1u);
    EXPECT_EQ(at_end.count({whole.substr(0, 4503), "more"}), 0u);
  }
}

// A folder made is an entry of its parent: until the parent is synced (as
// make_directory does, not another program), a cut may lose it and the
// synced file in it.
TEST_F(CrashFileSystemTest, AFolderMadeMayBeLostWithItsFiles) {
  CrashFileSystem crash(fs(), root());
  make_host_dir("c/NEW");
  std::unique_ptr<File> made = crash.open("C:\\NEW\\FILE", "wb");
  ASSERT_TRUE(made);
  ASSERT_EQ(made->write("x", 1), 1u);
  ASSERT_TRUE(made->sync());
  ASSERT_TRUE(made->close());
  std::set<bool> folder_kept, file_without_folder;
  for (const CrashState& state : crash.states()) {
    if (!state.after_last) continue;
    folder_kept.insert(state.folders.contains("c/NEW"));
    file_without_folder.insert(state.files.contains("c/NEW/FILE") &&
                               !state.folders.contains("c/NEW"));
  }
  EXPECT_EQ(folder_kept, (std::set<bool>{false, true}));
  EXPECT_EQ(file_without_folder, (std::set<bool>{false}));

  ASSERT_TRUE(crash.make_directory("C:\\MADE"));
  for (const CrashState& state : crash.states()) {
    if (state.after_last) {
      EXPECT_TRUE(state.folders.contains("c/MADE")) << state.what;
    }
  }
}

// A replacement (FileSystem::replace_file) leaves the old bytes or the new
// ones at every crash point, and the new ones once committed.
TEST_F(CrashFileSystemTest, AReplacementLeavesTheOldFileOrTheNewOne) {
  CrashCheck(*this).run(
      {"replacement",
       {"c/DATA"},
       [&] { write_host("c/DATA", "old"); },
       [](FileSystem& on) {
         std::unique_ptr<FileReplacement> next = on.replace_file("C:\\DATA", "$DATA.TMP");
         return next->file() && next->file()->write("the new one", 11) == 11 && next->commit();
       },
       [] { return true; }});
}

}  // namespace
}  // namespace qat
