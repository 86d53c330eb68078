#include "manager/procdata/process_data.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "manager/procdata/process_data_test_fixture.h"
#include "platform/dos_path.h"
#include "platform/testing/crash_file_system.h"
#include "platform/testing/faulty_file_system.h"
#include "platform/testing/wait.h"

namespace qat {
namespace {

// Whether an open of the file waits on a lease this process holds: the
// system lists the lease as breaking.
bool lease_breaking(const std::string& host_path) {
  struct stat st {};
  if (stat(host_path.c_str(), &st) != 0) return false;
  const std::string pid = " " + std::to_string(getpid()) + " ";
  const std::string inode = ":" + std::to_string(st.st_ino) + " ";
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    if (line.find("LEASE  BREAKING") != std::string::npos && line.find(pid) != std::string::npos &&
        line.find(inode) != std::string::npos) {
      return true;
    }
  }
  return false;
}

TEST_F(ProcessDataTest, InitializeNumbersEveryDirectoryAndReplacesTheOldFile) {
  write_host("c/UP1/file.zip", "z");
  write_host("c/UP1/README", "r");
  write_host("c/UP1/.hidden", "h");
  make_host_dir("c/UP1/SUB");
  // C:\UP2\ holds no file, but it takes number 2.
  write_host("c/UP3/A.B.C", "x");
  // Names no record can hold are left out, each named in a warning.
  write_host("c/UP3/LONGFILENAME.TXT", "too long for a record");
  write_host("c/UP3/Long File Name.txt", "made on the host");
  write_host("c/UP3/X.JPEG", "extension too long");
  write_config({"C:\\UP1\\", "C:\\UP2\\", "C:\\UP3"});
  write_host(kProcessData, record("OLD.ZIP", "ZIP", 9, 7));
  EXPECT_TRUE(initialize_process_data(context(), "C:\\QAT\\QAT.CFG").ok());
  // In the order of the directory search: host names byte by byte.
  EXPECT_EQ(process_data(),
            record("README", "", 1) + record("FILE.ZIP", "ZIP", 1) + record("A.B.C", "B.C", 3));
  const std::string left_out[] = {"C:\\UP3\\LONGFILENAME.TXT", "C:\\UP3\\Long File Name.txt",
                                  "C:\\UP3\\X.JPEG"};
  std::string warnings, logged;
  for (const std::string& file : left_out) {
    const std::string text = "Left out, not a DOS 8.3 name '" + file + "'";
    warnings += "QATSM WARNING: " + text + "\n";
    logged += "   *** WARNING : " + text + " ***\n";
    EXPECT_EQ(progress().find(file), std::string::npos) << "shown as processed: " << file;
  }
  EXPECT_EQ(problems(), warnings);
  EXPECT_EQ(log(), logged + "   Process data file initialization successful\n");
  EXPECT_NE(progress().find(" Initializing Process Data File \n"), std::string::npos);
  EXPECT_NE(progress().find("Processing:  C:\\UP1\\READMEProcessing:  C:\\UP1\\FILE.ZIP"),
            std::string::npos)
      << progress();
  EXPECT_FALSE(work_files_left());
}

// Names that differ only by case are one DOS name: the board opens one of
// them (the exact match, else the first in byte order), which gets the
// record in its place; the others are named as names it cannot reach.
TEST_F(ProcessDataTest, NamesThatDifferOnlyByCaseGetOneRecord) {
  const struct {
    std::vector<std::string> names;  // in byte order, as the search meets them
    std::string opened;
    std::string record;
  } cases[] = {
      {{"GAME.ZIP", "Game.Zip", "game.zip"}, "GAME.ZIP", record("GAME.ZIP", "ZIP", 1)},
      {{"Game.Zip", "game.zip"}, "Game.Zip", record("GAME.ZIP", "ZIP", 1)},
      {{"README", "ReadMe", "readme"}, "README", record("README", "", 1)},
  };
  write_config({"C:\\UP1\\"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.opened);
    std::filesystem::remove_all(host("c/UP1"));
    make_host_dir("c/UP1");
    for (const std::string& name : c.names) write_host("c/UP1/" + name, name);
    write_host("c/UP1/A.ARJ", "a");
    const size_t problems_before = problems().size();
    const size_t log_before = log().size();
    EXPECT_TRUE(initialize_process_data(context(), "C:\\QAT\\QAT.CFG").ok());
    EXPECT_EQ(process_data(), record("A.ARJ", "ARJ", 1) + c.record);
    std::string warnings, logged;
    for (const std::string& name : c.names) {
      if (name == c.opened) continue;
      const std::string text = "Left out, the board opens C:\\UP1\\" + to_upper(name) + " as '" +
                               c.opened + "', not '" + host("c/UP1/" + name) + "'";
      warnings += "QATSM WARNING: " + text + "\n";
      logged += "   *** WARNING : " + text + " ***\n";
    }
    EXPECT_EQ(problems().substr(problems_before), warnings);
    EXPECT_EQ(log().substr(log_before),
              logged + "   Process data file initialization successful\n");
  }
}

TEST_F(ProcessDataTest, AFailedInitializationLeavesTheOldFile) {
  write_host("c/UP1/ONE.ZIP", "1");
  write_host("c/UP1/TWO.ZIP", "2");
  write_config({"C:\\UP1\\"});
  const std::string old = five_records();
  for (int fault = 0; fault < 5; ++fault) {
    SCOPED_TRACE(fault);
    write_host(kProcessData, old);
    FaultyFileSystem faulty(fs());
    std::string expected = "QATSM ERROR: Can't write the process data file (init)\n";
    Status::Code code = Status::kCannotWrite;
    if (fault == 0 || fault == 1) {
      // The disk fills: the problem says so.
      faulty.fill_disk_after(fault == 0 ? 0 : 30);
      expected = "QATSM ERROR: Can't write the new C:\\QAT\\QAT.PDT (No space left on device)\n" +
                 expected;
    }
    if (fault == 2) {
      faulty.fail_renames(EIO);
      expected = "QATSM ERROR: Can't put the new C:\\QAT\\QAT.PDT in place (Input/output error)\n" +
                 expected;
    }
    if (fault == 3) {
      faulty.fail_opens("C:\\QAT\\QAT.CFG", EIO);
      code = Status::kCannotOpen;
      expected =
          "QATSM ERROR: Can't open 'C:\\QAT\\QAT.CFG' (Input/output error)\n"
          "QATSM ERROR: Can't open the configuration file (read)\n";
    }
    if (fault == 4) {  // a read of the configuration file fails
      faulty.fail_reads_after(10);
      code = Status::kCannotOpen;
      expected = "QATSM ERROR: Can't open the configuration file (read)\n";
    }
    const size_t before = problems().size();
    EXPECT_EQ(initialize_process_data(context(faulty), "C:\\QAT\\QAT.CFG").code(), code);
    EXPECT_EQ(problems().substr(before), expected);
    EXPECT_EQ(process_data(), old);
    EXPECT_FALSE(work_files_left());
  }
  EXPECT_EQ(log().find("successful"), std::string::npos);
}

TEST_F(ProcessDataTest, ADirectoryThatCannotBeReadKeepsItsRecords) {
  const struct {
    const char* source;
    const char* why;
  } cases[] = {
      {"C:\\GONE\\", "No such file or directory"},  // an unmounted files area
      {"C:\\UP3\\FILE.ZIP\\", "Not a directory"},
      {"Q:\\FILES\\", "it lies on no drive of QAT_DRIVES"},
  };
  write_host("c/UP1/NEW.ZIP", "n");
  write_host("c/UP3/FILE.ZIP", "f");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    write_config({"C:\\UP1\\", c.source, "C:\\UP3\\"});
    write_host(kProcessData, five_records());
    const size_t problems_before = problems().size();
    const size_t log_before = log().size();
    const Status result = initialize_process_data(context(), "C:\\QAT\\QAT.CFG");
    EXPECT_EQ(result.code(), Status::kCannotOpen);
    EXPECT_EQ(result.what(), c.source);
    // The directories that can be read are built afresh; the other one keeps
    // its records, flags and all, in its place.
    EXPECT_EQ(process_data(), record("NEW.ZIP", "ZIP", 1) + record("C.ARJ", "ARJ", 2, 4) +
                                  record("README", "", 2) + record("FILE.ZIP", "ZIP", 3));
    const std::string text =
        std::string("Can't read upload dir ") + c.source + " (" + c.why + "): records kept";
    EXPECT_EQ(problems().substr(problems_before), "QATSM ERROR: " + text + "\n");
    EXPECT_EQ(log().substr(log_before), "   *** ERROR : " + text + " ***\n");
    EXPECT_FALSE(work_files_left());
  }
  // With no old file there is nothing to keep: the others are built all the same.
  std::filesystem::remove(host(kProcessData));
  EXPECT_EQ(initialize_process_data(context(), "C:\\QAT\\QAT.CFG").code(), Status::kCannotOpen);
  EXPECT_EQ(process_data(), record("NEW.ZIP", "ZIP", 1) + record("FILE.ZIP", "ZIP", 3));
}

TEST_F(ProcessDataTest, EditListsWhatItCan) {
  const struct {
    const char* name;
    std::string bytes;  // none: no file
    EditListing listing;
    size_t lines;
    const char* problem;
  } cases[] = {
      {"two records", record("FILE.ZIP", "ZIP", 12, 5) + record("README", "", 1),
       EditListing::kListed, 2, ""},
      {"a part record left out", record("X", "", 1) + "abc", EditListing::kListed, 1, ""},
      {"empty", "", EditListing::kEmpty, 0,
       "QATSM WARNING: The process data file holds no record\n"},
      {"2201 records", std::string(44020, 'x'), EditListing::kTooLarge, 0,
       "QATSM WARNING: The process data file holds more than 2200 records\n"},
      {"2200 records", std::string(44000, 'x'), EditListing::kListed, 2200, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_host(kProcessData, c.bytes);
    const size_t before = problems().size();
    std::vector<ProcessDataRecord> records;
    const EditListingResult listed = load_process_data_for_edit(context(), &records);
    EXPECT_TRUE(listed.status.ok());
    EXPECT_EQ(listed.outcome, c.listing);
    EXPECT_EQ(records.size(), c.lines);
    EXPECT_EQ(problems().substr(before), c.problem);
  }
  std::filesystem::remove(host(kProcessData));
  std::vector<ProcessDataRecord> records;
  EXPECT_EQ(load_process_data_for_edit(context(), &records).status.code(), Status::kCannotOpen);
  EXPECT_NE(problems().find("QATSM ERROR: Can't open the process data file (edit)\n"),
            std::string::npos);
}

TEST_F(ProcessDataTest, ListLines) {
  ProcessDataRecord r;
  const std::string flagged = record("FILE.ZIP", "ZIP", 12, 5);
  std::memcpy(&r, flagged.data(), sizeof r);
  EXPECT_EQ(process_data_line(r), " FILE.ZIP      12 ZIP Y n Y ");
  const std::string plain = record("README", "", 250, 2);
  std::memcpy(&r, plain.data(), sizeof r);
  EXPECT_EQ(process_data_line(r), " README       250     n Y n ");
  // A name that fills its field with no terminator stops at the field's end.
  std::memset(&r, 'N', sizeof r);
  EXPECT_EQ(process_data_line(r).substr(0, 14), " NNNNNNNNNNNNN");
}

TEST_F(ProcessDataTest, RemovingTaggedRecordsReadsTheCurrentFile) {
  write_host(kProcessData, five_records());
  // A work file of the old fixed name left by an earlier run is never read.
  write_host("c/QAT/$PDATEDT.WRK", record("STALE.ZIP", "ZIP", 1));
  std::vector<ProcessDataRecord> listed;
  ASSERT_TRUE(load_process_data_for_edit(context(), &listed).ok());
  // The processor appended a record after the list was read: it stays.
  write_host(kProcessData, five_records() + record("NEW.ZIP", "ZIP", 4));
  EXPECT_TRUE(remove_process_data_records(context(), {1, 3}).ok());
  EXPECT_EQ(process_data(), record("A.ZIP", "ZIP", 1, 1) + record("C.ARJ", "ARJ", 2, 4) +
                                record("E.LZH", "LZH", 3, 5) + record("NEW.ZIP", "ZIP", 4));
  EXPECT_EQ(log(),
            "   Edited process data file\n"
            "      ' B.ZIP          1 ZIP n Y n ' deleted\n"
            "      ' README         2     n n n ' deleted\n");
  EXPECT_NE(progress().find(" Writing New Process Data File \nProcessing:  COMPLETE!\n"),
            std::string::npos);
  EXPECT_EQ(read_host("c/QAT/$PDATEDT.WRK"), record("STALE.ZIP", "ZIP", 1));
  EXPECT_FALSE(work_files_left());
}

TEST_F(ProcessDataTest, AFailedRemovalLeavesTheFile) {
  for (int fault = 0; fault < 3; ++fault) {
    SCOPED_TRACE(fault);
    write_host(kProcessData, five_records());
    FaultyFileSystem faulty(fs());
    std::string expected = "QATSM ERROR: Can't write the process data file (edit rebuild)\n";
    Status::Code code = Status::kCannotWrite;
    if (fault == 0) {
      faulty.fill_disk_after(20);
      expected = "QATSM ERROR: Can't write the new C:\\QAT\\QAT.PDT (No space left on device)\n" +
                 expected;
    }
    if (fault == 1) {
      faulty.fail_renames(EIO);
      expected = "QATSM ERROR: Can't put the new C:\\QAT\\QAT.PDT in place (Input/output error)\n" +
                 expected;
    }
    if (fault == 2) {
      faulty.fail_opens("C:\\QAT\\QAT.PDT", EACCES);
      code = Status::kCannotOpen;
      expected =
          "QATSM ERROR: Can't open 'C:\\QAT\\QAT.PDT' (Permission denied)\n"
          "QATSM ERROR: Can't open the process data file (edit rebuild)\n";
    }
    const size_t before = problems().size();
    EXPECT_EQ(remove_process_data_records(context(faulty), {0}).code(), code);
    EXPECT_EQ(problems().substr(before), expected);
    EXPECT_EQ(process_data(), five_records());
    EXPECT_FALSE(work_files_left());
  }
  EXPECT_EQ(log().find("deleted"), std::string::npos);
}

// The board sets flags in the file and appends to it, keeping it open,
// without host locks (the file system scripts it through the leases): what
// it wrote around the rename is read again and kept, the tagged records
// deleted by name and directory; a board that keeps the file open past the
// wait leaves the file as it is, its writes in it, and the save refused.
TEST_F(ProcessDataTest, ASaveKeepsWhatTheBoardWroteOrLeavesTheFile) {
  const std::string flagged_c = record("C.ARJ", "ARJ", 2, 7);
  struct Case {
    const char* name;
    FaultyFileSystem::BoardScript script;
    bool saved;
    bool then_new_file = false;  // its next open reaches the new file, and appends
  } cases[] = {
      {"writes while the new file is made, then closes",
       {.open_at_call = 2, .busy_after_open = 5},
       true},
      {"writes and keeps the file open", {.open_at_call = 2, .busy_after_open = 5000}, false},
      {"holds the file from the start", {.busy_ticks = 5000}, false},
      // Its open reaches the old file just before the rename: what it
      // writes there is carried into the new file, its records where the
      // new file ended, or the old file goes back in place.
      {"writes to the old file after the rename, then closes",
       {.open_at_call = 3, .busy_after_open = 5},
       true},
      {"writes to the old file after the rename, then to the new one",
       {.open_at_call = 3, .busy_after_open = 5},
       true,
       true},
      {"writes to the old file after the rename and keeps it open",
       {.open_at_call = 3, .busy_after_open = 5000},
       false},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_host(kProcessData, five_records());
    auto board = fs().open("C:\\QAT\\QAT.PDT", "r+b", Share::watch_only);
    ASSERT_NE(board, nullptr);
    std::thread next_open;
    std::atomic<bool> opened = false;
    uintmax_t found_at_open = 0;
    const bool writes = c.script.open_at_call != 0;
    // The script says how long the board holds the file; its bytes are in
    // once it has written them.
    c.script.on_open = [&] {
      board->seek(2 * 20, SEEK_SET);
      board->write(flagged_c.data(), flagged_c.size());
      board->seek(0, SEEK_END);
      board->write(record("NEW.ZIP", "ZIP", 4).data(), 20);
      board.reset();
      if (c.then_new_file) {
        // Its next open, of the new file, waits until what it wrote to the
        // old one is in: the record it appends by place follows NEW.ZIP.
        next_open = std::thread([&] {
          std::fstream file(host(kProcessData),
                            std::ios::binary | std::ios::in | std::ios::out | std::ios::ate);
          found_at_open = std::filesystem::file_size(host(kProcessData));
          opened = true;
          file << record("LATE.ZIP", "ZIP", 4);
        });
        // The run goes on once the open got through, or waits on its lease.
        EXPECT_TRUE(wait_until([&] { return opened || lease_breaking(host(kProcessData)); }));
      }
    };
    FaultyFileSystem faulty(fs());
    faulty.script_board("C:\\QAT\\QAT.PDT", c.script);
    const size_t before = problems().size();
    const Status result = remove_process_data_records(context(faulty), {1, 3});
    if (next_open.joinable()) next_open.join();
    board.reset();
    const std::string boards = record("A.ZIP", "ZIP", 1, 1) + record("B.ZIP", "ZIP", 1, 2) +
                               flagged_c + record("README", "", 2) + record("E.LZH", "LZH", 3, 5) +
                               record("NEW.ZIP", "ZIP", 4);
    EXPECT_FALSE(work_files_left());
    if (c.saved) {
      EXPECT_TRUE(result.ok()) << problems();
      if (c.then_new_file) {
        EXPECT_EQ(found_at_open, 4u * 20) << "bytes at the board's open";
      }
      EXPECT_EQ(process_data(), record("A.ZIP", "ZIP", 1, 1) + flagged_c +
                                    record("E.LZH", "LZH", 3, 5) + record("NEW.ZIP", "ZIP", 4) +
                                    (c.then_new_file ? record("LATE.ZIP", "ZIP", 4) : ""));
      continue;
    }
    EXPECT_EQ(result.code(), Status::kCannotOpen);
    EXPECT_EQ(process_data(), writes ? boards : five_records());
    EXPECT_NE(problems().substr(before).find(
                  "QATSM ERROR: 'C:\\QAT\\QAT.PDT' is being written by another program\n"),
              std::string::npos)
        << problems();
  }
}

// A run killed after its rename, before it removed the old file's second
// name (any power cut that leaves the name), left the old file there; the
// board, whose open reached it, sets flags in it and appends an upload.
// The next run carries both into the file and removes the old name, and
// carrying twice adds nothing.
TEST_F(ProcessDataTest, WhatTheBoardWroteToTheOldFileOfAKilledRunIsCarried) {
  write_host("c/UP1/ONE.ZIP", "1");
  write_host("c/UP2/TWO.ARJ", "2");
  write_config({"C:\\UP1\\", "C:\\UP2\\"});
  // ONE.ZIP is in the new file of both jobs.
  const std::string old_file = five_records() + record("ONE.ZIP", "ZIP", 1, 1);
  const std::string upload = record("NEW.ZIP", "ZIP", 2, 1);
  const auto with_boards = [&](std::string bytes) {
    for (size_t at = 0; at + 20 <= bytes.size(); at += 20) {
      if (bytes.compare(at, 8, std::string("ONE.ZIP\0", 8)) == 0) bytes[at + 19] |= 6;
    }
    return bytes + upload;
  };
  for (const ProcessDataJob& job : kReplacingJobs) {
    SCOPED_TRACE(job.what);
    write_host(kProcessData, old_file);
    CrashFileSystem crash(fs(), root());
    ASSERT_TRUE(job.run(context(crash)).ok());
    int carried = 0;
    for (const CrashState& state : crash.states()) {
      if (state.files.count(kOldName) == 0) continue;
      SCOPED_TRACE(state.what);
      crash.lay_out(state);
      const std::string left = process_data();
      std::string old = read_host(kOldName);
      ASSERT_EQ(old, old_file);
      old[5 * 20 + 19] = 7;
      write_host(kOldName, old + upload);
      const std::string read_flags = read_host(kReadFlags);
      for (int run = 1; run <= 2; ++run) {
        std::vector<ProcessDataRecord> listed;
        ASSERT_TRUE(load_process_data_for_edit(context(), &listed).ok()) << problems();
        EXPECT_EQ(process_data(), with_boards(left));
        EXPECT_FALSE(there(kOldName));
        EXPECT_FALSE(there(kReadFlags));
        if (run == 2) break;
        // Killed before it removed them.
        write_host(kOldName, old + upload);
        write_host(kReadFlags, read_flags);
      }
      ++carried;
    }
    EXPECT_GT(carried, 0);
  }
}

// A carry that cannot be done stops the run before it writes, saying so;
// the old file stays for the next run, which carries it.
TEST_F(ProcessDataTest, ACarryThatFailsStopsTheRun) {
  write_config({"C:\\UP1\\"});
  const std::string read_flags("\1\2\4\0\5", 5);
  const std::string boards = record("A.ZIP", "ZIP", 1, 3) + record("B.ZIP", "ZIP", 1, 2) +
                             record("C.ARJ", "ARJ", 2, 4) + record("README", "", 2) +
                             record("E.LZH", "LZH", 3, 5) + record("NEW.ZIP", "ZIP", 1);
  struct Case {
    const char* name;
    std::function<void(FaultyFileSystem&)> fault;
  } cases[] = {
      {"the board still writes the old file",
       [](FaultyFileSystem& faulty) {
         faulty.script_board("C:\\QAT\\$PDTOLD.TMP", {.busy_ticks = 5000});
       }},
      {"the flags read are gone",
       [&](FaultyFileSystem&) { std::filesystem::remove(host(kReadFlags)); }},
      {"the disk is full", [](FaultyFileSystem& faulty) { faulty.fill_disk_after(0); }},
  };
  // Whether each succeeded.
  const std::function<bool(const EngineContext&)> runs[] = {
      [](const EngineContext& op) {
        std::vector<ProcessDataRecord> listed;
        return load_process_data_for_edit(op, &listed).ok();
      },
      [](const EngineContext& op) { return remove_process_data_records(op, {}).ok(); },
      [](const EngineContext& op) { return initialize_process_data(op, "C:\\QAT\\QAT.CFG").ok(); },
  };
  for (const Case& c : cases) {
    for (const auto& run : runs) {
      SCOPED_TRACE(c.name);
      write_host(kProcessData, five_records());
      write_host(kOldName, boards);
      write_host(kReadFlags, read_flags);
      FaultyFileSystem faulty(fs());
      c.fault(faulty);
      const size_t before = problems().size();
      EXPECT_FALSE(run(context(faulty)));
      EXPECT_NE(problems().substr(before).find(
                    "QATSM ERROR: Can't carry what was written to the old process data file "
                    "C:\\QAT\\$PDTOLD.TMP into 'C:\\QAT\\QAT.PDT'\n"),
                std::string::npos)
          << problems().substr(before);
      EXPECT_EQ(process_data(), five_records());
      EXPECT_EQ(read_host(kOldName), boards);
      std::filesystem::remove(host(kOldName));
      std::filesystem::remove(host(kReadFlags));
    }
  }
  write_host(kOldName, boards);
  write_host(kReadFlags, read_flags);
  EXPECT_TRUE(runs[1](context())) << problems();
  EXPECT_EQ(process_data(), boards);
  EXPECT_NE(log().find("   1 records and the flags of 1 written to the old process data file "
                       "(C:\\QAT\\$PDTOLD.TMP) carried into it\n"),
            std::string::npos)
      << log();
}

}  // namespace
}  // namespace qat
