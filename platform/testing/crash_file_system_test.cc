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
    for (const CrashState& state : crash.states(1000)) {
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
// the old bytes, the whole append, and a torn one.
TEST_F(CrashFileSystemTest, AnUnsyncedAppendMayBeLostOrTorn) {
  const Found found = data_after([](FileSystem& on) {
    std::unique_ptr<File> log = on.open("C:\\DATA", "ab");
    ASSERT_TRUE(log);
    ASSERT_EQ(log->write("1234", 4), 4u);
    ASSERT_TRUE(log->close());
  });
  EXPECT_EQ(found.at_end, (std::set<std::string>{"old", "old1234", "old12"}));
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
      std::unique_ptr<File> made = crash.open(std::string("C:\\") + name, "wb");
      ASSERT_TRUE(made);
      ASSERT_TRUE(made->sync());
      ASSERT_TRUE(made->close());
    }
    ASSERT_TRUE(!c.rename_after || crash.rename_file("C:\\C", "C:\\D"));
    std::set<Names> at_end;
    for (const CrashState& state : crash.states(1000)) {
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
