/*
 * Tests the duplicate checking form on a host file system prepared with a database and an index
 * under C:\QAT and a C:\ZDCS directory. Each test queues keys and screen checks on the driver,
 * runs the form directly or through keep(), and then compares the stored ConfigRecord and the
 * reports. The looping tests set the fields they depend on before each case, because keeping the
 * form derives and clears fields.
 */
#include "manager/forms/dup_parameters.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "manager/forms/settings_form_test.h"

namespace qat {
namespace {

using ui::Key;

// Window rows 9 to 17, columns 9 to 69: inside row r is screen row 10 + r,
// inside column c is screen column 10 + c.
class DupParametersTest : public SettingsFormTest {
 protected:
  // These defaults describe internal checking, limits inside 1 to 99 and both files present, so
  // keeping the form unchanged reports nothing.
  void SetUp() override {
    SettingsFormTest::SetUp();
    // ChecksInOrder expects the current directory to still be this start directory after every
    // check.
    session_.start_dir = "C:\\";
    make_host_dir("c/QAT");
    make_host_dir("c/ZDCS");
    write_host("c/QAT/DATABASE.DB", "DB02");
    write_host("c/QAT/DATABASE.IDX", "DB02");
    ConfigRecord& c = session_.config;
    c.dup_checking = 1;
    c.default_total_dup_limit = 80;
    c.default_exe_dup_limit = 90;
    std::strcpy(c.dup_database, "C:\\QAT\\DATABASE.DB");
    std::strcpy(c.dup_index, "C:\\QAT\\DATABASE.IDX");
    c.dup_high_perf_index = 1;
  }
};

TEST_F(DupParametersTest, ShowsTheSevenFieldsAsTabled) {
  std::strcpy(session_.config.zdcs_dir, "C:\\ZDCS\\");
  driver_.push_action([this] {
    const ui::Screen& screen = driver_.screen();
    EXPECT_EQ(screen.at(9, 9).ch, 0xDA);
    EXPECT_EQ(screen.at(17, 69).ch, 0xD9);
    EXPECT_NE(screen.row_text(9).find(" Duplicate Checking "), std::string::npos);
    const ShownField fields[] = {
        {10, 11, "Duplication checking  (None/Internal/Zdcs)", 55, 1, "I"},
        {11, 11, "Default total duplication limit  (%)", 55, 3, "80"},
        {12, 11, "Default executable duplication limit  (%)", 55, 3, "90"},
        {13, 11, "Duplication database", 39, 30, "C:\\QAT\\DATABASE.DB"},
        {14, 11, "Duplication database index", 39, 30, "C:\\QAT\\DATABASE.IDX"},
        {15, 11, "High performance database index  (Yes/No)", 55, 1, "Y"},
        {16, 11, "ZDCS subdirectory", 39, 30, "C:\\ZDCS\\"},
    };
    expect_fields(fields);
    EXPECT_NE(screen.row_text(17).find(" F1-Help  F10-Keep  ESC-Abort "), std::string::npos);
  });
  driver_.push(Key::kEsc);
  dup_parameters_form(session_);
  EXPECT_EQ(driver_.pending(), 0u);
}

// After Esc the record matches byte for byte and no change is marked. Keeping with no keys also
// leaves every byte equal, yet it marks the configuration changed.
TEST_F(DupParametersTest, EscChangesNothingAndF10MarksTheConfigurationChanged) {
  const ConfigRecord before = session_.config;
  driver_.push(ui::chars("z"));
  driver_.push(Key::kTab);
  driver_.push(ui::chars("5"));
  driver_.push(Key::kEsc);
  dup_parameters_form(session_);
  EXPECT_EQ(std::memcmp(&before, &session_.config, sizeof before), 0);
  EXPECT_FALSE(session_.config_changed);

  EXPECT_EQ(keep(dup_parameters_form), std::vector<std::string>{});
  EXPECT_EQ(std::memcmp(&before, &session_.config, sizeof before), 0);
  EXPECT_TRUE(session_.config_changed);
}

TEST_F(DupParametersTest, CheckingLettersBothWays) {
  const struct {
    uint8_t stored;
    const char* shown;
    const char* typed;  // nothing: kept as shown
    uint8_t kept;
  } cases[] = {
      {0, "N", "", 0},  {1, "I", "", 1},  {2, "Z", "", 2},  {7, "N", "", 0},
      {0, "N", "i", 1}, {1, "I", "z", 2}, {2, "Z", "n", 0}, {1, "I", "x", 1},  // x refused
  };
  for (const auto& t : cases) {
    ConfigRecord& c = session_.config;
    c.dup_checking = t.stored;
    // Derivation clears the database fields under ZDCS and the ZDCS subdirectory under internal
    // checking, so each case puts valid paths back and expects no reports.
    std::strcpy(c.dup_database, "C:\\QAT\\DATABASE.DB");
    std::strcpy(c.dup_index, "C:\\QAT\\DATABASE.IDX");
    std::strcpy(c.zdcs_dir, "C:\\ZDCS\\");
    driver_.push_action([&] { EXPECT_EQ(driver_.screen().text(10, 55, 1), t.shown); });
    driver_.push(ui::chars(t.typed));
    EXPECT_EQ(keep(dup_parameters_form), std::vector<std::string>{}) << t.typed;
    EXPECT_EQ(session_.config.dup_checking, t.kept) << int{t.stored} << t.typed;
  }
}

TEST_F(DupParametersTest, LimitsAndIndexKindAreStoredAsTyped) {
  // Tab to the total limit and type 7, Tab to the executable limit and empty it, then three Tabs
  // past the two file fields to the index kind, switched from Y to N. The executable limit of 0
  // gives the one report.
  driver_.push(Key::kTab);
  driver_.push(ui::chars("7"));
  driver_.push(Key::kTab);
  driver_.push(Key::kCtrlY);  // empty: 0
  driver_.push({Key::kTab, Key::kTab, Key::kTab});
  driver_.push(ui::chars("n"));
  driver_.push(Key::kEnter);  // the index kind changed: the warning waits for a key
  EXPECT_EQ(keep(dup_parameters_form), std::vector<std::string>{"E177"});
  const ConfigRecord& c = session_.config;
  EXPECT_EQ(c.default_total_dup_limit, 7);
  EXPECT_EQ(c.default_exe_dup_limit, 0);
  EXPECT_EQ(c.dup_high_perf_index, 0);
}

// Every check after F10, in order, with what it leaves stored.
TEST_F(DupParametersTest, ChecksInOrder) {
  // Each case sets the checking, limits and paths, then lists the reports in the order they appear
  // and what stays in the database and ZDCS fields. Under None nothing is checked or cleared.
  // Under internal checking the ZDCS field is cleared, and missing or wrong database files only
  // warn. Under ZDCS the subdirectory gains a backslash even when it is then reported, an empty
  // one stays empty, and the database field is cleared.
  const struct {
    const char* name;
    uint8_t checking;
    uint16_t total, exe;
    const char* database;
    const char* index;
    const char* zdcs;
    std::vector<std::string> reported;
    const char* database_kept;
    const char* zdcs_kept;
  } cases[] = {
      {"none checks nothing", 0, 0, 100, "C:\\NO.DB", "", "D:\\X", {}, "C:\\NO.DB", "D:\\X"},
      {"total 0",
       1,
       0,
       50,
       "C:\\QAT\\DATABASE.DB",
       "C:\\QAT\\DATABASE.IDX",
       "C:\\ZDCS\\",
       {"E176"},
       "C:\\QAT\\DATABASE.DB",
       ""},
      {"both limits, files missing",
       1,
       100,
       0,
       "C:\\QAT\\NONE.DB",
       "C:\\QAT\\NONE.IDX",
       "",
       {"E176", "E177", "warning E170 db/cfg",
        "warning E17E C:\\QAT\\NONE.DB No such file or directory", "warning E170 idx/cfg",
        "warning E17E C:\\QAT\\NONE.IDX No such file or directory"},
       "C:\\QAT\\NONE.DB",
       ""},
      {"a folder named as the database",
       1,
       50,
       50,
       "C:\\QAT",
       "C:\\QAT\\DATABASE.IDX",
       "",
       {"warning E170 db/cfg", "warning E17E C:\\QAT Is a directory"},
       "C:\\QAT",
       ""},
      {"limit 99 and 1 pass",
       1,
       99,
       1,
       "",
       "C:\\QAT\\DATABASE.IDX",
       "",
       {"warning E170 db/cfg"},
       "",
       ""},
      {"zdcs gets its backslash",
       2,
       50,
       50,
       "C:\\QAT\\DATABASE.DB",
       "C:\\QAT\\DATABASE.IDX",
       "C:\\ZDCS",
       {},
       "",
       "C:\\ZDCS\\"},
      {"zdcs without drive", 2, 50, 50, "", "", "\\ZDCS", {"E171"}, "", "\\ZDCS\\"},
      {"zdcs not there", 2, 0, 50, "", "", "C:\\NOWHERE", {"E176", "E172"}, "", "C:\\NOWHERE\\"},
      {"zdcs empty", 2, 50, 50, "", "", "", {"E171", "E172"}, "", ""},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    ConfigRecord& c = session_.config;
    c.dup_checking = t.checking;
    c.default_total_dup_limit = t.total;
    c.default_exe_dup_limit = t.exe;
    std::strcpy(c.dup_database, t.database);
    std::strcpy(c.dup_index, t.index);
    std::strcpy(c.zdcs_dir, t.zdcs);
    EXPECT_EQ(keep(dup_parameters_form), t.reported);
    EXPECT_EQ(field_text(c.dup_database), t.database_kept);
    EXPECT_EQ(field_text(c.zdcs_dir), t.zdcs_kept);
    EXPECT_EQ(c.default_total_dup_limit, t.total);
    // ZDCS checking also empties the index and switches the high performance index off.
    if (t.checking == 2) {
      EXPECT_EQ(field_text(c.dup_index), "");
      EXPECT_EQ(c.dup_high_perf_index, 0);
    }
    // No check leaves the current directory moved from the start directory.
    EXPECT_EQ(fs().current_directory(), "C:\\");
  }
}

// The cases cover a real change with sound, a real change in quiet mode, no change, and a change
// with checking off; only the first one beeps.
TEST_F(DupParametersTest, IndexKindChangeWarnsOnlyWhileCheckingIsOn) {
  const struct {
    uint8_t checking;
    uint8_t before;
    const char* typed;
    bool quiet;
    int beeps;  // 0: no warning window
  } cases[] = {
      {1, 0, "y", false, 1},
      {1, 1, "n", true, 0},
      {1, 1, "y", false, 0},
      {0, 0, "y", false, 0},
  };
  for (const auto& t : cases) {
    ConfigRecord& c = session_.config;
    c.dup_checking = t.checking;
    c.dup_high_perf_index = t.before;
    session_.quiet_mode = t.quiet;
    // The warning is due only when the typed letter differs from the stored kind and checking is
    // on.
    const bool warned = t.before != (t.typed[0] == 'y') && t.checking != 0;
    const int beeps_before = driver_.beeps();
    // Five Tabs reach the sixth field, the high performance index.
    driver_.push({Key::kTab, Key::kTab, Key::kTab, Key::kTab, Key::kTab});
    driver_.push(ui::chars(t.typed));
    driver_.push(Key::kF10);
    // The screen check and Enter are queued after F10, so they run while the warning window waits
    // for its key.
    if (warned) {
      driver_.push_action([this] {
        const ui::Screen& screen = driver_.screen();
        EXPECT_NE(screen.row_text(9).find(" WARNING "), std::string::npos);
        EXPECT_EQ(screen.at(9, 13).ch, 0xC9);  // double border
        std::string inside;
        for (int row = 10; row <= 13; ++row) inside += screen.row_text(row);
        EXPECT_NE(inside.find("Press any key to continue..."), std::string::npos);
      });
      driver_.push(Key::kEnter);
    }
    dup_parameters_form(session_);
    EXPECT_EQ(driver_.pending(), 0u);
    EXPECT_EQ(driver_.beeps() - beeps_before, t.beeps) << int{t.before} << t.typed;
    // The index kind is stored as typed, whether or not a warning came.
    EXPECT_EQ(c.dup_high_perf_index, t.typed[0] == 'y' ? 1 : 0);
    EXPECT_EQ(reports(), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace qat
