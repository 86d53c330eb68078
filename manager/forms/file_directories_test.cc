/*
 * Tests the file directories editor by queuing keys and screen checks on a driver, calling the
 * editor, and reading the configuration file back as raw bytes from a host directory that stands
 * for drive C. SetUp writes a ConfigRecord that differs from the one in memory, followed by three
 * upload directory records. The helpers split the file back into records and check that its
 * leading ConfigRecord is still the one from disk. A whole conversation must be queued before
 * run() calls the editor, which then consumes it. Tests that loop over cases call SetUp again so
 * that each case starts from the same three-directory file.
 */
#include "manager/forms/file_directories.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "manager/forms/table_editors_test_fixture.h"
#include "platform/dos_path.h"
#include "platform/testing/faulty_file_system.h"

namespace qat {
namespace {

using ui::Key;

// A text field as the form leaves it: the rest of the field zero.
void set(char (&field)[31], const char* text) {
  // strncpy fills the rest of the 31-byte field with zeros when the text is shorter, so records
  // built here can be compared with memcmp against what the editor writes.
  std::strncpy(field, text, sizeof field);
}

// Builds a used directory record with nonzero limits and one marked reserved byte. Tests can then
// tell which fields the editor changed and which it carried through. A conference of -1 stands for
// no conference assigned, as the conference cases below store it.
UploadDirRecord directory(const char* source, const char* list) {
  UploadDirRecord r{};
  set(r.source_dir, source);
  set(r.source_list, list);
  r.total_dup_limit = 55;
  r.exe_dup_limit = 80;
  r.age_limit = 36;
  r.conference = -1;
  r.reserved[11] = 0x5A;  // written back unchanged
  return r;
}

// Adds the editor's files to the table editor fixture. disk_config_ is the ConfigRecord placed at
// the head of each file that is written, so helpers can compare the file's head against it.
class FileDirectoriesTest : public TableEditorsTest {
 protected:
  void SetUp() override {
    TableEditorsTest::SetUp();
    // The checks test changes back to this directory after each case, so it must be a directory
    // that exists on the host drive.
    session_.start_dir = "C:\\";
    make_host_dir("c/QAT");
    for (const char* name : {"UP1", "UP2", "UP3", "UP4", "OUT", "BAD"}) {
      make_host_dir(std::string("c/") + name);
      write_host(std::string("c/") + name + ".LST", "");
    }
    // The ConfigRecord on disk and the one in memory differ at byte 7 of reserved_4441 (0xA5
    // against 0x11). A rewrite that took the ConfigRecord from memory would therefore fail the
    // prefix check in directories().
    disk_config_.magic[0] = 'C';
    disk_config_.reserved_4441[7] = 0xA5;
    session_.config.reserved_4441[7] = 0x11;  // pending edits in memory
    write_directories({directory("C:\\UP1\\", "C:\\UP1.LST"), directory("C:\\UP2\\", "C:\\UP2.LST"),
                       directory("C:\\UP3\\", "C:\\UP3.LST")});
  }

  // Lays out the file as the editor reads it: the ConfigRecord, then each record raw and in order.
  // Three records give sizeof ConfigRecord plus three times sizeof UploadDirRecord bytes.
  void write_directories(const std::vector<UploadDirRecord>& dirs) {
    std::string bytes(reinterpret_cast<const char*>(&disk_config_), sizeof disk_config_);
    for (const UploadDirRecord& r : dirs) {
      bytes.append(reinterpret_cast<const char*>(&r), sizeof r);
    }
    write_host("c/QAT/QAT.CFG", bytes);
  }

  std::string file() { return read_host("c/QAT/QAT.CFG"); }

  // The directory records of the file; its ConfigRecord must be the one
  // that was on disk.
  std::vector<UploadDirRecord> directories() {
    const std::string bytes = file();
    // Fails the test if any byte of the leading ConfigRecord differs from disk_config_, which
    // catches a rewrite that took the in-memory record.
    EXPECT_EQ(bytes.compare(
                  0, sizeof disk_config_,
                  std::string(reinterpret_cast<const char*>(&disk_config_), sizeof disk_config_)),
              0);
    // A remainder would mean a record cut short. With three records, (size − kConfigRecordSize) /
    // kUploadDirRecordSize gives 3 and the remainder is 0.
    EXPECT_EQ((bytes.size() - kConfigRecordSize) % kUploadDirRecordSize, 0u);
    std::vector<UploadDirRecord> dirs((bytes.size() - kConfigRecordSize) / kUploadDirRecordSize);
    std::memcpy(dirs.data(), bytes.data() + kConfigRecordSize, dirs.size() * sizeof dirs[0]);
    return dirs;
  }

  std::vector<std::string> sources() {
    std::vector<std::string> names;
    // The char array converts up to its first zero, so an empty slot yields "".
    for (const UploadDirRecord& r : directories()) names.push_back(r.source_dir);
    return names;
  }

  void tabs(int count) {
    // Each Tab moves one field down the form. From the first field, six Tabs reach the total
    // duplication limit and nine reach the Yes/No conference field.
    for (int i = 0; i < count; ++i) driver_.push(Key::kTab);
  }

  void run() {
    // The editor reads keys from the driver until it returns, so everything queued before this
    // call is the whole input of the run.
    file_directories_editor(session_);
    EXPECT_EQ(driver_.pending(), 0u);
    // Both the pick list and the directory form have their top border on screen row 8, so an empty
    // row 8 means neither window is left open.
    EXPECT_EQ(ui_.screen().row_text(8), "");  // every window closed
  }

  // A new file written beside QAT.CFG and never renamed would show up here as a second entry in
  // the directory.
  bool no_temporary_files() {
    for (const auto& entry : std::filesystem::directory_iterator(host("c/QAT"))) {
      if (entry.path().filename() != "QAT.CFG") return false;
    }
    return true;
  }

  ConfigRecord disk_config_{};
};

// Checks the pick list window (rows 8 to 19, columns 19 to 60), its highlighted first row, and the
// Unused slots after the two records. It then checks the directory form opened on slot 2,
// including its prompts, field placement, shown values and footers.
TEST_F(FileDirectoriesTest, PickListAndFormPlacement) {
  UploadDirRecord second = directory("C:\\UP2\\", "C:\\UP2.LST");
  set(second.dest_list, "C:\\OUT.LST");
  second.conference = 12;
  write_directories({directory("C:\\UP1\\", "C:\\UP1.LST"), second});
  driver_.push_action([this] {
    const ui::Screen& screen = driver_.screen();
    EXPECT_EQ(screen.at(8, 19).ch, 0xDA);
    EXPECT_EQ(screen.at(19, 60).ch, 0xD9);
    EXPECT_EQ(screen.text(9, 20, 40), "    1 - C:\\UP1\\                         ");
    EXPECT_EQ(screen.attr(9, 20), 0x1F);
    EXPECT_EQ(screen.text(10, 20, 40), "    2 - C:\\UP2\\                         ");
    EXPECT_EQ(screen.attr(10, 20), 0x70);
    EXPECT_EQ(screen.text(11, 20, 40), "    3 - Unused                          ");
    // Each of the following help topic checks matches 0x0201 plus the form field's index. That is
    // how the Shift-Tab check below gets 0x020B.
    EXPECT_EQ(ui_.help_topic(), 0x0200);
  });
  driver_.push(Key::kEnd);
  driver_.push_action([this] {
    EXPECT_EQ(driver_.screen().text(18, 20, 40), "  250 - Unused                          ");
  });
  driver_.push(Key::kHome);
  choose(1);
  driver_.push_action([this] {
    const ui::Screen& screen = driver_.screen();
    EXPECT_EQ(screen.at(8, 4).ch, 0xDA);
    EXPECT_EQ(screen.at(18, 73).ch, 0xD9);
    EXPECT_EQ(screen.text(8, 32, 13), " Directory 2 ");
    const struct {
      int row, col;
      const char* text;
    } prompts[] = {{9, 6, "Source subdirectory"},
                   {10, 6, "Source description list file"},
                   {11, 6, "Destination subdirectory"},
                   {12, 6, "Destination description list file"},
                   {13, 6, "Failure subdirectory"},
                   {14, 6, "Failure description list file"},
                   {15, 6, "Duplication limits:  Total  (%)"},
                   {15, 48, "Executable  (%)"},
                   {16, 6, "Age limit  (months)"},
                   {17, 6, "Assign conference number  (Yes/No)"},
                   {17, 48, "Conference number"}};
    for (const auto& p : prompts) {
      EXPECT_EQ(screen.text(p.row, p.col, std::strlen(p.text)), p.text);
      EXPECT_EQ(screen.attr(p.row, p.col), 0x0B) << p.text;
    }
    EXPECT_EQ(screen.text(9, 42, 30), "C:\\UP2\\                       ");
    // The source field spans columns 42 to 71, 30 cells. Column 71 is its last cell and column 72
    // lies past it, so the two columns show different attributes.
    EXPECT_EQ(screen.attr(9, 71), 0x71);
    EXPECT_EQ(screen.attr(9, 72), 0x0B);
    EXPECT_EQ(screen.text(12, 42, 10), "C:\\OUT.LST");
    EXPECT_EQ(screen.attr(12, 42), 0x70);
    EXPECT_EQ(screen.text(15, 42, 3), "55 ");
    EXPECT_EQ(screen.text(15, 67, 3), "80 ");
    EXPECT_EQ(screen.attr(15, 69), 0x70);
    EXPECT_EQ(screen.text(16, 42, 2), "36");
    EXPECT_EQ(screen.text(17, 42, 1), "Y");
    EXPECT_EQ(screen.text(17, 67, 5), "12   ");
    EXPECT_EQ(screen.attr(17, 71), 0x70);
    EXPECT_EQ(screen.text(18, 42, 30), " F1-Help  F10-Keep  ESC-Abort ");
    EXPECT_EQ(ui_.help_topic(), 0x0201);
  });
  // Three Tabs reach the destination list field. The footer there offers F2/F3 editing, and the
  // session's edit target becomes that field's text.
  tabs(3);
  driver_.push_action([this] {
    EXPECT_EQ(driver_.screen().text(18, 30, 42), " F1-Help  F2/F3-Edit  F10-Keep  ESC-Abort ");
    EXPECT_EQ(session_.edit_target, "C:\\OUT.LST");
    EXPECT_EQ(ui_.help_topic(), 0x0204);
  });
  // Four Shift-Tabs from field 3 step back to 2, 1 and 0, then wrap around to the last field, 10.
  // The help topic is then 0x0201 + 10 = 0x020B.
  driver_.push(Key::kShiftTab);
  driver_.push(Key::kShiftTab);
  driver_.push(Key::kShiftTab);
  driver_.push(Key::kShiftTab);
  driver_.push_action([this] { EXPECT_EQ(ui_.help_topic(), 0x020B); });
  driver_.push(Key::kEsc);
  run();
}

// choose(5) opens the sixth slot, which is past the three records. An unused slot shows empty
// paths, a limit of 0, N, and a blank conference number.
TEST_F(FileDirectoriesTest, UnusedSlotShowsNoConference) {
  choose(5);
  driver_.push_action([this] {
    const ui::Screen& screen = driver_.screen();
    EXPECT_EQ(screen.text(8, 32, 13), " Directory 6 ");
    EXPECT_EQ(screen.text(9, 42, 30), std::string(30, ' '));
    EXPECT_EQ(screen.text(15, 42, 3), "0  ");
    EXPECT_EQ(screen.text(17, 42, 1), "N");
    EXPECT_EQ(screen.text(17, 67, 5), "     ");
  });
  driver_.push(Key::kEsc);
  run();
}

// Esc on the pick list leaves at once. Esc on the form abandons even a field already cleared with
// Ctrl-Y. Neither run writes the file, marks the config changed or reports anything.
TEST_F(FileDirectoriesTest, EscChangesNothing) {
  const std::string before = file();
  driver_.push(Key::kEsc);  // the pick list
  run();
  choose(0);
  driver_.push(Key::kCtrlY);
  driver_.push(Key::kEsc);
  run();
  EXPECT_EQ(file(), before);
  EXPECT_FALSE(session_.config_changed);
  EXPECT_EQ(reports(), std::vector<std::string>{});
}

// Typing into each number field replaces the value shown. Slot 2 keeps its marked reserved byte,
// the in-memory ConfigRecord stays byte for byte the same, and config_changed is still set.
TEST_F(FileDirectoriesTest, KeptDirectoryIsWrittenWithTheConfigurationOnDisk) {
  const ConfigRecord in_memory = session_.config;
  choose(1);
  tabs(6);
  driver_.push(ui::chars("40"));
  driver_.push(Key::kTab);
  driver_.push(ui::chars("100"));
  driver_.push(Key::kTab);
  driver_.push(ui::chars("24"));
  driver_.push(Key::kTab);
  driver_.push(ui::chars("y"));
  driver_.push(Key::kTab);
  driver_.push(ui::chars("12"));
  driver_.push(Key::kF10);
  run();
  const std::vector<UploadDirRecord> dirs = directories();
  ASSERT_EQ(dirs.size(), 3u);
  EXPECT_EQ(dirs[1].total_dup_limit, 40);
  EXPECT_EQ(dirs[1].exe_dup_limit, 100);
  EXPECT_EQ(dirs[1].age_limit, 24);
  EXPECT_EQ(dirs[1].conference, 12);
  EXPECT_EQ(dirs[1].reserved[11], 0x5A);
  EXPECT_EQ(std::memcmp(&in_memory, &session_.config, sizeof in_memory), 0);
  EXPECT_TRUE(session_.config_changed);
  EXPECT_EQ(driver_.beeps(), 0);  // no order warning
  EXPECT_TRUE(no_temporary_files());
  EXPECT_EQ(reports(), std::vector<std::string>{});

  // N stores -1 whatever the number holds; Y keeps the number in 16 bits,
  // so 65535 is -1 as well, no conference.
  const struct {
    const char* assign;
    const char* number;
    int16_t stored;
  } cases[] = {{"n", "12", -1}, {"y", "65535", -1}, {"y", "32768", -32768}, {"y", "0", 0}};
  // tabs(9) reaches the Yes/No field. Ctrl-Y clears the conference number before the new one is
  // typed. 32768 kept in 16 bits becomes 32768 − 65536 = −32768.
  for (const auto& c : cases) {
    choose(1);
    tabs(9);
    driver_.push(ui::chars(c.assign));
    driver_.push(Key::kTab);
    driver_.push(Key::kCtrlY);
    driver_.push(ui::chars(c.number));
    driver_.push(Key::kF10);
    run();
    EXPECT_EQ(directories()[1].conference, c.stored) << c.assign << " " << c.number;
  }
}

// A configuration kept elsewhere behind a link, owned by the board's user:
// the rewrite reaches the file the link leads to and keeps its owner, group
// and mode, so that the board (and its user's next save) can still use it.
TEST_F(FileDirectoriesTest, TheRewriteKeepsTheLinkOwnerAndMode) {
  // The configuration is moved to real/ and replaced by a symbolic link. The checks below then
  // confirm that the link survives and the target is the file that was rewritten.
  const std::string real = root() + "/real/QAT.CFG";
  std::filesystem::create_directories(root() + "/real");
  std::filesystem::rename(host("c/QAT/QAT.CFG"), real);
  std::filesystem::create_symlink(real, host("c/QAT/QAT.CFG"));
  const bool root_user = geteuid() == 0;
  // Only root may give a file to another owner, so the owner and group are checked only when the
  // test runs as root.
  if (root_user) {
    ASSERT_EQ(chown(real.c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(chmod(real.c_str(), 0640), 0);
  choose(1);
  tabs(6);
  driver_.push(ui::chars("40"));
  driver_.push(Key::kF10);
  run();
  EXPECT_EQ(reports(), std::vector<std::string>{});
  EXPECT_TRUE(std::filesystem::is_symlink(host("c/QAT/QAT.CFG")));
  EXPECT_EQ(directories()[1].total_dup_limit, 40);
  struct stat st;
  ASSERT_EQ(stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (root_user) {
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
  }
  // real/ holds only QAT.CFG afterwards, so no file written for the rewrite remains beside the
  // link's target.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root() + "/real"), {}), 1);
}

// A run killed at any moment of its rewrite leaves the old file or the new
// one, whole: never a shorter or a missing configuration.
TEST_F(FileDirectoriesTest, KilledRewriteLeavesAWholeFile) {
  // Each round forks a child that keeps rewriting the file and kills it at a random moment. The
  // parent then checks that the file has its old size and that slot 2 holds 55, 40 or 41. The
  // fixed seed gives the same delays on every run.
  const std::string before = file();
  std::mt19937 random(7);
  int killed = 0;
  int rewritten = 0;
  for (int round = 0; round < 20; ++round) {
    int first_done[2];
    ASSERT_EQ(pipe(first_done), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child inherits the fixture and its queued state. It never returns, and only SIGKILL ends
    // it, or _exit if the pipe write fails.
    if (child == 0) {
      // Keeps directory 2 again and again with its limit 40 or 41, and says
      // when the first rewrite is complete.
      for (int i = 0;; ++i) {
        choose(1);
        tabs(6);
        driver_.push(ui::chars(i % 2 == 0 ? "40" : "41"));
        driver_.push(Key::kF10);
        file_directories_editor(session_);
        // The byte is sent only after the first rewrite has finished. The parent's kill therefore
        // always falls after at least one complete rewrite.
        if (i == 0 && write(first_done[1], "x", 1) != 1) _exit(1);
      }
    }
    // The kill comes while a later rewrite is at work, however slow the
    // machine is to start the child.
    close(first_done[1]);
    char done = 0;
    ASSERT_EQ(read(first_done[0], &done, 1), 1);
    close(first_done[0]);
    // The delay is 0 to 19,999 microseconds, so the kill lands at varying points of the later
    // rewrites.
    usleep(static_cast<useconds_t>(random() % 20000));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFSIGNALED(status)) ++killed;
    const std::string after = file();
    ASSERT_EQ(after.size(), before.size());
    const std::vector<UploadDirRecord> dirs = directories();
    const int limit = dirs[1].total_dup_limit;
    // A limit other than 55 shows that this round's file came from a completed rewrite. The final
    // check needs at least one such round.
    if (limit != 55) ++rewritten;
    EXPECT_TRUE(limit == directory("C:\\UP2\\", "C:\\UP2.LST").total_dup_limit || limit == 40 ||
                limit == 41)
        << limit;
  }
  EXPECT_GT(killed, 0);
  EXPECT_GT(rewritten, 0);  // the kills met the editor at work
}

// Each case names a slot and either types a new source and list into it or changes only the total
// limit. It then lists the sources written and the number of order warnings, which are counted by
// beeps.
TEST_F(FileDirectoriesTest, CompactionAndTheOrderWarning) {
  const struct {
    int row;
    const char* typed;  // into "Source subdirectory"; nullptr: the total limit
    std::vector<std::string> written;
    int order_warnings;
  } cases[] = {
      {1, "", {"C:\\UP1\\", "C:\\UP3\\"}, 1},
      {99, "C:\\UP4\\", {"C:\\UP1\\", "C:\\UP2\\", "C:\\UP3\\", "C:\\UP4\\"}, 0},
      {2, "c:\\up4", {"C:\\UP1\\", "C:\\UP2\\", "C:\\UP4\\"}, 1},
      {0, nullptr, {"C:\\UP1\\", "C:\\UP2\\", "C:\\UP3\\"}, 0},
  };
  for (const auto& c : cases) {
    SetUp();
    choose(c.row);
    if (c.typed) {
      driver_.push(Key::kCtrlY);
      driver_.push(ui::chars(c.typed));
      driver_.push(Key::kTab);
      driver_.push(ui::chars("C:\\UP4.LST"));
    } else {
      tabs(6);
      driver_.push(ui::chars("70"));
    }
    driver_.push(Key::kF10);
    const int beeps = driver_.beeps();
    if (c.order_warnings) {
      driver_.push_action([this] {
        // The warning box spans rows 9 to 16. Message numbers appear in the fixture as the number
        // followed by "text".
        const ui::Screen& screen = driver_.screen();
        EXPECT_EQ(screen.at(9, 8).ch, 0xC9);
        EXPECT_EQ(screen.at(16, 71).ch, 0xBC);
        EXPECT_EQ(screen.text(9, 35, 9), " WARNING ");
        EXPECT_EQ(screen.text(10, 9, 9), "E12C text");
        EXPECT_EQ(screen.text(11, 9, 9), "E12D text");
      });
      driver_.push(Key::kEnter);
    }
    run();
    EXPECT_EQ(sources(), c.written) << c.row;
    EXPECT_EQ(driver_.beeps() - beeps, c.order_warnings) << c.row;
    EXPECT_EQ(reports(), std::vector<std::string>{}) << c.row;
  }
}

// Each case stores one changed record in slot 1 and keeps it unchanged with F10, then compares the
// reports in order. The letter before each report separates the kinds: missing source paths give
// E, missing destination and failure paths give W.
TEST_F(FileDirectoriesTest, ChecksAfterStoring) {
  const struct {
    const char* name;
    void (*change)(UploadDirRecord&);
    std::vector<std::string> expected;
  } cases[] = {
      {"all found",
       [](UploadDirRecord& r) {
         set(r.dest_dir, "C:\\OUT\\");
         set(r.dest_list, "C:\\OUT.LST");
         set(r.fail_dir, "C:\\BAD\\");
         set(r.fail_list, "C:\\BAD.LST");
         r.total_dup_limit = 100;
         r.exe_dup_limit = 100;
       },
       {}},
      {"source missing",
       [](UploadDirRecord& r) { set(r.source_dir, "C:\\NONE\\"); },
       {"E E120 C:\\NONE\\"}},
      // Named without its backslash: the directory itself is looked for, not C:\UP1\.
      {"source without backslash",
       [](UploadDirRecord& r) { set(r.source_dir, "C:\\UP1\\NONE"); },
       {"E E120 C:\\UP1\\NONE\\"}},
      {"source list missing",
       [](UploadDirRecord& r) { set(r.source_list, "C:\\X.LST"); },
       {"E E121 C:\\X.LST"}},
      {"source list empty", [](UploadDirRecord& r) { set(r.source_list, ""); }, {"E E121 "}},
      {"destination missing",
       [](UploadDirRecord& r) { set(r.dest_dir, "C:\\NO\\"); },
       {"W E122 C:\\NO\\"}},
      {"destination list missing",
       [](UploadDirRecord& r) { set(r.dest_list, "C:\\NO.LST"); },
       {"W E123 C:\\NO.LST"}},
      {"failure missing",
       [](UploadDirRecord& r) { set(r.fail_dir, "C:\\NO\\"); },
       {"W E124 C:\\NO\\"}},
      {"failure list missing",
       [](UploadDirRecord& r) { set(r.fail_list, "C:\\NO.LST"); },
       {"W E125 C:\\NO.LST"}},
      {"same destination", [](UploadDirRecord& r) { set(r.dest_dir, "C:\\UP1"); }, {"E E126"}},
      {"same destination list",
       [](UploadDirRecord& r) { set(r.dest_list, "C:\\UP1.LST"); },
       {"E E127"}},
      {"same failure", [](UploadDirRecord& r) { set(r.fail_dir, "C:\\UP1\\"); }, {"E E128"}},
      {"same failure list",
       [](UploadDirRecord& r) { set(r.fail_list, "C:\\UP1.LST"); },
       {"E E129"}},
      {"total limit", [](UploadDirRecord& r) { r.total_dup_limit = 150; }, {"E E12A"}},
      {"executable limit", [](UploadDirRecord& r) { r.exe_dup_limit = 101; }, {"E E12B"}},
      // Shown cut ("100", "-1") and left alone, the values stay as they were.
      {"too wide for their fields",
       [](UploadDirRecord& r) {
         r.total_dup_limit = 1000;
         r.age_limit = -12;
       },
       {"E E12A"}},
      {"all in order",
       [](UploadDirRecord& r) {
         set(r.source_dir, "C:\\NONE\\");
         set(r.source_list, "C:\\X.LST");
         set(r.dest_dir, "C:\\NONE\\");
         set(r.dest_list, "C:\\X.LST");
         set(r.fail_dir, "C:\\NONE\\");
         set(r.fail_list, "C:\\X.LST");
         r.total_dup_limit = 999;
         r.exe_dup_limit = 999;
       },
       {"E E120 C:\\NONE\\", "E E121 C:\\X.LST", "W E122 C:\\NONE\\", "W E123 C:\\X.LST",
        "W E124 C:\\NONE\\", "W E125 C:\\X.LST", "E E126", "E E127", "E E128", "E E129", "E E12A",
        "E E12B"}},
  };
  for (const auto& c : cases) {
    SetUp();
    UploadDirRecord r = directory("C:\\UP1\\", "C:\\UP1.LST");
    c.change(r);
    write_directories({r});
    choose(0);
    driver_.push(Key::kF10);
    run();
    EXPECT_EQ(reports(), c.expected) << c.name;
    // What failed a check is written all the same, with its backslashes.
    ASSERT_EQ(directories().size(), 1u) << c.name;
    // The expected record is the one written into the file, with a backslash added to each
    // directory field.
    UploadDirRecord stored = r;
    add_trailing_backslash(stored.source_dir);
    add_trailing_backslash(stored.dest_dir);
    add_trailing_backslash(stored.fail_dir);
    EXPECT_EQ(std::memcmp(&directories()[0], &stored, sizeof stored), 0) << c.name;
    EXPECT_EQ(change_directory(fs(), "C:\\UP1\\"), 0);
    EXPECT_EQ(change_directory(fs(), session_.start_dir), 0);
  }
}

// Each step leaves the file byte for byte as before, with a read failure or a write failure
// reported as the same message number.
TEST_F(FileDirectoriesTest, FileErrorsLeaveTheFileAsItWas) {
  const std::string before = file();
  // Held by the board: nothing is written.
  {
    // Another open handle on the file makes the editor's open for writing fail. The reports name
    // the file and the holder before the write failure.
    auto board = fs().open("C:\\QAT\\QAT.CFG", "rb", Share::deny_none);
    ASSERT_NE(board, nullptr);
    choose(0);
    tabs(6);
    driver_.push(ui::chars("1"));
    driver_.push(Key::kF10);
    run();
  }
  EXPECT_EQ(reports(),
            (std::vector<std::string>{"E Can't open 'C:\\QAT\\QAT.CFG' (held by another program)",
                                      "E EC01 write"}));
  EXPECT_EQ(file(), before);

  // A write that fails half-way (the file size limit stands in for a full disk).
  struct rlimit saved;
  getrlimit(RLIMIT_FSIZE, &saved);
  // The limit lets the new file grow only 100 bytes past its ConfigRecord, which is less than one
  // ConfigRecord plus three records. Ignoring SIGXFSZ makes the write fail with "File too large"
  // instead of ending the process.
  const struct rlimit small = {kConfigRecordSize + 100, saved.rlim_max};
  const auto saved_handler = std::signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &small);
  choose(0);
  tabs(6);
  driver_.push(ui::chars("1"));
  driver_.push(Key::kF10);
  run();
  // The old limit is restored before file() reads the result back.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, saved_handler);
  EXPECT_EQ(reports(),
            (std::vector<std::string>{"E Can't write the new C:\\QAT\\QAT.CFG (File too large)",
                                      "E EC01 write"}));
  EXPECT_EQ(file(), before);
  EXPECT_TRUE(no_temporary_files());

  // A read that fails part-way shows no list: a list cut short would be
  // written back without the directories it lost.
  {
    FaultyFileSystem faulty(fs());
    // Reads fail after one record and ten more bytes. No keys are queued, since the editor reports
    // the read failure and shows no pick list.
    faulty.fail_reads_after(kUploadDirRecordSize + 10);
    session_.fs = &faulty;
    run();
    session_.fs = &fs();
  }
  EXPECT_EQ(reports(), std::vector<std::string>{"E EC01 read"});
  EXPECT_EQ(file(), before);

  // No configuration file yet: nothing is shown.
  std::filesystem::remove(host("c/QAT/QAT.CFG"));
  run();
  EXPECT_EQ(reports(), std::vector<std::string>{"E EC01 read"});
  EXPECT_FALSE(std::filesystem::exists(host("c/QAT/QAT.CFG")));
}

// The file holds 254 directories. The pick list shows only slots 1 to 250, and keeping an edit
// asks before the last four are dropped.
TEST_F(FileDirectoriesTest, DirectoriesAfterThe250thAreDroppedOnlyWhenTheSysopAgrees) {
  std::vector<UploadDirRecord> dirs;
  for (int i = 1; i <= 254; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "C:\\D%d\\", i);
    dirs.push_back(directory(name, "C:\\UP1.LST"));
  }
  write_directories(dirs);
  const std::string before = file();
  driver_.push(Key::kEnd);
  driver_.push_action([this] {
    EXPECT_EQ(driver_.screen().text(18, 20, 40), "  250 - C:\\D250\\                        ");
  });
  driver_.push(Key::kHome);
  const auto edit_first = [this] {
    choose(0);
    tabs(6);
    driver_.push(ui::chars("1"));
    driver_.push(Key::kF10);
  };
  edit_first();
  // The warning lists directories 251 to 253 one per row and sums up the rest as "... to 254". Its
  // footer offers Enter to save or Esc to keep the file.
  driver_.push_action([this] {
    const ui::Screen& screen = driver_.screen();
    EXPECT_EQ(screen.at(8, 8).ch, 0xC9);
    EXPECT_EQ(screen.at(17, 71).ch, 0xBC);
    EXPECT_EQ(screen.text(8, 35, 9), " WARNING ");
    EXPECT_EQ(screen.text(9, 9, 9), "E12E text");
    EXPECT_EQ(screen.text(10, 9, 16), "  251 - C:\\D251\\");
    EXPECT_EQ(screen.text(12, 9, 16), "  253 - C:\\D253\\");
    EXPECT_EQ(screen.text(13, 9, 12), "  ... to 254");
    EXPECT_NE(screen.row_text(17).find("ENTER-Save  ESC-Keep the file"), std::string::npos);
  });
  // The stray key leaves the warning open. Esc then keeps the file as it was, and Enter closes the
  // report that follows.
  driver_.push(ui::chars("x"));  // neither Enter nor Esc
  driver_.push(Key::kEsc);
  driver_.push(Key::kEnter);  // the report that the edit was not saved
  run();
  EXPECT_EQ(file(), before);
  EXPECT_EQ(reports(), std::vector<std::string>{"W E12F 1"});  // and no check

  edit_first();
  driver_.push(Key::kEnter);
  run();
  EXPECT_EQ(reports().size(), 250u);  // E120: the D directories do not exist
  const std::vector<UploadDirRecord> written = directories();
  ASSERT_EQ(written.size(), 250u);
  EXPECT_EQ(written[0].total_dup_limit, 1);
  EXPECT_STREQ(written[249].source_dir, "C:\\D250\\");
}

}  // namespace
}  // namespace qat
