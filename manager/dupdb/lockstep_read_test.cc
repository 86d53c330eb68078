#include "manager/dupdb/lockstep_read.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "formats/crc32.h"
#include "manager/dupdb/fingerprint_cache.h"
#include "platform/testing/faulty_file_system.h"
#include "platform/testing/scratch_drives.h"

namespace qat {
namespace {

constexpr size_t kBlock = 4;

class LockstepReadTest : public ::testing::Test, public ScratchDrives {
 protected:
  // Writes the files (c/0, c/1, ...) and reads them in lockstep, 4 bytes a
  // block; before each block `before_block` is called with its number.
  std::vector<LockstepFile> read(const std::vector<std::string>& bytes,
                                 LockstepOptions options = {},
                                 const std::function<bool(int)>& before_block = {}) {
    hosts_.clear();
    for (size_t i = 0; i < bytes.size(); ++i) {
      write_host("c/" + std::to_string(i), bytes[i]);
      hosts_.push_back(host("c/" + std::to_string(i)));
    }
    std::vector<LockstepFile> files;
    for (const std::string& host : hosts_) files.push_back({host.c_str()});
    options.block = kBlock;
    int block = 0;
    read_in_lockstep(faulty_, bytes.front().size(), files, options,
                     [&] { return !before_block || before_block(block++); });
    return files;
  }

  static uint32_t crc_of(const std::string& bytes) {
    return crc32_update(0, bytes.data(), bytes.size());
  }

  // Which files share a content: "0=1=3 2" (each file read whole in one
  // set, in order; "-" a file not read whole, "!" one that failed).
  static std::string sets(const std::vector<LockstepFile>& files) {
    std::string text;
    std::vector<bool> done(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
      if (done[i]) continue;
      if (!text.empty()) text += ' ';
      if (!files[i].crc) {
        text += std::to_string(i) + (files[i].failed ? "!" : "-");
        continue;
      }
      text += std::to_string(i);
      for (size_t j = i + 1; j < files.size(); ++j) {
        if (files[j].crc && files[j].content == files[i].content) {
          text += "=" + std::to_string(j);
          done[j] = true;
        }
      }
    }
    return text;
  }

  FaultyFileSystem faulty_{fs()};
  std::vector<std::string> hosts_;
};

// Sets part at different blocks, also in the last, partial one; a file alike
// no other is left where it parts unless every file's CRC is wanted; the
// SHA-256 reading, past the budget of open files, finds the same sets. A
// file read whole carries its key as the read found it.
TEST_F(LockstepReadTest, SetsPartWhereTheBytesDiffer) {
  const std::string a = "aaaabbbbccccd";
  const std::vector<std::string> bytes = {
      a, "aaaaxbbbccccd", a, "aaaabbbbccccx", "aaaabbbbccccx", "aaaabbbbcccxd"};
  struct Case {
    bool every_file;
    size_t open_files;
    const char* sets;
  };
  for (const Case& c : {Case{false, 64, "0=2 1- 3=4 5-"}, Case{true, 64, "0=2 1 3=4 5"},
                        Case{false, 2, "0=2 1 3=4 5"}, Case{false, 6, "0=2 1- 3=4 5-"}}) {
    SCOPED_TRACE(c.sets);
    const std::vector<LockstepFile> files =
        read(bytes, {.every_file = c.every_file, .open_files = c.open_files});
    EXPECT_EQ(sets(files), c.sets);
    for (size_t i = 0; i < files.size(); ++i) {
      if (files[i].crc) {
        EXPECT_EQ(*files[i].crc, crc_of(bytes[i])) << i;
        EXPECT_EQ(files[i].key, fs().look_host(hosts_[i])->key) << i;
      }
    }
  }
}

// A file that shrinks, fails to read, grows or has another size than the
// one given fails alone; the others are read on. In the SHA-256 reading too.
TEST_F(LockstepReadTest, AFileThatChangesOrFailsFailsAlone) {
  const std::string a = "aaaabbbbcccc";
  for (const size_t open_files : {64, 1}) {
    SCOPED_TRACE(open_files);
    // The second file is cut short once open, before the first block (a
    // small first read takes more than it asks): its second block is short.
    EXPECT_EQ(sets(read({a, a, a}, {.open_files = open_files},
                        [&](int block) {
                          if (block == 0) {
                            EXPECT_EQ(truncate(hosts_[1].c_str(), 6), 0);
                          }
                          return true;
                        })),
              "0=2 1!");
    // The second read from the second block on fails: the second file's
    // in lockstep; read one by one, the first file's third block.
    EXPECT_EQ(sets(read({a, a, a}, {.open_files = open_files},
                        [&](int block) {
                          if (block == 1) faulty_.fail_operation(2);
                          return true;
                        })),
              open_files == 1 ? "0! 1=2" : "0=2 1!");
    faulty_.clear_faults();
    // A file grows past the size after its last block.
    EXPECT_EQ(sets(read({a, a, a}, {.open_files = open_files},
                        [&](int block) {
                          if (block == 2) write_host("c/2", a + "x");
                          return true;
                        })),
              "0=1 2!");
    EXPECT_EQ(sets(read({a, a, a + "x"}, {.open_files = open_files})), "0=1 2!");
  }
}

// A stop before a block leaves every file unread, none failed.
TEST_F(LockstepReadTest, AStopLeavesTheFilesUnread) {
  for (const size_t open_files : {64, 1}) {
    EXPECT_EQ(sets(read({"aaaabbbb", "aaaabbbb"}, {.open_files = open_files},
                        [](int block) { return block < 1; })),
              "0- 1-");
  }
}

// The fingerprint cache is asked by the key the walk met a file with, so
// that a file it knows is neither looked at again nor read: gone since, it
// is still known, as the walk found it. Without that key a file is looked
// at by its path, and one gone since fails.
TEST_F(LockstepReadTest, TheCacheKnowsAFileByTheKeyTheWalkMetItWith) {
  const std::string a = "aaaabbbb";
  std::vector<ContentKey> walked;
  for (const int i : {0, 1}) {
    write_host("c/" + std::to_string(i), a);
    walked.push_back(fs().look_host(host("c/" + std::to_string(i)))->key);
  }
  FingerprintCache cache({}, 0, walked.back().changed_ns + 10 * kRacyWindowNs);
  for (const ContentKey& key : walked) {
    cache.note(key, {.known = CachedPrint::kCrc | CachedPrint::kDigest, .crc = crc_of(a)});
  }
  const std::vector<std::string> hosts = {host("c/0"), host("c/1")};
  for (const std::string& gone : hosts) ASSERT_EQ(unlink(gone.c_str()), 0);
  for (const bool met : {true, false}) {
    SCOPED_TRACE(met);
    std::vector<LockstepFile> files;
    for (size_t i = 0; i < hosts.size(); ++i) {
      files.push_back({hosts[i].c_str(), met ? &walked[i] : nullptr});
    }
    read_in_lockstep(faulty_, a.size(), files, {.cache = &cache}, [] { return true; });
    EXPECT_EQ(sets(files), met ? "0=1" : "0! 1!");
    EXPECT_EQ(files[1].key, met ? std::optional(walked[1]) : std::nullopt);
  }
}

}  // namespace
}  // namespace qat
