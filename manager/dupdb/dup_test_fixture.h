// Test fixture for the operations on the duplication database: a batch
// session (timed pauses on a fake clock, so problem boxes close by
// themselves) with its working buffers and session log, the database
// C:\QAT\DATABASE.DB with its index C:\QAT\DATABASE.IDX, and helpers to write
// and read record files.
#ifndef QAT_MANAGER_DUPDB_DUP_TEST_FIXTURE_H_
#define QAT_MANAGER_DUPDB_DUP_TEST_FIXTURE_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "formats/dup_database.h"
#include "inspect/test_database.h"
#include "manager/dupdb/compile.h"
#include "manager/dupdb/import.h"
#include "manager/dupdb/repair.h"
#include "manager/session/operation_windows.h"
#include "manager/session/session_test_fixture.h"

namespace qat {

inline bool operator==(const DupRecord& a, const DupRecord& b) {
  return a.crc == b.crc && a.size == b.size && a.date == b.date;
}

// DOS date of a year and month, day 0, as every writer stores it.
constexpr uint16_t month_date(int year, int month) {
  return static_cast<uint16_t>((year - 1980) << 9 | month << 5);
}

inline std::string record_bytes(const std::vector<DupRecord>& records) {
  return std::string(reinterpret_cast<const char*>(records.data()),
                     records.size() * sizeof(DupRecord));
}

inline std::string database_bytes(const std::vector<DupRecord>& records) {
  return std::string(kDupMagic, kDupMagicSize) + record_bytes(records);
}

// The records of a database file's bytes (behind the magic).
inline std::vector<DupRecord> records_of(const std::string& bytes) {
  std::vector<DupRecord> records((bytes.size() - kDupMagicSize) / sizeof(DupRecord));
  std::memcpy(records.data(), bytes.data() + kDupMagicSize, records.size() * sizeof(DupRecord));
  return records;
}

class DupTest : public SessionTest {
 protected:
  static constexpr char kDatabase[] = "c/QAT/DATABASE.DB";
  static constexpr char kIndex[] = "c/QAT/DATABASE.IDX";

  void SetUp() override {
    SessionTest::SetUp();
    Session& s = session_;
    s.interactive_mode = false;
    s.pause_length_ticks = 0;
    s.config.disk_buffer_size = 8192;
    s.config.dup_records_per_read = 512;
    std::strcpy(s.config.dup_database, "C:\\QAT\\DATABASE.DB");
    std::strcpy(s.config.dup_index, "C:\\QAT\\DATABASE.IDX");
    ASSERT_TRUE(s.buffers.allocate(s.config.disk_buffer_size).ok());
    open_session_log();
    clock_.set_now({2001, 6, 10, 12, 0, 0});
  }

  void set_high_perf(bool on) { session_.config.dup_high_perf_index = on ? 1 : 0; }
  bool high_perf() const { return session_.config.dup_high_perf_index != 0; }

  void write_database(const std::vector<DupRecord>& records) {
    write_host(kDatabase, database_bytes(records));
  }
  std::string database() const { return read_host(kDatabase); }
  std::string index() const { return read_host(kIndex); }
  bool exists(const std::string& relative) const { return std::filesystem::exists(host(relative)); }

  // What a compile of these records must leave: the records sorted, each
  // crc and size once (tests give duplicates equal dates), none deleted, with
  // their index.
  TestDatabase compiled(std::vector<DupRecord> records) const {
    std::erase_if(records, [](const DupRecord& r) { return (r.date & 1) != 0; });
    const auto key = [](const DupRecord& r) {
      return std::pair<uint32_t, int32_t>(+r.crc, +r.size);
    };
    std::sort(records.begin(), records.end(),
              [&](const DupRecord& a, const DupRecord& b) { return key(a) < key(b); });
    records.erase(
        std::unique(records.begin(), records.end(),
                    [&](const DupRecord& a, const DupRecord& b) { return key(a) == key(b); }),
        records.end());
    return build_test_database(records, high_perf());
  }
  // Compiles and expects success.
  void compile_ok() { ASSERT_TRUE(compile().ok()) << log_text(); }
  // The operations as the menu runs them, with the session's windows and
  // reporter over a file system (the drives' own by default).
  CompileResult compile(const CompileJob& job = CompileJob(), FileSystem* file_system = nullptr) {
    SessionEngineContext op(session_);
    return compile_database(with(op, file_system), session_.buffers, job);
  }
  CompileResult repair(FileSystem* file_system = nullptr) {
    SessionEngineContext op(session_);
    return repair_database(with(op, file_system), session_.buffers);
  }
  Status import(std::string_view path, FileSystem* file_system = nullptr) {
    SessionEngineContext op(session_);
    return import_foreign_database(with(op, file_system), session_.buffers, path, 'F');
  }
  static EngineContext with(const SessionEngineContext& op, FileSystem* file_system) {
    EngineContext context = op.context();
    return file_system
               ? EngineContext{*file_system, context.config,   context.reporter, context.progress,
                               context.help, context.settings, context.stop}
               : context;
  }
  // The session log as written, with its line ends read back as "\n".
  std::string log_text() {
    std::string log = session_log_text();
    std::erase(log, '\r');
    return log;
  }
  // The session log lines of reported problems, in order.
  std::vector<std::string> problems() {
    std::vector<std::string> lines;
    const std::string log = log_text();
    for (size_t at = 0; (at = log.find("   ***", at)) != std::string::npos;) {
      const size_t end = log.find('\n', at);
      lines.push_back(log.substr(at, end - at));
      at = end;
    }
    return lines;
  }
  static std::string error_line(const std::string& text) {
    return "   *** ERROR : " + text + " ***";
  }
  static std::string warning_line(const std::string& text) {
    return "   *** WARNING : " + text + " ***";
  }
};

}  // namespace qat

#endif  // QAT_MANAGER_DUPDB_DUP_TEST_FIXTURE_H_
