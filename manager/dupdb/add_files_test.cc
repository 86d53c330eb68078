#include "manager/dupdb/add_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "formats/dup_database.h"
#include "manager/dupdb/list_file.h"
#include "manager/dupdb/lookup.h"
#include "manager/dupdb/testing/rar_archives.h"
#include "manager/dupdb/work_space.h"
#include "manager/messages/message_numbers.h"
#include "manager/session/operation_windows.h"
#include "manager/session/session_test_fixture.h"
#include "platform/file_system_wrapper.h"
#include "platform/process.h"
#include "platform/termination.h"
#include "platform/testing/board_process.h"
#include "platform/testing/faulty_file_system.h"
#include "platform/testing/wait.h"
#include "ui/key.h"

namespace qat {
namespace {

using namespace std::string_literals;

// Archivers as a site sets them up: the three defaults of the help file,
// ARC and RAR through unar.
enum { kArj = 0, kLzh = 1, kZip = 2, kArc = 3, kRar = 4 };
struct ArchiverSetup {
  const char* ext;
  const char* unpack;
};
constexpr ArchiverSetup kArchivers[] = {
    {"ARJ", "ARJ x -y @ARC@"},      {"LZH", "UNAR -q -f -D @ARC@"}, {"ZIP", "UNZIP -o -qq @ARC@"},
    {"ARC", "UNAR -q -f -D @ARC@"}, {"RAR", "UNAR -q -f -D @ARC@"},
};

// Every file of the tests is dated 10 June 2001; records keep year and month.
constexpr time_t kFileTime = 992174400;  // 2001-06-10 12:00 UTC
constexpr uint16_t kJune2001 = (2001 - 1980) << 9 | 6 << 5;

struct Rec {
  uint32_t crc;
  int32_t size;
  uint16_t date;
  auto operator<=>(const Rec&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Rec& r) {
  return out << "{crc " << std::hex << r.crc << std::dec << " size " << r.size << " date " << r.date
             << "}";
}

uint32_t zlib_crc(const std::string& bytes) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

Rec rec_of(const std::string& contents) {
  return {zlib_crc(contents), static_cast<int32_t>(contents.size()), kJune2001};
}

std::vector<Rec> sorted(std::vector<Rec> records) {
  std::sort(records.begin(), records.end());
  return records;
}

// CRC-16 of ARC and LZH headers (reflected 0xA001, initial 0).
uint16_t crc16(const std::string& data) {
  uint16_t crc = 0;
  for (unsigned char b : data) {
    crc ^= b;
    for (int i = 0; i < 8; ++i)
      crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
  }
  return crc;
}

std::string le(uint32_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i) & 0xFF);
  return out;
}

// An LZH archive (level 0 headers, stored "-lh0-" members), as lhasa and unar read it.
std::string make_lzh(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string out;
  for (const auto& [name, data] : members) {
    std::string body = "-lh0-" + le(data.size(), 4) + le(data.size(), 4) + le(0, 2) +
                       le(kJune2001 | 10, 2) + '\x20' + '\0' + static_cast<char>(name.size()) +
                       name + le(crc16(data), 2);
    int sum = 0;
    for (unsigned char c : body) sum += c;
    out += static_cast<char>(body.size());
    out += static_cast<char>(sum & 0xFF);
    out += body + data;
  }
  return out + '\0';
}

// A ZIP archive of `count` stored one-byte members "M00000"...
std::string make_wide_zip(int count) {
  std::string local, central;
  for (int i = 0; i < count; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "M%05d", i);
    const std::string data(1, static_cast<char>(i));
    const uint32_t crc =
        static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), 1));
    const std::string common = le(0, 2) + le(0, 2) + le(0, 2) + le(kJune2001, 2) + le(crc, 4) +
                               le(1, 4) + le(1, 4) + le(6, 2) + le(0, 2);
    central += le(0x02014b50, 4) + le(20, 2) + le(10, 2) + common + le(0, 2) + le(0, 2) + le(0, 2) +
               le(0, 4) + le(local.size(), 4) + name;
    local += le(0x04034b50, 4) + le(10, 2) + common + name + data;
  }
  return local + central + le(0x06054b50, 4) + le(0, 2) + le(0, 2) + le(count, 2) + le(count, 2) +
         le(central.size(), 4) + le(local.size(), 4) + le(0, 2);
}

// An ARC archive of stored members (method 2), ended by 0x1A 0x00.
std::string make_arc(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string out;
  for (const auto& [name, data] : members) {
    std::string padded = name;
    padded.resize(13, '\0');
    out += std::string("\x1A\x02", 2) + padded + le(data.size(), 4) + le(kJune2001 | 10, 2) +
           le(0, 2) + le(crc16(data), 2) + le(data.size(), 4) + data;
  }
  return out + std::string("\x1A\x00", 2);
}

// The add's window, with an Esc typed once the walk has asked whether to
// stop a given number of times.
class EscAfter : public WindowProgress {
 public:
  EscAfter(Session& session, int asks, std::function<void()> type_esc)
      : WindowProgress(session, kAddWindow), asks_(asks), type_esc_(std::move(type_esc)) {}
  bool stop_requested() override {
    if (++asked_ == asks_) type_esc_();
    return WindowProgress::stop_requested();
  }

 private:
  int asks_;
  int asked_ = 0;
  std::function<void()> type_esc_;
};

// The add's window, keeping a transcript of everything the walk shows and
// asks in order, and answering the walk's stop_at-th question whether to
// stop with yes.
class RecordingProgress : public WindowProgress {
 public:
  RecordingProgress(Session& session, int stop_at)
      : WindowProgress(session, kAddWindow), stop_at_(stop_at) {}
  void write(std::string_view text) override {
    transcript += text;
    WindowProgress::write(text);
  }
  void clear() override {
    transcript += "<clear>";
    WindowProgress::clear();
  }
  void current_file(std::string_view name) override {
    transcript += "<file " + std::string(name) + ">";
    WindowProgress::current_file(name);
  }
  void open_processing() override {
    transcript += "<processing>";
    WindowProgress::open_processing();
  }
  void close_processing() override {
    transcript += "</processing>";
    WindowProgress::close_processing();
  }
  bool stop_requested() override {
    transcript += "?";
    return ++asked_ == stop_at_ || WindowProgress::stop_requested();
  }

  std::string transcript;

 private:
  int stop_at_;
  int asked_ = 0;
};

class AddTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    Session& s = session_;
    s.interactive_mode = false;
    s.pause_length_ticks = 0;
    ConfigRecord& c = s.config;
    c.disk_buffer_size = 8192;
    c.swap_mode = 240;  // no swapping
    std::strcpy(c.dup_database, "C:\\QAT\\DATABASE.DB");
    std::strcpy(c.archive_work_dir, "D:\\WORK\\");
    make_host_dir("d/WORK");
    c.archiver_count = std::size(kArchivers);
    for (int i = 0; i < c.archiver_count; ++i) {
      std::strcpy(c.archiver_ext[i], kArchivers[i].ext);
      std::strcpy(c.archiver_unpack[i], kArchivers[i].unpack);
      c.archiver_known[i] = 1;
      split_command(c.archiver_unpack[i], commands_.slots[i]);
    }
    open_session_log();
    make_host_dir("c/files");
    saved_path_ = get_env("PATH").value_or("");
  }
  void TearDown() override {
    set_env("PATH", saved_path_);
    SessionTest::TearDown();
  }

  // A shell script in a folder on PATH as an archiver's program, and the
  // archiver's unpack command.
  void use_archiver(int archiver, const std::string& program, const std::string& body,
                    const std::string& command) {
    make_host_dir("bin");
    write_host("bin/" + program, "#!/bin/sh\n" + body + "\n");
    std::filesystem::permissions(host("bin/" + program), std::filesystem::perms::owner_all);
    set_env("PATH", host("bin") + ":" + saved_path_);
    split_command(command, commands_.slots[archiver]);
  }

  // Adds as a batch run does: boxes close after the timed pause, progress in
  // the add's window (or the progress given), on threads_ threads.
  WalkResult add(std::string_view target, bool unpack_all, bool recurse,
                 ProgressSink* progress = nullptr, FileSystem* file_system = nullptr) {
    SessionReporter reporter(session_, Pause::kTimed);
    WindowProgress window(session_, kAddWindow);
    EngineContext op{file_system ? *file_system : fs(),
                     session_.config,
                     reporter,
                     progress ? *progress : window,
                     session_.help,
                     session_.settings,
                     session_.stop};
    op.settings.threads = threads_;
    return add_to_database(op, commands_, target, {unpack_all, recurse});
  }

  // Writes a file dated 10 June 2001.
  void put(const std::string& relative, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(host(relative)).parent_path());
    write_host(relative, bytes);
    set_time(relative);
  }
  void set_time(const std::string& relative) {
    utimbuf times{kFileTime, kFileTime};
    ASSERT_EQ(utime(host(relative).c_str(), &times), 0) << relative;
  }

  // Runs a shell command in a host folder of the test; its exit status.
  int shell(const std::string& relative_dir, const std::string& command) {
    return std::system(
        ("cd '" + host(relative_dir) + "' && " + command + " >/dev/null 2>&1").c_str());
  }

  // Makes an archive afresh with a real tool from files written into a
  // scratch folder.
  void make_archive(const std::string& archive, const std::string& command,
                    const std::vector<std::pair<std::string, std::string>>& members) {
    const std::string scratch = "scratch";
    std::filesystem::remove_all(host(scratch));
    std::filesystem::remove(host(archive));
    std::filesystem::create_directories(std::filesystem::path(host(archive)).parent_path());
    std::string names;
    for (const auto& [name, data] : members) {
      put(scratch + "/" + name, data);
      names += " '" + name + "'";
    }
    ASSERT_EQ(shell(scratch, command + " '" + host(archive) + "'" + names), 0) << command;
    std::filesystem::remove_all(host(scratch));
  }

  ArchiverCommands commands_;
  int threads_ = 1;  // the add's EngineContext::threads
  std::string saved_path_;

  std::vector<Rec> records() {
    const std::string bytes = read_host("c/QAT/DATABASE.DB");
    EXPECT_GE(bytes.size(), 4u);
    EXPECT_EQ(bytes.substr(0, 4), "DB02");
    EXPECT_EQ(bytes.size() % 10, 4u);
    std::vector<Rec> out;
    for (size_t at = 4; at + 10 <= bytes.size(); at += 10) {
      DupRecord r;
      std::memcpy(&r, bytes.data() + at, sizeof r);
      out.push_back({r.crc, r.size, r.date});
    }
    return out;
  }

  // The session log is a DOS text file; its lines are compared with "\n".
  std::string log() {
    std::string text = session_log_text();
    for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
    return text;
  }
  int count_in_log(const std::string& text) {
    const std::string all = log();
    int n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
  }

  // No work directory is left anywhere on either drive.
  void expect_no_work_dirs() {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root())) {
      EXPECT_NE(entry.path().filename(), kAddWorkDir) << entry.path();
    }
  }
};

// ---------------------------------------------------------------------------
// Plain files and archives read in place or unpacked.

TEST_F(AddTest, ZipMembersReadInPlaceOrUnpackedGiveTheSameRecords) {
  const std::string readme = "Read me first\r\n";
  const std::string program(5000, 'p');
  const std::string data(3000, 'd');
  put("c/files/README.TXT", readme);
  make_archive("c/files/PROG.ZIP", "zip -q -X",
               {{"FILE_ID.DIZ", "A fine program\r\n"}, {"PROG.EXE", program}});
  make_archive("c/files/ZIP64.ZIP", "zip -q -X -fz", {{"DATA.BIN", data}});
  const std::vector<Rec> expected = sorted({rec_of(readme), rec_of(program), rec_of(data)});

  for (bool unpack_all : {false, true}) {
    SCOPED_TRACE(unpack_all ? "unpack all" : "in place");
    std::filesystem::remove(host("c/QAT/DATABASE.DB"));
    ASSERT_TRUE(add("C:\\FILES\\", unpack_all, false).ok());
    EXPECT_EQ(sorted(records()), expected);
    expect_no_work_dirs();
  }
  EXPECT_EQ(count_in_log("   *** WARNING : Unknown archive format 'C:\\FILES\\README.TXT' ***"), 2);
  EXPECT_EQ(count_in_log("Defective archive"), 0);
  EXPECT_EQ(count_in_log("      Total number of files added:  3\n"), 2);
  EXPECT_NE(log().find("   Adding 'C:\\FILES\\' to duplication database\n"), std::string::npos);
  EXPECT_NE(log().find("   Adding 'C:\\FILES\\' to duplication database\n"
                       "   Unpacking all archives\n"),
            std::string::npos);
  EXPECT_EQ(fs().current_directory(), "C:\\");
}

// A member of 4 GiB or more keeps the low 32 bits of its size, as a file
// does. Its headers alone say so: the walk does not read the data.
TEST_F(AddTest, ZipMemberOf4GiBOrMoreKeepsTheLowBitsOfItsSize) {
  const uint64_t size = (4ull << 30) + 7;
  const std::string data = "abc";
  const std::string zip64_field = le(1, 2) + le(16, 2) + le(static_cast<uint32_t>(size), 4) +
                                  le(static_cast<uint32_t>(size >> 32), 4) + le(3, 4) + le(0, 4);
  // Deflated: three bytes of data may well claim 4 GiB.
  put("c/files/BIG.ZIP", "PK\x03\x04" + le(45, 2) + le(0, 2) + le(8, 2) + le(0, 2) +
                             le(kJune2001 | 10, 2) + le(0x12345678, 4) + le(0xFFFFFFFF, 4) +
                             le(0xFFFFFFFF, 4) + le(7, 2) + le(20, 2) + "BIG.DAT" + zip64_field +
                             data);
  ASSERT_TRUE(add("C:\\FILES\\BIG.ZIP", false, false).ok());
  EXPECT_EQ(records(), (std::vector<Rec>{{0x12345678, 7, kJune2001}}));
  EXPECT_EQ(count_in_log("Defective archive"), 0);
}

// A header's date without a month is recorded as January of its year: no
// record is zeros (an empty member's CRC and size are 0), which only a
// power cut leaves at the database's end, to be dropped.
TEST_F(AddTest, AMemberDatedWithoutAMonthIsRecordedInJanuary) {
  std::string local, central;
  int count = 0;
  for (const auto& [name, data, date] :
       {std::tuple<std::string, std::string, uint16_t>{"EMPTY.DAT", "", 0},
        {"ONE.DAT", "1", (2001 - 1980) << 9 | 5}}) {
    const auto crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    const std::string common = le(0, 2) + le(0, 2) + le(0, 2) + le(date, 2) + le(crc, 4) +
                               le(data.size(), 4) + le(data.size(), 4) + le(name.size(), 2) +
                               le(0, 2);
    central += le(0x02014b50, 4) + le(20, 2) + le(10, 2) + common + le(0, 2) + le(0, 2) + le(0, 2) +
               le(0, 4) + le(local.size(), 4) + name;
    local += le(0x04034b50, 4) + le(10, 2) + common + name + data;
    ++count;
  }
  put("c/files/NOMONTH.ZIP", local + central + le(0x06054b50, 4) + le(0, 2) + le(0, 2) +
                                 le(count, 2) + le(count, 2) + le(central.size(), 4) +
                                 le(local.size(), 4) + le(0, 2));
  ASSERT_TRUE(add("C:\\FILES\\NOMONTH.ZIP", false, false).ok());
  const uint32_t one_crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>("1"), 1));
  EXPECT_EQ(records(), (std::vector<Rec>{{0, 0, 1 << 5}, {one_crc, 1, (2001 - 1980) << 9 | 1 << 5}}));
}

// The members read in place agree with the archive's own listing.
TEST_F(AddTest, ZipRecordsAgreeWithUnzipListing) {
  std::vector<std::pair<std::string, std::string>> members;
  for (int i = 0; i < 6; ++i)
    members.push_back({"F" + std::to_string(i) + ".DAT", std::string(i * 777, 'a' + i)});
  make_archive("c/files/SET.ZIP", "zip -q -X", members);
  ASSERT_TRUE(add("C:\\FILES\\SET.ZIP", false, false).ok());

  FILE* listing = popen(("unzip -v '" + host("c/files/SET.ZIP") + "'").c_str(), "r");
  ASSERT_NE(listing, nullptr);
  std::vector<Rec> listed;
  char line[256];
  while (std::fgets(line, sizeof line, listing)) {
    unsigned long length, crc;
    char method[16], size[16], ratio[16], date[16], time[16], name[64];
    if (std::sscanf(line, "%lu %15s %15s %15s %15s %15s %lx %63s", &length, method, size, ratio,
                    date, time, &crc, name) == 8) {
      listed.push_back({static_cast<uint32_t>(crc), static_cast<int32_t>(length), kJune2001});
    }
  }
  pclose(listing);
  ASSERT_EQ(listed.size(), members.size());
  EXPECT_EQ(sorted(records()), sorted(listed));
}

// Each archiver a site sets up, with its real tool or a hand-made archive:
// unpacked (LZH, ARC) or read in place (ZIP, ARJ) and unpacked with -U.
TEST_F(AddTest, EveryArchiverUnpacksWithTheInstalledTools) {
  const std::vector<std::pair<std::string, std::string>> members = {
      {"ONE.TXT", "first member\n"}, {"TWO.BIN", std::string(3000, '\x7F')}, {"DESC.SDI", "x"}};
  make_archive("c/files/A.ZIP", "zip -q -X", members);
  make_archive("c/files/B.ARJ", "arj a -y", members);
  put("c/files/C.LZH", make_lzh(members));
  put("c/files/D.ARC", make_arc(members));
  put("c/files/E.RAR",
      rar4_archive({{"ONE.TXT", members[0].second}, {"TWO.BIN", members[1].second}}));
  put("c/files/F.RAR",
      rar5_archive({{"ONE.TXT", members[0].second}, {"TWO.BIN", members[1].second}}));
  std::vector<Rec> expected;
  for (int copies = 0; copies < 6; ++copies) {
    expected.push_back(rec_of(members[0].second));
    expected.push_back(rec_of(members[1].second));
  }

  for (bool unpack_all : {false, true}) {
    SCOPED_TRACE(unpack_all ? "unpack all" : "in place");
    std::filesystem::remove(host("c/QAT/DATABASE.DB"));
    ASSERT_TRUE(add("C:\\FILES\\*.*", unpack_all, false).ok());
    EXPECT_EQ(sorted(records()), sorted(expected));
  }
  EXPECT_EQ(count_in_log("WARNING"), 0) << log();
  expect_no_work_dirs();
}

TEST_F(AddTest, NestedArchivesAreUnpackedInTheirOwnWorkDirectories) {
  // A ZIP inside an LZH inside an ARC; the ZIP's unzip logs where it runs.
  const std::string inner_data = "deep inside\n";
  make_archive("c/inner.zip", "zip -q -X", {{"DEEP.TXT", inner_data}, {"FILE_ID.DIZ", "d"}});
  const std::string zip_bytes = read_host("c/inner.zip");
  const std::string lzh = make_lzh({{"INNER.ZIP", zip_bytes}, {"SIDE.TXT", "side\n"}});
  put("c/files/OUTER.ARC", make_arc({{"MIDDLE.LZH", lzh}}));

  // The archiver may write only in its work directory: it tells where it runs
  // on its standard error, and its try to write beside the archive fails.
  use_archiver(kZip, "logunzip",
               "pwd >&2\ntouch '" + host("c/files/ESCAPED") + "' 2>/dev/null\nexec unzip \"$@\"",
               "LOGUNZIP -o -qq @ARC@");

  testing::internal::CaptureStderr();
  const WalkResult result = add("C:\\FILES\\", false, false);
  const std::string unzip_said = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(sorted(records()), sorted({rec_of(inner_data), rec_of("side\n")}));
  EXPECT_EQ(unzip_said, std::filesystem::canonical(host("d/WORK")).string() +
                            "/$QATADD.WRK/$QATADD.WRK/$QATADD.WRK\n");
  EXPECT_EQ(std::filesystem::exists(host("c/files/ESCAPED")), !confinement_available());
  EXPECT_EQ(count_in_log("WARNING"), 0) << log();
  expect_no_work_dirs();
}

// Folders inside an upload are walked at any depth; only archives nested in
// archives have a limit, past which the innermost is added as a file.
TEST_F(AddTest, DeepFoldersAreWalkedAndDeepArchivesAddedAsFiles) {
  std::string deep_folder;
  for (int level = 1; level <= 40; ++level) deep_folder += "D" + std::to_string(level) + "/";
  make_archive("c/files/FOLDERS.ZIP", "zip -q -X",
               {{deep_folder + "DEEP.TXT", "deep\n"}, {"ZZ.TXT", "after\n"}});
  ASSERT_TRUE(add("C:\\FILES\\", true, false).ok());
  EXPECT_EQ(sorted(records()), sorted({rec_of("deep\n"), rec_of("after\n")}));
  EXPECT_EQ(count_in_log("WARNING"), 0) << log();
  std::filesystem::remove(host("c/files/FOLDERS.ZIP"));

  // Chains of archives one inside the next in an upload: the archive that
  // lies inside as many archives as the nesting budget allows is added as a
  // file, not unpacked, and the add fails as not checked whole; a file
  // beside the chain still counts.
  const int depth = 4;
  session_.settings.upload.depth = depth;
  std::vector<std::string> chains;  // chains[k]: k + 1 archives, CORE.TXT inside the last
  make_archive("c/chain.zip", "zip -q -X", {{"CORE.TXT", "core\n"}});
  chains.push_back(read_host("c/chain.zip"));
  while (chains.size() < depth) {
    make_archive("c/chain.zip", "zip -q -X", {{"CHAIN.ZIP", chains.back()}});
    chains.push_back(read_host("c/chain.zip"));
  }
  struct Case {
    size_t chain_length;
    std::vector<Rec> expected;
    int warnings;
    WalkOutcome result;
  };
  const Case cases[] = {
      {depth - 1, {rec_of("core\n"), rec_of("side\n")}, 0, WalkOutcome::kWhole},
      {depth, {rec_of(chains[0]), rec_of("side\n")}, 1, WalkOutcome::kIncomplete},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chain_length);
    std::filesystem::remove(host("c/QAT/DATABASE.DB"));
    make_archive("c/files/UPLOAD.ZIP", "zip -q -X",
                 {{"CHAIN.ZIP", chains[c.chain_length - 1]}, {"SIDE.TXT", "side\n"}});
    const int warnings_before = count_in_log("WARNING");
    const WalkResult added = add("C:\\FILES\\", true, false);
    EXPECT_TRUE(added.status.ok());
    EXPECT_EQ(added.outcome, c.result);
    EXPECT_EQ(sorted(records()), sorted(c.expected));
    EXPECT_EQ(count_in_log("WARNING") - warnings_before, c.warnings) << log();
    expect_no_work_dirs();
  }
  char warning[128];
  std::snprintf(warning, sizeof warning, message(session_.help, kMsgAddNestedTooDeep), "CHAIN.ZIP",
                "C:\\FILES\\UPLOAD.ZIP", depth);
  EXPECT_EQ(count_in_log(std::string("   *** WARNING : ") + warning + " ***\n"), 1) << log();
}

// An archiver never waits for an answer nobody gives: one that hangs is
// stopped at its time limit, and the log says so.
TEST_F(AddTest, HangingArchiverIsStoppedAndTheLogSaysWhy) {
  put("c/files/A.LZH", make_lzh({{"ONE.TXT", "one\n"}}));
  put("c/files/B.TXT", "b\n");
  use_archiver(kLzh, "hang", "sleep 30", "HANG @ARC@");
  session_.settings.archiver_time_limit = std::chrono::seconds(1);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(add("C:\\FILES\\", false, false).outcome, WalkOutcome::kIncomplete);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(records(), std::vector<Rec>{rec_of("b\n")});
  EXPECT_EQ(count_in_log("   *** ERROR : HANG stopped after 1 s (QAT_ARCHIVER_TIMEOUT) ***\n"), 1)
      << log();
  EXPECT_EQ(count_in_log("   *** WARNING : Can't unpack 'C:\\FILES\\A.LZH' ***\n"), 1);
  expect_no_work_dirs();

  // Stopped by the upload's own time, it says so.
  session_.settings.archiver_time_limit = kDefaultConfinedTimeLimit;
  session_.settings.upload.time = std::chrono::seconds(1);
  ASSERT_EQ(add("C:\\FILES\\A.LZH", false, false).outcome, WalkOutcome::kIncomplete);
  EXPECT_EQ(count_in_log("   *** ERROR : HANG stopped after 1 s (QAT_UPLOAD_SECONDS) ***\n"), 1)
      << log();
  EXPECT_EQ(count_in_log("'C:\\FILES\\A.LZH' stopped at its budget: more than 1 seconds"), 1);
  session_.settings.upload.time = UploadBudget().time;

  // SIGTERM while the archiver works stops it at once, and says so.
  use_archiver(kLzh, "hang", "kill -TERM $PPID\nsleep 30", "HANG @ARC@");
  session_.settings.archiver_time_limit = kDefaultConfinedTimeLimit;
  EXPECT_EXIT(
      {
        const TerminationSignals signals(stop_);
        (void)add("C:\\FILES\\A.LZH", false, false);  // the log says what happened
        const bool said =
            count_in_log("   *** ERROR : HANG stopped: QATSM was ended by SIGTERM ***\n");
        std::exit(said ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// unzip's warning (1: junk in front of a ZIP, an absolute path stripped)
// says it processed the members: without the entries read in process, the
// add bears it only while every member comes out; one missing is a failed
// unpack.
TEST_F(AddTest, UnzipsWarningIsBorneWhenEveryMemberCameOut) {
  make_archive("c/plain.zip", "zip -q -X", {{"GAME.DAT", "game\n"}, {"OTHER.DAT", "other\n"}});
  put("c/files/JUNK.ZIP", "J" + read_host("c/plain.zip"));
  ASSERT_EQ(shell("c/files", "unzip -t JUNK.ZIP"), 1 << 8);
  EXPECT_TRUE(add("C:\\FILES\\JUNK.ZIP", true, false).ok()) << log();
  EXPECT_EQ(sorted(records()), sorted({rec_of("game\n"), rec_of("other\n")}));
  EXPECT_EQ(count_in_log("returned errorlevel 1"), 0) << log();  // borne: no error said
  EXPECT_EQ(count_in_log("UNZIP ended with warnings (errorlevel 1)"), 1) << log();
  const struct {
    const char* what;
    const char* upload;
    const char* unpack;  // the body of the archiver's script
  } failed[] = {
      {"a member left out", "JUNK.ZIP", "/usr/bin/unzip -o -qq \"$1\" GAME.DAT; exit 1"},
      {"no junk in front, a member left out", "PLAIN.ZIP",
       "/usr/bin/unzip -o -qq \"$1\" GAME.DAT; exit 1"},
  };
  put("c/files/PLAIN.ZIP", read_host("c/plain.zip"));
  for (const auto& c : failed) {
    SCOPED_TRACE(c.what);
    use_archiver(kZip, "unzip", c.unpack, "UNZIP @ARC@");
    std::filesystem::remove(host("c/QAT/DATABASE.DB"));
    EXPECT_EQ(add(std::string("C:\\FILES\\") + c.upload, true, false).outcome,
              WalkOutcome::kIncomplete);
    EXPECT_EQ(count_in_log(std::string("Can't unpack 'C:\\FILES\\") + c.upload + "'"), 1) << log();
    expect_no_work_dirs();
  }
}

// Uploads made to exhaust the host stop at their budget: the archiver is
// stopped, the work space goes, the upload is named and the add fails as
// not checked whole; the files beside it are recorded, and it ends quickly.
TEST_F(AddTest, UploadsMadeToExhaustTheHostStopAtTheirBudget) {
  UploadBudget& budget = session_.settings.upload;
  budget.size_factor = 1;
  budget.floor_mib = 64;
  budget.cap_mib = 64;
  budget.members = 40;
  budget.archiver_runs = 3;
  // One member that unpacks to 128 MiB, many small ones, archives nested
  // four wide.
  make_archive("c/files/LARGE.ZIP", "zip -q -X", {{"ZERO.DAT", std::string(128 << 20, '\0')}});
  std::vector<std::pair<std::string, std::string>> small;
  for (int i = 0; i < 60; ++i) small.push_back({"F" + std::to_string(i) + ".TXT", "x"});
  make_archive("c/files/MANY.ZIP", "zip -q -X", small);
  make_archive("c/inner.zip", "zip -q -X", {{"CORE.TXT", "core\n"}});
  std::vector<std::pair<std::string, std::string>> wide;
  for (int i = 0; i < 4; ++i)
    wide.push_back({"W" + std::to_string(i) + ".ZIP", read_host("c/inner.zip")});
  make_archive("c/files/WIDE.ZIP", "zip -q -X", wide);
  struct Case {
    const char* upload;
    const char* said;
  };
  const Case cases[] = {
      {"LARGE.ZIP", "more than 67108864 bytes unpacked"},
      {"MANY.ZIP", "more than 40 files unpacked"},
      {"WIDE.ZIP", "more than 3 archiver runs"},
  };
  put("c/files/BESIDE.TXT", "beside\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.upload);
    std::filesystem::remove(host("c/QAT/DATABASE.DB"));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(add(std::string("C:\\FILES\\") + c.upload, true, false).outcome,
              WalkOutcome::kIncomplete);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(
        count_in_log(std::string("'C:\\FILES\\") + c.upload + "' stopped at its budget: " + c.said),
        1)
        << log();
    expect_no_work_dirs();
  }
  // Members read in place from a ZIP's headers spend from the same budget.
  std::filesystem::remove(host("c/QAT/DATABASE.DB"));
  EXPECT_EQ(add("C:\\FILES\\MANY.ZIP", false, false).outcome, WalkOutcome::kIncomplete);
  EXPECT_EQ(count_in_log("'C:\\FILES\\MANY.ZIP' stopped at its budget: more than 40 members"), 1)
      << log();
  budget.time = std::chrono::seconds(0);
  EXPECT_TRUE(add("C:\\FILES\\BESIDE.TXT", false, false).ok());
  EXPECT_EQ(add("C:\\FILES\\MANY.ZIP", false, false).outcome, WalkOutcome::kIncomplete);
  EXPECT_EQ(count_in_log("'C:\\FILES\\MANY.ZIP' stopped at its budget: more than 0 seconds"), 1)
      << log();
  // Within the budget, the same uploads are checked whole.
  budget = UploadBudget();
  budget.floor_mib = 256;
  std::filesystem::remove(host("c/QAT/DATABASE.DB"));
  EXPECT_TRUE(add("C:\\FILES\\", true, false).ok()) << log();
  EXPECT_EQ(records().size(), 1u + 1u + 60u + 4u);
}

// A look-up writes its lines as it goes, in batches (of 131,072), so that
// its memory does not grow with its uploads: by the time the walk reaches
// the last upload, the first batch of those before it is written.
TEST_F(AddTest, ALookUpWritesItsLinesAsItGoes) {
  put("c/QAT/DATABASE.DB", "DB02");
  const std::string wide = make_wide_zip(45000);
  for (const char* name : {"A", "B", "C"}) {
    put(std::string("c/files/") + name + ".ZIP", wide);
  }
  put("c/files/Z.LZH", make_lzh({{"C.TXT", "c\n"}}));
  const std::string out_path = host("lookup.txt");
  use_archiver(kLzh, "counter",
               "[ \"$(wc -l < '" + out_path + "')\" -ge 131072 ] || exit 9\necho c > C.TXT",
               "COUNTER @ARC@");
  SessionReporter reporter(session_, Pause::kTimed);
  PlainProgress progress(fs(), session_.help);
  const EngineContext op{fs(), session_.config, reporter, progress, session_.help};
  std::FILE* out = std::fopen(out_path.c_str(), "w+");
  ASSERT_NE(out, nullptr);
  LookupSummary summary;
  EXPECT_TRUE(look_up_files(op, commands_, "C:\\FILES\\", {}, out, &summary).ok()) << log();
  std::fclose(out);
  const std::string lines = read_host("lookup.txt");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 135001);
  EXPECT_EQ(lines.substr(0, lines.find('\n')), "new D202EF8D 1 C:\\FILES\\A.ZIP:M00000");
  EXPECT_TRUE(lines.ends_with("C.ZIP:M44999\nnew EFDCC385 2 C:\\FILES\\Z.LZH:C.TXT\n"));
}

// ---------------------------------------------------------------------------
// Walking: recursion, list files, the Escape question.

TEST_F(AddTest, RecursionWalksOnlySubdirectoriesMatchingThePattern) {
  make_archive("c/files/TOP.ZIP", "zip -q -X", {{"T.TXT", "top"}});
  make_archive("c/files/SUB.ZIP/IN.ZIP", "zip -q -X", {{"I.TXT", "in matching dir"}});
  make_archive("c/files/other/OUT.ZIP", "zip -q -X", {{"O.TXT", "in other dir"}});
  put("c/files/NOTE.TXT", "not a zip");

  ASSERT_TRUE(add("C:\\FILES\\*.ZIP", false, true).ok());
  EXPECT_EQ(sorted(records()), sorted({rec_of("top"), rec_of("in matching dir")}));
  EXPECT_EQ(count_in_log("      Total number of files added:  2\n"), 1);

  std::filesystem::remove(host("c/QAT/DATABASE.DB"));
  ASSERT_TRUE(add("C:\\FILES\\", false, true).ok());
  EXPECT_EQ(records().size(), 4u);
}

// A folder named without its trailing backslash means its files, as with
// one; a target that matches no file says so.
TEST_F(AddTest, AFolderMeansItsFilesAndNoMatchIsSaid) {
  put("c/files/A.TXT", "a");
  for (const std::string& target : {std::string("C:\\FILES"), std::string("c:\\files"),
                                    host("c/files"), std::string("C:\\FILES\\A.TXT")}) {
    SCOPED_TRACE(target);
    std::filesystem::remove(host("c/QAT/DATABASE.DB"));
    ASSERT_TRUE(add(target, false, false).ok());
    EXPECT_EQ(records(), std::vector<Rec>{rec_of("a")});
  }
  EXPECT_EQ(count_in_log("No file matches"), 0);
  for (const char* nothing : {"C:\\FILES\\*.ZIP", "C:\\FILES\\NONE"}) {
    ASSERT_TRUE(add(nothing, false, true).ok());
    EXPECT_EQ(count_in_log(std::string("   *** WARNING : No file matches '") + nothing +
                           "': nothing was added ***\n"),
              1)
        << log();
  }
}

TEST_F(AddTest, ListFileSkipsCommentsEmptyAndOverlongLines) {
  put("c/dl/A.TXT", "area file");
  put("c/dl2/B.TXT", "host path area");
  put("c/QAT/AREAS.LST", "; comment\r\n% another\r\n\r\n   \t\r\nC:\\DL\\   \t\r\n" +
                             std::string(100, 'X') + "\r\n" + host("c/dl2") + "/\r\n");
  for (const char* list : {"@C:\\QAT\\AREAS.LST", "!C:\\QAT\\AREAS.LST"}) {
    std::filesystem::remove(host("c/QAT/DATABASE.DB"));
    // The overlong line is no folder: the others are added, and the result says so.
    EXPECT_EQ(add(list, false, false).status.code(), Status::kNotFound);
    EXPECT_EQ(records(), (std::vector<Rec>{rec_of("area file"), rec_of("host path area")}));
  }
  const auto& lines = driver_.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), " Directory:    C:\\DL\\  (1)"), 2);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), " Directory:    C:\\DL2\\  (2)"), 2);
  EXPECT_EQ(
      count_in_log("   *** ERROR : Can't access subdirectory '" + std::string(78, 'X') + "' ***"),
      2);
}

// Files are opened and fingerprinted on several threads, but what the add
// and the lookup write and show comes in the walk's order all the same:
// plain files in nested folders (more than the threads read ahead), a large
// file, archives read in place and unpacked, a defective archive, a file
// held by another program, and a stop in the middle of a folder.
TEST_F(AddTest, ThreadsChangeNothingTheAddOrTheLookupWritesOrShows) {
  for (int i = 0; i < 150; ++i)
    put("c/files/F" + std::to_string(1000 + i) + ".TXT", std::string(i * 37, 'a' + i % 26));
  for (int i = 0; i < 80; ++i)
    put("c/files/SUB/A" + std::to_string(1000 + i) + ".TXT", "sub " + std::to_string(i));
  for (int i = 0; i < 50; ++i)
    put("c/files/SUB/DEEP/B" + std::to_string(1000 + i) + ".TXT", "deep " + std::to_string(i));
  put("c/files/SUB2/LARGE.BIN", std::string(600 * 1024, 'L'));
  make_archive("c/files/IN.ZIP", "zip -q -X", {{"ONE.TXT", "one\n"}, {"FILE_ID.DIZ", "d"}});
  const std::string zip = read_host("c/files/IN.ZIP");
  put("c/files/SUB/BAD.ZIP", zip.substr(0, 40));
  put("c/files/OLD.ARC", make_arc({{"TWO.TXT", "two\n"}, {"THREE.TXT", "three\n"}}));
  put("c/files/SUB/DEEP/NEW.LZH", make_lzh({{"FOUR.TXT", "four\n"}}));
  put("c/files/BUSY.TXT", "busy");
  auto held = fs().open("C:\\FILES\\BUSY.TXT", "rb", Share::deny_all);
  ASSERT_TRUE(held);
  // The top folder holds BUSY.TXT, 150 F files, IN.ZIP, OLD.ARC, then SUB
  // (80 A files, BAD.ZIP, DEEP) and SUB2.
  struct Case {
    const char* what;
    bool unpack_all;
    int stop_at;  // the question whether to stop answered yes; 0 none
  };
  const Case cases[] = {
      {"everything", false, 0},
      {"unpacking all", true, 0},
      {"stopped in the top folder", false, 40},
      {"stopped in SUB, before DEEP", false, 154 + 40},
  };
  // What a run left: the database, the log, the progress and the lookup.
  struct Run {
    std::string database, log, progress, lookup;
    WalkOutcome added, looked_up;
    bool operator==(const Run&) const = default;
  };
  const auto run = [&](const Case& c, int threads) {
    threads_ = threads;
    std::filesystem::remove(host("c/QAT/DATABASE.DB"));
    Run out;
    const size_t log_before = log().size();
    RecordingProgress progress(session_, c.stop_at);
    out.added = add("C:\\FILES\\", c.unpack_all, true, &progress).outcome;
    out.database = read_host("c/QAT/DATABASE.DB");
    out.progress = progress.transcript;
    SessionReporter reporter(session_, Pause::kTimed);
    RecordingProgress lookup_progress(session_, c.stop_at);
    EngineContext op{fs(), session_.config, reporter, lookup_progress, session_.help};
    op.settings.threads = threads;
    std::FILE* lines = std::tmpfile();
    LookupSummary summary;
    out.looked_up =
        look_up_files(op, commands_, "C:\\FILES\\", {c.unpack_all, true}, lines, &summary).outcome;
    std::rewind(lines);
    for (int ch; (ch = std::fgetc(lines)) != EOF;) out.lookup += static_cast<char>(ch);
    std::fclose(lines);
    out.progress += lookup_progress.transcript;
    out.log = log().substr(log_before);
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Run one = run(c, 1);
    const Run four = run(c, 4);
    EXPECT_EQ(four.database, one.database);
    EXPECT_EQ(four.log, one.log);
    EXPECT_EQ(four.progress, one.progress);
    EXPECT_EQ(four.lookup, one.lookup);
    EXPECT_EQ(four.added, one.added);
    EXPECT_EQ(four.looked_up, one.looked_up);
    // BUSY.TXT is held: the add never fingerprints it and says so; the
    // look-up, which records no sharing mode, reads it.
    EXPECT_EQ(one.added, WalkOutcome::kIncomplete);
    EXPECT_NE(one.lookup.find("C:\\FILES\\BUSY.TXT"), std::string::npos);
    // The runs did what they are compared on.
    EXPECT_EQ(one.log.find("Aborted by user") != std::string::npos, c.stop_at != 0);
    if (c.stop_at == 0) {
      EXPECT_NE(one.log.find(c.unpack_all ? "Can't unpack 'C:\\FILES\\SUB\\BAD.ZIP'"
                                          : "Defective archive 'C:\\FILES\\SUB\\BAD.ZIP'"),
                std::string::npos);
      EXPECT_NE(one.lookup.find("C:\\FILES\\OLD.ARC"), std::string::npos);
      EXPECT_NE(one.lookup.find("C:\\FILES\\SUB\\DEEP\\NEW.LZH"), std::string::npos);
    }
  }
  expect_no_work_dirs();
}

// Counts the opens of each host path, from whatever thread.
class CountingOpens : public FileSystemWrapper {
 public:
  using FileSystemWrapper::FileSystemWrapper;
  std::unique_ptr<File> open_host(const std::string& host_path, const char* mode,
                                  Share share) override {
    {
      std::lock_guard lock(mutex_);
      ++opens_[host_path];
    }
    return FileSystemWrapper::open_host(host_path, mode, share);
  }
  std::map<std::string, int> opens() {
    std::lock_guard lock(mutex_);
    return opens_;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, int> opens_;
};

// The threads open files ahead of the walk while they come from the disk,
// but each file once: a second open while the first holds it would be
// refused as by another program.
TEST_F(AddTest, ThreadsOpenEachFileOnce) {
  for (const bool from_disk : {false, true}) {
    SCOPED_TRACE(from_disk ? "from the disk" : "in memory");
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i) {
      names.push_back("c/files/F" + std::to_string(1000 + i) + ".TXT");
      put(names.back(), std::string(5000, static_cast<char>(i)));
    }
    if (from_disk) {
      for (const std::string& name : names) {
        if (!drop_from_memory(name)) GTEST_SKIP() << "this file system keeps files in memory";
      }
    }
    CountingOpens counting(fs());
    threads_ = 4;
    std::filesystem::remove(host("c/QAT/DATABASE.DB"));
    ASSERT_TRUE(add("C:\\FILES\\", false, false, nullptr, &counting).ok());
    EXPECT_EQ(records().size(), 300u);
    int files = 0;
    for (const auto& [path, count] : counting.opens()) {
      if (path.find("/files/F") == std::string::npos) continue;
      ++files;
      EXPECT_EQ(count, 1) << path;
    }
    EXPECT_EQ(files, 300);
  }
}

// A file that cannot be opened (another program holds it) has no known CRC:
// it is named, not recorded, and the add is incomplete.
TEST_F(AddTest, FileHeldByAnotherProgramIsNamedNotRecorded) {
  put("c/files/BUSY.TXT", "busy");
  put("c/files/FREE.TXT", "free");
  auto held = fs().open("C:\\FILES\\BUSY.TXT", "rb", Share::deny_all);
  ASSERT_TRUE(held);
  EXPECT_EQ(add("C:\\FILES\\", false, false).outcome, WalkOutcome::kIncomplete);
  EXPECT_EQ(records(), std::vector<Rec>{rec_of("free")});
  EXPECT_EQ(count_in_log(
                "   *** WARNING : Can't read 'C:\\FILES\\BUSY.TXT' (held by another program) ***\n"),
            1);
}

// A read that fails anywhere in an upload, its type scan and its archive's
// headers among them, is said with the file and why, and the add is
// incomplete: the upload was not checked whole.
TEST_F(AddTest, AFailedReadIsNamedWithItsReason) {
  make_archive("c/files/A.ZIP", "zip -q -X",
               {{"GAME.DAT", std::string(3000, 'g')}, {"README.TXT", "Read me\r\n"}});
  put("c/files/B.TXT", std::string(100, 't'));  // looked at for a ZIP's end records
  FaultyFileSystem faulty(fs());
  const int64_t runs = faulty.sweep_reads([&] {
    std::filesystem::remove(host("c/QAT/DATABASE.DB"));
    const size_t before = log().size();
    const WalkResult result = add("C:\\FILES\\", false, false, nullptr, &faulty);
    const std::string said = log().substr(before);
    if (!faulty.read_failed()) {
      EXPECT_TRUE(result.ok()) << said;
      return;
    }
    EXPECT_TRUE(result.status.ok()) << said;
    EXPECT_EQ(result.outcome, WalkOutcome::kIncomplete) << said;
    EXPECT_TRUE(
        said.find("Can't read 'C:\\FILES\\A.ZIP' (Input/output error)") != std::string::npos ||
        said.find("Can't read 'C:\\FILES\\B.TXT' (Input/output error)") != std::string::npos)
        << said;
  });
  EXPECT_GE(runs, 4);  // each file's first read, and the ZIP's header walk
}

TEST_F(AddTest, ListFileLineReader) {
  const std::string exactly78(78, 'B');
  write_host("c/L.LST", "C:\\A\\\n;x\n" + exactly78 + "\n" + std::string(79, 'C') + "\nlast");
  auto list = fs().open("C:\\L.LST", "rt");
  ASSERT_TRUE(list);
  std::vector<std::pair<std::string, bool>> read;
  ListLine line;
  int read_error = 0;
  while (next_list_line(*list, &line, &read_error)) read.push_back({line.text, line.too_long});
  EXPECT_EQ(read_error, 0);
  EXPECT_EQ(
      read,
      (std::vector<std::pair<std::string, bool>>{
          {"C:\\A\\", false}, {exactly78, false}, {std::string(78, 'C'), true}, {"last", false}}));
}

TEST_F(AddTest, MissingListFileOrDirectoryIsReported) {
  EXPECT_EQ(add("@C:\\QAT\\NONE.LST", false, false).status.code(), Status::kCannotOpen);
  EXPECT_EQ(count_in_log("   *** ERROR : Can't open 'C:\\QAT\\NONE.LST' ***"), 1);
  EXPECT_EQ(ui_->active(), nullptr);  // a failed run closes its window too

  EXPECT_EQ(add("C:\\NOWHERE\\", false, false).status.code(), Status::kNotFound);
  EXPECT_EQ(count_in_log("   *** ERROR : Can't access subdirectory 'C:\\NOWHERE\\' ***"), 1);
}

TEST_F(AddTest, EscapeAsksWhetherToStopTheCurrentDirectory) {
  put("c/files/A.TXT", "a");
  put("c/files/B.TXT", "b");
  put("c/files/SUB/C.TXT", "c");
  put("c/files/SUB/D.TXT", "d");
  // Entries in order: A.TXT, B.TXT, SUB (C.TXT, D.TXT). Esc comes after
  // the entry given, answered with the key given.
  struct Case {
    int esc_after;  // entries walked before the Esc
    char answer;
    std::vector<Rec> expected;
  };
  const Case cases[] = {
      {1, 'y', {rec_of("a")}},                                         // stops the top directory
      {3, 'Y', {rec_of("a"), rec_of("b"), rec_of("c")}},               // stops SUB only
      {1, 'n', {rec_of("a"), rec_of("b"), rec_of("c"), rec_of("d")}},  // goes on
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.esc_after);
    std::filesystem::remove(host("c/QAT/DATABASE.DB"));
    EscAfter progress(session_, c.esc_after, [&] {
      driver_.push_typed_ahead(ui::Key::kEsc);
      driver_.push_action([&] {
        EXPECT_NE(ui_->screen().row_text(13).find(
                      "Do you wish to discontinue processing of this directory (Y/N)?"),
                  std::string::npos);
      });
      driver_.push(ui::Key::character(static_cast<uint8_t>(c.answer)));
    });
    ASSERT_TRUE(add("C:\\FILES\\", false, true, &progress).ok());
    EXPECT_EQ(sorted(records()), sorted(c.expected));
  }
  EXPECT_EQ(count_in_log("      Aborted by user during database add\n"), 2);
}

// The operation's stop, asked with no signal and no key, ends the walk
// after the file in hand, whatever its progress sink does.
TEST_F(AddTest, TheOperationsStopEndsTheWalk) {
  put("c/files/A.TXT", "a");
  put("c/files/B.TXT", "b");
  PlainProgress never_asks(fs(), session_.help);
  stop_.request_stop(1);
  ASSERT_TRUE(add("C:\\FILES\\", false, true, &never_asks).ok());
  EXPECT_EQ(records(), std::vector<Rec>{rec_of("a")});
  EXPECT_EQ(count_in_log("      Aborted by user during database add\n"), 1);
}

// ---------------------------------------------------------------------------
// Bad input: damaged archives, odd members, a damaged database.

TEST_F(AddTest, DeviceNamesDescriptionFilesAndEncryptedMembers) {
  make_archive("c/files/DEV.ZIP", "zip -q -X", {{"A.TXT", "before"}, {"CON.TXT", "device"}});
  make_archive("c/files/DESC.ZIP", "zip -q -X",
               {{"FILE_ID.DIZ", "1"}, {"DESC.SDI", "2"}, {"VENDINFO.DIZ", "3"}, {"K.TXT", "kept"}});
  // ENC.ZIP: a plain member, then an encrypted one.
  put("c/files/B.TXT", "plain");
  put("c/files/S.TXT", "hidden");
  ASSERT_EQ(shell("c/files", "zip -q -X ENC.ZIP B.TXT && zip -q -X -P secret ENC.ZIP S.TXT"), 0);
  std::filesystem::remove(host("c/files/B.TXT"));
  std::filesystem::remove(host("c/files/S.TXT"));
  ASSERT_EQ(add("C:\\FILES\\", false, false).outcome, WalkOutcome::kIncomplete);
  EXPECT_EQ(sorted(records()), sorted({rec_of("before"), rec_of("kept"), rec_of("plain")}));
  EXPECT_EQ(count_in_log("   *** WARNING : Defective archive 'C:\\FILES\\DEV.ZIP' ***"), 1);
  EXPECT_EQ(count_in_log("   *** WARNING : Defective archive 'C:\\FILES\\ENC.ZIP' ***"), 1);
}

// Members of the same name overwrite one another as they are unpacked: a
// ZIP's headers give the ones that did not come out; an LZH's give names
// alone, so unar unpacks each of them again alone, and with another
// archiver the add says it could not fingerprint them all.
TEST_F(AddTest, MembersOfTheSameNameAreAllFingerprintedOrNamed) {
  ASSERT_EQ(shell("c/files",
                  "python3 -W ignore -c \"import zipfile\n"
                  "june = lambda: zipfile.ZipInfo('GAME.DAT', (2001, 6, 10, 12, 0, 0))\n"
                  "with zipfile.ZipFile('SAME.ZIP', 'w') as z:\n"
                  "  z.writestr(june(), b'known')\n"
                  "  z.writestr(june(), b'other')\""),
            0);
  set_time("c/files/SAME.ZIP");
  for (bool unpack_all : {false, true}) {
    SCOPED_TRACE(unpack_all ? "unpack all" : "in place");
    std::filesystem::remove(host("c/QAT/DATABASE.DB"));
    ASSERT_TRUE(add("C:\\FILES\\", unpack_all, false).ok()) << log();
    EXPECT_EQ(sorted(records()), sorted({rec_of("known"), rec_of("other")}));
  }
  EXPECT_EQ(count_in_log(
                "      'GAME.DAT' in 'C:\\FILES\\SAME.ZIP' was unpacked over: its fingerprint is "
                "taken from the archive's headers\n"),
            1);

  std::filesystem::remove(host("c/files/SAME.ZIP"));
  std::filesystem::remove(host("c/QAT/DATABASE.DB"));
  put("c/files/SAME.LZH", make_lzh({{"GAME.DAT", "known"}, {"GAME.DAT", "other"}}));
  put("c/files/ONCE.LZH", make_lzh({{"GAME.DAT", "once"}, {"GAME.DOC", "twice"}}));
  EXPECT_TRUE(add("C:\\FILES\\", false, false).ok()) << log();
  EXPECT_EQ(sorted(records()),
            sorted({rec_of("once"), rec_of("twice"), rec_of("known"), rec_of("other")}));
  use_archiver(kLzh, "lzhunpack", "exec unar -q -f -D \"$1\"", "LZHUNPACK @ARC@");
  std::filesystem::remove(host("c/QAT/DATABASE.DB"));
  EXPECT_EQ(add("C:\\FILES\\", false, false).outcome, WalkOutcome::kIncomplete);
  EXPECT_EQ(sorted(records()), sorted({rec_of("once"), rec_of("twice"), rec_of("other")}));
  EXPECT_EQ(
      count_in_log("   *** WARNING : Members of the same name 'GAME.DAT' in 'C:\\FILES\\SAME.LZH': "
                   "only one was unpacked ***"),
      1);
  EXPECT_EQ(count_in_log("ONCE.LZH"), 0);
  expect_no_work_dirs();
}

// Names that an extractor makes one file of overwrite one another as they
// are unpacked, whatever their bytes: a CP437 name that unzip converts to
// the other's ISO 8859-1 spelling, "./X" beside "X". Each archive is valid
// for the extractor; where fewer files came out than its headers list, the
// members that did not come out are taken from the headers.
TEST_F(AddTest, NamesAnExtractorMakesOneAreAllFingerprinted) {
  struct Case {
    const char* what;
    const char* members;  // Python: (name, made on DOS, data) tuples
  };
  const Case cases[] = {
      {"CP437 and ISO 8859-1", "('\\u0398.dat', False, b'known'), ('\\u00e9.dat', True, b'other')"},
      {"dot slash", "('GAME.DAT', False, b'known'), ('./GAME.DAT', False, b'other')"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(host("c/QAT/DATABASE.DB"));
    std::filesystem::remove(host("c/files/ALIAS.ZIP"));
    ASSERT_EQ(shell("c/files", std::string("python3 -W ignore -c \"import zipfile\n"
                                           "with zipfile.ZipFile('ALIAS.ZIP', 'w') as z:\n"
                                           "  for name, dos, data in [") +
                                   c.members +
                                   "]:\n"
                                   "    i = zipfile.ZipInfo(name, (2001, 6, 10, 12, 0, 0))\n"
                                   "    i.create_system = 0 if dos else 3\n"
                                   "    z.writestr(i, data)\" && unzip -tqq ALIAS.ZIP"),
              0);
    ASSERT_TRUE(add("C:\\FILES\\", true, false).ok()) << log();
    EXPECT_EQ(sorted(records()), sorted({rec_of("known"), rec_of("other")})) << log();
    expect_no_work_dirs();
  }
}

// Members that unar writes to one file, from LZH path aliases, ARC names
// given twice, RAR names alike but for case or a stray byte unar escapes:
// each archive is valid for lsar, and each member is fingerprinted, those
// unpacked over from an unpack of their own, once. A member that comes out
// alone at another path than its name says (unar writes an ARC's
// "./GAME.DAT" as "._GAME.DAT") is not trusted to be the one asked for: the
// name is named, and the add fails as not checked whole.
TEST_F(AddTest, MembersUnarWritesToOneFileAreEachUnpackedAlone) {
  const struct {
    const char* name;
    std::string bytes;
    std::vector<std::string> members;  // the data of each
    bool alone = true;                 // false: each could not be unpacked alone
  } cases[] = {
      {"CASE.RAR",
       rar4_archive({{"GAME.DAT", "known"}, {"game.dat", "other"}}),
       {"known", "other"}},
      {"DOT.RAR",
       rar5_archive({{"GAME.DAT", "known"}, {"./GAME.DAT", "other"}}),
       {"known", "other"}},
      {"ESCAPE.RAR",
       rar5_archive({{"GAME.DAT", "known"}, {"\x82.DAT", "x"}, {"%82.DAT", "y"}}),
       {"known", "x", "y"}},
      {"ALIAS.LZH",
       make_lzh({{"GAME.DAT", "known"}, {"A\\..\\game.dat", "other"}}),
       {"known", "other"}},
      {"NUL.LZH", make_lzh({{"GAME.DAT", "known"}, {"GAME.DAT\0X"s, "other"}}), {"known", "other"}},
      {"SAME.ARC", make_arc({{"GAME.DAT", "known"}, {"GAME.DAT", "other"}}), {"known", "other"}},
      {"DOT.ARC",
       make_arc({{"GAME.DAT", "known"}, {"./GAME.DAT", "other"}}),
       {"known", "other"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(host("c/files"));
    std::filesystem::remove(host("c/QAT/DATABASE.DB"));
    put("c/files/"s + c.name, c.bytes);
    ASSERT_EQ(shell("c/files", "lsar -t "s + c.name + " >/dev/null"), 0);
    const WalkResult added = add("C:\\FILES\\", false, false);
    EXPECT_TRUE(added.status.ok());
    EXPECT_EQ(added.outcome, c.alone ? WalkOutcome::kWhole : WalkOutcome::kIncomplete) << log();
    std::vector<Rec> expected;
    for (const std::string& data : c.members) expected.push_back(rec_of(data));
    EXPECT_EQ(sorted(records()), sorted(expected));
    EXPECT_EQ(count_in_log("   *** WARNING : Members of the same name 'GAME.DAT' in 'C:\\FILES\\"s +
                           c.name + "': only one was unpacked ***"),
              c.alone ? 0 : 1);
    expect_no_work_dirs();
  }
}

// One snapshot per file: a file that grows while it is read (an upload
// still arriving) is named and not recorded, and the add fails as not
// checked whole; a file that stays as it is is recorded.
TEST_F(AddTest, AFileThatChangesWhileItIsReadIsNamedAndNotRecorded) {
  put("c/files/GROWING.DAT", std::string(64 << 20, 'g'));
  put("c/files/STILL.TXT", "still\n");
  std::atomic<bool> done = false;
  std::thread writer([&] {
    std::FILE* out = std::fopen(host("c/files/GROWING.DAT").c_str(), "ab");
    while (out != nullptr && !done) {
      std::fputc('x', out);
      std::fflush(out);
    }
    if (out != nullptr) std::fclose(out);
  });
  const WalkResult result = add("C:\\FILES\\", false, false);
  done = true;
  writer.join();
  EXPECT_EQ(result.outcome, WalkOutcome::kIncomplete);
  EXPECT_EQ(records(), std::vector<Rec>{rec_of("still\n")});
  EXPECT_EQ(
      count_in_log("   *** WARNING : 'C:\\FILES\\GROWING.DAT' changed while it was read ***\n"), 1)
      << log();
}

TEST_F(AddTest, TruncatedArchivesKeepEveryRecordAlreadyThere) {
  put("c/QAT/DATABASE.DB", std::string("DB02") + std::string(30, '\x11'));
  std::vector<std::pair<std::string, std::string>> members;
  for (int i = 0; i < 4; ++i)
    members.push_back({"M" + std::to_string(i), std::string(2000, 'm' + i)});
  make_archive("c/files/CUT.ZIP", "zip -q -X -0", members);
  make_archive("c/files/CUT.ARJ", "arj a -y -m0", members);
  put("c/files/CUT.LZH", make_lzh(members));
  for (const char* name : {"c/files/CUT.ZIP", "c/files/CUT.ARJ", "c/files/CUT.LZH"}) {
    std::filesystem::resize_file(host(name), std::filesystem::file_size(host(name)) - 2500);
  }

  for (bool unpack_all : {false, true}) {
    SCOPED_TRACE(unpack_all ? "unpack all" : "in place");
    const std::string before = read_host("c/QAT/DATABASE.DB");
    ASSERT_EQ(add("C:\\FILES\\", unpack_all, false).outcome, WalkOutcome::kIncomplete);
    const std::string after = read_host("c/QAT/DATABASE.DB");
    EXPECT_EQ(after.substr(0, before.size()), before);
    EXPECT_EQ(after.size() % 10, 4u);
  }
  // In place, ZIP and ARJ keep the members before the cut; the LZH is
  // unpacked either way and its archiver fails.
  EXPECT_EQ(count_in_log("   *** WARNING : Defective archive 'C:\\FILES\\CUT.ZIP' ***"), 1);
  EXPECT_EQ(count_in_log("   *** WARNING : Defective archive 'C:\\FILES\\CUT.ARJ' ***"), 1);
  EXPECT_EQ(count_in_log("   *** WARNING : Can't unpack 'C:\\FILES\\CUT.LZH' ***"), 2);
  EXPECT_EQ(count_in_log("   *** WARNING : Can't unpack 'C:\\FILES\\CUT.ZIP' ***"), 1);
  EXPECT_EQ(count_in_log("   *** WARNING : Can't unpack 'C:\\FILES\\CUT.ARJ' ***"), 1);
  expect_no_work_dirs();
}

TEST_F(AddTest, DatabaseOpenFailuresAddNothing) {
  put("c/files/A.TXT", "a");
  // An empty database file gets the magic first.
  put("c/QAT/DATABASE.DB", "");
  ASSERT_TRUE(add("C:\\FILES\\", false, false).ok());
  EXPECT_EQ(records(), std::vector<Rec>{rec_of("a")});

  // A file of another kind is not appended to.
  const std::string broken = "XYZ";
  put("c/QAT/DATABASE.DB", broken);
  EXPECT_EQ(add("C:\\FILES\\", false, false).status.code(), Status::kNotDatabase);
  EXPECT_EQ(read_host("c/QAT/DATABASE.DB"), broken);
  EXPECT_EQ(count_in_log("   *** ERROR : 'C:\\QAT\\DATABASE.DB' is not a duplication database: "
                         "it does not begin with DB02 ***"),
            1);

  // A database held by another run: one attempt, message 57712 with "add".
  put("c/QAT/DATABASE.DB", "DB02");
  auto other = fs().open("C:\\QAT\\DATABASE.DB", "r+b", Share::deny_all);
  ASSERT_TRUE(other);
  EXPECT_EQ(add("C:\\FILES\\", false, false).status.code(), Status::kCannotOpen);
  char expected[128];
  std::snprintf(expected, sizeof expected, message(session_.help, kMsgDupFileOpen), "add");
  EXPECT_EQ(count_in_log("   *** ERROR : " + std::string(expected) + " ***"), 1);
}

// A disk that fills during an add leaves whole records: the write that
// failed is cut back and reported, and the next add appends after it.
TEST_F(AddTest, FullDiskLeavesWholeRecords) {
  for (int i = 0; i < 5; ++i)
    put("c/files/F" + std::to_string(i) + ".TXT", std::string(i + 1, 'f'));
  session_.config.disk_buffer_size = 20;  // two records a write
  struct Case {
    int64_t room;    // bytes the disk takes
    size_t records;  // whole records left
  };
  for (const Case& c : {Case{0, 0}, Case{2, 0}, Case{4 + 27, 2}, Case{4 + 47, 4}}) {
    SCOPED_TRACE(c.room);
    std::filesystem::remove(host("c/QAT/DATABASE.DB"));
    FaultyFileSystem faulty(fs());
    faulty.fill_disk_after(c.room);
    EXPECT_EQ(add("C:\\FILES\\", false, false, nullptr, &faulty).status.code(),
              Status::kCannotWrite);
    const size_t size = read_host("c/QAT/DATABASE.DB").size();
    EXPECT_EQ(size, c.room < 4 ? 0 : 4 + 10 * c.records);
    faulty.clear_faults();
    ASSERT_TRUE(add("C:\\FILES\\", false, false, nullptr, &faulty).ok());
    EXPECT_EQ(records().size(), c.records + 5);
  }
  EXPECT_EQ(count_in_log(
                "   *** ERROR : Can't write 'C:\\QAT\\DATABASE.DB' (No space left on device) ***"),
            4);
}

// Wherever the disk fills, the database keeps its magic and whole records
// (what it held before the run), and the run reports that it could not write.
TEST_F(AddTest, FullDiskKeepsWhatTheDatabaseHeld) {
  for (int i = 0; i < 30; ++i) put("c/files/F" + std::to_string(i) + ".TXT", std::to_string(i));
  FaultyFileSystem faulty(fs());
  const std::string one_record = "DB02" + std::string(10, 'r');
  const struct {
    std::string before;
    int room;
    std::string after;
  } cases[] = {
      {one_record, 0, one_record},
      {one_record, 3, one_record},
      {one_record, 4, one_record},
      {one_record, 25, one_record},
      {one_record, 299, one_record},
      {"", 0, ""},
      {"", 2, ""},
      {"", 4, "DB02"},
      {"", 13, "DB02"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.before.size()) + " bytes, room " + std::to_string(c.room));
    put("c/QAT/DATABASE.DB", c.before);
    faulty.fill_disk_after(c.room);
    EXPECT_EQ(add("C:\\FILES\\", false, false, nullptr, &faulty).status.code(),
              Status::kCannotWrite);
    faulty.clear_faults();
    EXPECT_EQ(read_host("c/QAT/DATABASE.DB"), c.after);
  }
  EXPECT_EQ(count_in_log(
                "   *** ERROR : Can't write 'C:\\QAT\\DATABASE.DB' (No space left on device) ***"),
            static_cast<int>(std::size(cases)));
}

// ---------------------------------------------------------------------------
// Safety: links and odd names never lead outside.

TEST_F(AddTest, LinksInAnUnpackedArchiveAreNeitherReadNorFollowed) {
  const std::string secret = "outside secret\n";
  put("outside/secret.txt", secret);
  put("outside/dir/keep.txt", "keep me\n");
  make_host_dir("scratch");
  put("scratch/normal.txt", "normal\n");
  std::filesystem::create_directory_symlink(host("outside/dir"), host("scratch/linkdir"));
  std::filesystem::create_symlink(host("outside/secret.txt"), host("scratch/linkfile"));
  ASSERT_EQ(shell("scratch", "zip -q -X --symlinks '" + host("c/files/LINKS.ZIP") +
                                 "' normal.txt linkdir linkfile"),
            0);

  // Each link is named, and the add fails as not checked whole: unpacked on
  // DOS it would be a file holding the link's text.
  EXPECT_EQ(add("C:\\FILES\\", true, false).outcome, WalkOutcome::kIncomplete);
  EXPECT_EQ(records(), std::vector<Rec>{rec_of("normal\n")});
  EXPECT_EQ(count_in_log("is a symbolic link: not checked"), 2) << log();
  EXPECT_EQ(read_host("outside/secret.txt"), secret);
  EXPECT_EQ(read_host("outside/dir/keep.txt"), "keep me\n");
  expect_no_work_dirs();
}

// A link in the board's area is read only when it leads to a file on a
// mapped drive: one to a host file elsewhere is named and never read.
TEST_F(AddTest, LinksInTheAreaAreReadOnlyWhenTheyStayOnTheDrives) {
  put("outside/secret.txt", "outside secret\n");
  put("d/other.txt", "on drive D\n");
  put("c/files/PLAIN.TXT", "plain\n");
  std::filesystem::create_symlink(host("outside/secret.txt"), host("c/files/SHADOW"));
  std::filesystem::create_symlink(host("d/other.txt"), host("c/files/OTHER.TXT"));
  std::filesystem::create_symlink(host("c/files/nowhere"), host("c/files/DANGLING"));
  EXPECT_EQ(add("C:\\FILES\\", false, false).outcome, WalkOutcome::kIncomplete);
  EXPECT_EQ(sorted(records()), sorted({rec_of("plain\n"), rec_of("on drive D\n")}));
  EXPECT_EQ(count_in_log("is a link to outside the mapped drives: not read"), 2) << log();
  EXPECT_EQ(count_in_log("Total number of files added:  4\n"), 1) << log();
}

TEST_F(AddTest, LeftoverWorkDirectoryThatIsALinkIsReplacedNotEmptied) {
  put("outside/precious.txt", "precious\n");
  std::filesystem::create_directory_symlink(host("outside"), host("d/WORK/$QATADD.WRK"));
  make_archive("c/files/A.ZIP", "zip -q -X", {{"A.TXT", "a"}});
  ASSERT_TRUE(add("C:\\FILES\\", true, false).ok());
  EXPECT_EQ(records(), std::vector<Rec>{rec_of("a")});
  EXPECT_EQ(read_host("outside/precious.txt"), "precious\n");
}

// A work space another run unpacks in is no leftover: a run that meets it
// leaves it as it is and waits for it, taking its turn once that run is done
// with it; with no wait left, or at its stop, it gets none and says why.
TEST_F(AddTest, AWorkSpaceInUseIsWaitedForNotTakenForALeftover) {
  const std::string work = host("d/WORK/$QATADD.WRK");
  const auto later = std::chrono::steady_clock::now() + std::chrono::hours(1);
  LeftoverRemoval first_run(session_.stop, std::chrono::hours(1));
  LeftoverRemoval second_run(session_.stop, std::chrono::hours(1));
  WorkSpace::Failure failure;
  const auto make = [&](LeftoverRemoval& run, const RemovalBound& bound,
                        const WorkSpaceWait& wait) {
    return WorkSpace::make(fs(), session_.config, host("c/files"), 100, 1, bound, run, wait,
                           &failure);
  };
  std::optional<WorkSpace> in_use = make(first_run, {{}, later}, {});
  ASSERT_TRUE(in_use && in_use->host_dir() == work);
  std::ofstream(work + "/UNPACKED.TXT") << "unpacked";
  EXPECT_FALSE(make(second_run, {{}, later}, {}));
  EXPECT_EQ(failure.error, kSharingViolation);
  EXPECT_EQ(failure.dir, work);
  StopSource stopping;
  EXPECT_FALSE(make(second_run, {stopping.token(), later},
                    {3600, [&](const std::string&) { stopping.request_stop(1); }}));
  EXPECT_EQ(failure.error, EINTR);
  EXPECT_EQ(read_host("d/WORK/$QATADD.WRK/UNPACKED.TXT"), "unpacked");
  EXPECT_FALSE(std::filesystem::exists(host("d/WORK/$QATOLD.WRK")));
  // The first run is done with it while the second waits.
  std::string waited_for;
  const std::optional<WorkSpace> taken =
      make(second_run, {{}, later}, {3600, [&](const std::string& dir) {
                                       waited_for = dir;
                                       in_use.reset();
                                     }});
  EXPECT_EQ(waited_for, work);
  ASSERT_TRUE(taken && taken->host_dir() == work);
  EXPECT_TRUE(std::filesystem::is_empty(work));
  EXPECT_GE(taken->deadline(), later);
}

// A work space left over (by a killed run, or an upload whose time ran out
// before it was removed) is moved aside, never removed before the upload
// that finds it goes on; it goes in the background of a later walk.
TEST_F(AddTest, LeftoverWorkSpacesGoInTheBackgroundNotFirst) {
  const std::string work = host("d/WORK/$QATADD.WRK");
  const std::string aside = host("d/WORK/$QATOLD.WRK");
  const auto fill = [](const std::string& dir) {
    for (int i = 0; i < 50; ++i) {
      std::filesystem::create_directories(dir + "/" + std::to_string(i) + "/SUB");
      std::ofstream(dir + "/" + std::to_string(i) + "/FILE");
    }
  };
  const auto make_space = [&](const RemovalBound& bound, LeftoverRemoval& leftovers) {
    WorkSpace::Failure failure;
    std::optional<WorkSpace> space = WorkSpace::make(fs(), session_.config, host("c/files"), 100,
                                                     1, bound, leftovers, {}, &failure);
    EXPECT_TRUE(space && space->host_dir() == work && std::filesystem::is_empty(work));
    return space;
  };
  const auto entries = [](const std::string& dir) {
    return std::distance(std::filesystem::directory_iterator(dir), {});
  };
  const auto later = std::chrono::steady_clock::now() + std::chrono::hours(1);
  fill(work);
  StopSource stopping;
  stopping.request_stop(1);
  // In a run that is stopping (or past its upload's time) nothing is
  // removed, and each upload still gets its work space.
  for (const RemovalBound& bound :
       {RemovalBound{stopping.token(), later},
        RemovalBound{{}, std::chrono::steady_clock::now() - std::chrono::seconds(1)}}) {
    LeftoverRemoval leftovers(stopping.token(), std::chrono::hours(1));
    std::optional<WorkSpace> space = make_space(bound, leftovers);
    fill(work);  // what the upload wrote
  }
  EXPECT_EQ(entries(work), 50);
  EXPECT_EQ(entries(aside), 2);
  EXPECT_EQ(entries(aside + "/1"), 50);

  // A later walk removes them while its uploads go on; its own work spaces
  // go within their upload's time.
  {
    LeftoverRemoval leftovers(session_.stop, std::chrono::hours(1));
    std::optional<WorkSpace> space = make_space({{}, later}, leftovers);
    fill(work);
    EXPECT_TRUE(wait_until([&] { return !std::filesystem::exists(aside); }));
  }
  EXPECT_FALSE(std::filesystem::exists(work));
  expect_no_work_dirs();

  // A walk never takes what a work space holds for uploads.
  put("c/files/$QATOLD.WRK/1/JUNK.TXT", "junk\n");
  put("c/files/$QATADD.WRK/JUNK.TXT", "junk\n");
  put("c/files/SUB/KEEP.TXT", "keep\n");
  ASSERT_TRUE(add("C:\\FILES\\", false, true).ok()) << log();
  EXPECT_EQ(records(), std::vector<Rec>{rec_of("keep\n")});
}

// A name with a backslash (made on Unix, or a member unpacked as it stands)
// is the one file it names: recorded like any other, and never read as a
// DOS path, as which "X\..\..\OUTSIDE.TXT" would climb out of its folder.
TEST_F(AddTest, NamesWithBackslashesAreRecordedAsTheFilesTheyName) {
  put("c/OUTSIDE.TXT", "outside\n");
  put("c/files/X\\..\\..\\OUTSIDE.TXT", "inside\n");
  put("c/files/OK.TXT", "ok\n");
  put("c/files/DIR\\SUB/IN.TXT", "in a folder\n");
  ASSERT_TRUE(add("C:\\FILES\\", false, true).ok());
  EXPECT_EQ(sorted(records()),
            sorted({rec_of("inside\n"), rec_of("ok\n"), rec_of("in a folder\n")}));
  EXPECT_EQ(count_in_log("Total number of files added:  3\n"), 1);

  // unzip writes members "A\..\..\PRECIOUS.TXT" and "SUB\INNER.ZIP" under
  // those very names, and "DIR\X/IN.ZIP" in a folder "DIR\X"; the archives
  // among them are unpacked in turn.
  std::filesystem::remove(host("c/QAT/DATABASE.DB"));
  std::filesystem::remove(host("c/files/X\\..\\..\\OUTSIDE.TXT"));
  std::filesystem::remove(host("c/files/OK.TXT"));
  std::filesystem::remove_all(host("c/files/DIR\\SUB"));
  put("d/PRECIOUS.TXT", "precious\n");
  make_archive("c/inner.zip", "zip -q -X", {{"DEEP.TXT", "deep\n"}});
  const std::string inner = read_host("c/inner.zip");
  make_archive("c/files/SLIP.ZIP", "zip -q -X",
               {{"A\\..\\..\\PRECIOUS.TXT", "evil\n"},
                {"SUB\\INNER.ZIP", inner},
                {"DIR\\X/IN.ZIP", inner},
                {"GOOD.TXT", "good\n"},
                {".HIDDEN.EXE", "hidden\n"},
                {".D/IN.TXT", "in a dot folder\n"}});
  ASSERT_TRUE(add("C:\\FILES\\", true, false).ok());
  EXPECT_EQ(sorted(records()),
            sorted({rec_of("evil\n"), rec_of("deep\n"), rec_of("deep\n"), rec_of("good\n"),
                    rec_of("hidden\n"), rec_of("in a dot folder\n")}));
  EXPECT_EQ(read_host("d/PRECIOUS.TXT"), "precious\n");
  EXPECT_EQ(count_in_log("Can't"), 0) << log();
  // Each is removed by its host name with the work directory.
  expect_no_work_dirs();
}

// The board, in a DOS emulator, appends to the database without host locks and
// with its records in a buffer until it closes the file. The add's records go
// in only while nobody else has the file open: after the board's, never over
// them; a board that keeps the file open past the wait fails the add.
TEST_F(AddTest, AppendsWaitForTheBoardToLetGoOfTheDatabase) {
  const std::string magic(kDupMagic, kDupMagicSize);
  const std::string old_record("OLDRECORD!"), board_records("BOARDREC1!BOARDREC2!");
  write_host("c/files/A.TXT", "some text");
  for (const bool board_closes : {true, false}) {
    SCOPED_TRACE(board_closes);
    write_host("c/QAT/DATABASE.DB", magic + old_record);
    BoardProcess board(host("c/QAT/DATABASE.DB"), board_records);
    clock_.on_sleep = [&] {
      if (board_closes) board.close();
    };
    const WalkResult result = add("C:\\files\\*.*", false, false);
    clock_.on_sleep = nullptr;
    ASSERT_TRUE(board.close() || board_closes);
    const std::string bytes = read_host("c/QAT/DATABASE.DB");
    ASSERT_EQ(bytes.substr(0, magic.size() + 30), magic + old_record + board_records);
    if (board_closes) {
      EXPECT_TRUE(result.ok());
      EXPECT_EQ(bytes.size(), magic.size() + 40);  // A.TXT's record after the board's
    } else {
      EXPECT_EQ(result.status.code(), Status::kCannotWrite);
      EXPECT_EQ(bytes.size(), magic.size() + 30);
      EXPECT_NE(
          session_log_text().find("'C:\\QAT\\DATABASE.DB' is being written by another program"),
          std::string::npos);
    }
  }
}

// Part of a record, or of the magic, at the database's end, with no other
// program writing the file, is what a power cut left of an append: dropped,
// said in a warning and its bytes logged, before the add's records. The
// board's record in the making is waited for and never cut: a board that
// keeps the file open past the wait fails the add, the file as it was.
TEST_F(AddTest, APartialRecordIsDroppedOnlyWhenNoOtherProgramWritesIt) {
  const std::string magic(kDupMagic, kDupMagicSize);
  const std::string old_record("OLDRECORD!"), board_records("BOARDREC1!BOARDREC2!");
  const struct {
    const char* what;
    std::string database;
    size_t board_flushed;  // 0: no board
    bool board_closes;
    Status::Code result;
    std::string kept;     // what the database begins with after the add
    const char* dropped;  // the warning's bytes and the log's, or nullptr
  } cases[] = {
      {"part of a record", magic + old_record + "REC", 0, false, Status::kOk, magic + old_record,
       "the 3 bytes that ended 'C:\\QAT\\DATABASE.DB', part of an append no run finished ***\n"
       "   The bytes dropped: 52 45 43"},
      {"part of the magic", "DB", 0, false, Status::kOk, magic,
       "the 2 bytes that ended 'C:\\QAT\\DATABASE.DB', part of an append no run finished ***\n"
       "   The bytes dropped: 44 42"},
      {"the board finishes its record", magic + old_record, 5, true, Status::kOk,
       magic + old_record + board_records, nullptr},
      {"the board keeps writing", magic + old_record, 5, false, Status::kBadSize,
       magic + old_record + board_records.substr(0, 5), nullptr},
  };
  put("c/files/A.TXT", "a");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    put("c/QAT/DATABASE.DB", c.database);
    std::optional<BoardProcess> board;
    if (c.board_flushed > 0)
      board.emplace(host("c/QAT/DATABASE.DB"), board_records, c.board_flushed);
    clock_.on_sleep = [&] {
      if (c.board_closes) board->close();
    };
    const WalkResult result = add("C:\\FILES\\", false, false);
    clock_.on_sleep = nullptr;
    const std::string bytes = read_host("c/QAT/DATABASE.DB");
    if (board) board->close();
    EXPECT_EQ(result.status.code(), c.result);
    EXPECT_EQ(bytes.substr(0, c.kept.size()), c.kept);
    EXPECT_EQ(bytes.size(), c.kept.size() + (result.ok() ? kDupRecordSize : 0));
    EXPECT_EQ(count_in_log("Dropped"), c.dropped ? 1 : 0) << log();
    if (c.dropped) {
      EXPECT_EQ(count_in_log(std::string("WARNING : Dropped ") + c.dropped + "\n"), 1) << log();
    }
    if (c.result == Status::kBadSize) {
      EXPECT_EQ(count_in_log("is being written by another program"), 1);
    }
    session_.session_log.reset();
    open_session_log();
  }
}

}  // namespace
}  // namespace qat
