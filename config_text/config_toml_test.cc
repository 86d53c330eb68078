#include "config_text/config_toml.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "config_text/changed_forms.h"
#include "config_text/config_text_test_fixture.h"
#include "config_text/field_notes.h"
#include "formats/config_fields.h"
#include "manager/config/configuration.h"
#include "manager/config/upload_directories.h"
#include "manager/session/session_test_fixture.h"

namespace qat {
namespace {

ConfigRecord empty_record() {
  ConfigRecord c{};
  std::memcpy(c.magic, kConfigMagic, sizeof kConfigMagic);
  return c;
}

// Every byte of a field made distinctive: texts filled to their length
// (with a quote and code page 437 characters among them), numbers, codes
// and Yes/No values that differ from field to field and from zero,
// reserved bytes set. With `form_values` every value is one its form can
// store; without, values no screen shows are among them.
template <typename Record>
void fill_distinctively(Record& record, std::span<const ConfigField> fields, int seed,
                        bool form_values = false) {
  for (const ConfigField& f : fields) {
    for (size_t e = 0; e < f.count; ++e) {
      const int n = seed + static_cast<int>(f.offset + e);
      const std::span<char> chars = field_chars(record, f, e);
      switch (f.kind) {
        case FieldKind::kText:
          for (size_t i = 0; i + 1 < f.width; ++i) chars[i] = "A'\x82\xC4Z\\"[(n + i) % 6];
          chars[f.width - 1] = '\0';
          break;
        case FieldKind::kCharacter:
          chars[0] = static_cast<char>('!' + n % 90);
          break;
        case FieldKind::kReserved:
          for (size_t i = 0; i < f.width; ++i) chars[i] = static_cast<char>(n + i + 1);
          break;
        case FieldKind::kYesNo:
          // 1, 2 or 3: also a value no screen shows
          write_number(record, f, form_values ? n % 2 : 1 + n % 3, e);
          break;
        case FieldKind::kCode: {
          const std::span<const SettingCode> codes = find_field_note(f.name)->codes;
          // with and without a word
          write_number(record, f, form_values ? codes[n % codes.size()].code : n % 4, e);
          break;
        }
        case FieldKind::kNumber:
        case FieldKind::kSigned: {
          const int64_t value = f.kind == FieldKind::kSigned ? -n : 1000 + n;
          const std::optional<FormRange> range = form_range(f.name);
          if (!form_values || !range) {
            write_number(record, f, value, e);
          } else {
            const int64_t steps = (range->high - range->low) / range->step + 1;
            write_number(record, f, range->high - (n % steps) * range->step, e);
          }
          break;
        }
      }
    }
  }
}

ConfigRecord distinctive_record(bool form_values = false) {
  ConfigRecord c = empty_record();
  fill_distinctively(c, kConfigFields, 7, form_values);
  std::memcpy(c.magic, kConfigMagic, sizeof kConfigMagic);
  c.archiver_count = kMaxArchivers;
  c.tester_count = kMaxTesters;
  if (form_values) c.primary_archiver = 3;
  return c;
}

std::vector<UploadDirRecord> distinctive_directories(bool form_values = false) {
  std::vector<UploadDirRecord> dirs(3);
  for (int i = 0; i < 3; ++i) fill_distinctively(dirs[i], kUploadDirFields, 40 * i, form_values);
  return dirs;
}

UploadDirRecord directory(const char* source_dir, int16_t total) {
  UploadDirRecord d = new_upload_directory();
  std::strcpy(d.source_dir, source_dir);
  std::strcpy(d.source_list, "C:\\LISTS\\UP.LST");
  d.total_dup_limit = total;
  d.conference = 3;
  return d;
}

// Exports a configuration, imports the text over an empty one, and gives
// the bytes of the result.
std::string round_trip(const ConfigRecord& config, const std::vector<UploadDirRecord>& dirs) {
  const std::string text = export_configuration(config, dirs);
  ConfigRecord back = empty_record();
  std::vector<UploadDirRecord> back_dirs;
  const auto problem = import_configuration(text, back, back_dirs);
  EXPECT_FALSE(problem) << problem->text() << "\n" << text;
  return bytes_of(back, back_dirs);
}

// Every field the text shows has its comment, and every code field its words.
TEST(ConfigTomlTest, EveryFieldHasItsNote) {
  const std::span<const ConfigField> tables[] = {kConfigFields, kUploadDirFields};
  for (std::span<const ConfigField> fields : tables) {
    for (const ConfigField& field : fields) {
      if (field.name == "magic" || field.name.ends_with("_count")) continue;
      const FieldNote* note = find_field_note(field.name);
      ASSERT_NE(note, nullptr) << field.name;
      EXPECT_EQ(!note->codes.empty(), field.kind == FieldKind::kCode) << field.name;
    }
  }
}

// The text carries every byte: imported over an empty record, it gives the
// record it was made of.
TEST(ConfigTomlTest, EveryFieldComesBackByteForByte) {
  const ConfigRecord config = distinctive_record(/*form_values=*/true);
  const std::vector<UploadDirRecord> dirs = distinctive_directories(/*form_values=*/true);
  EXPECT_EQ(round_trip(config, dirs), bytes_of(config, dirs));
}

// The same text over the record itself, as qat-config import takes it:
// no form changed, so nothing is derived, whatever the values.
TEST(ConfigTomlTest, ItsOwnTextKeepsEveryByteOfTheRecord) {
  const ConfigRecord config = distinctive_record();
  const std::vector<UploadDirRecord> dirs = distinctive_directories();
  ConfigRecord back = config;
  std::vector<UploadDirRecord> back_dirs = dirs;
  ASSERT_FALSE(import_configuration(export_configuration(config, dirs), back, back_dirs));
  derive_changed_forms(config, back, dirs, back_dirs);
  EXPECT_EQ(bytes_of(back, back_dirs), bytes_of(config, dirs));
}

TEST(ConfigTomlTest, RefusedTextsSayWhereAndChangeNothing) {
  const std::string eleven_archivers = [] {
    std::string text;
    for (int i = 0; i < 11; ++i) text += "[[archiver]]\next = 'A" + std::to_string(i) + "'\n";
    return text;
  }();
  struct Case {
    const char* what;
    std::string text;
    int line;
    const char* field;
    const char* why;
  } cases[] = {
      {"unknown name", "[configuration]\nlog_fil = 'X'\n", 2, "log_fil", "no such field"},
      {"count is derived", "[configuration]\narchiver_count = 3\n", 2, "archiver_count",
       "no such field"},
      {"unknown table", "[configurations]\n", 1, "configurations", "no such table"},
      {"wrong type", "[configuration]\n\nlog_file = 12\n", 3, "log_file", "wants text"},
      {"number as text", "[configuration]\ndisk_buffer_size = '8192'\n", 2, "disk_buffer_size",
       "wants a number"},
      {"too long", "[configuration]\nlog_file = 'C:\\ABCDEFGHIJKLMNOPQRSTUVWXYZ.LOG'\n", 2,
       "log_file", "longer than 30 characters"},
      {"not code page 437", "[configuration]\nlog_file = 'C:\\\xE2\x98\x83.LOG'\n", 2, "log_file",
       "code page 437"},
      {"too large", "[configuration]\ndisk_buffer_size = 65536\n", 2, "disk_buffer_size",
       "out of range (0 to 65535)"},
      {"negative", "[configuration]\nspeed_limit_bps = -1\n", 2, "speed_limit_bps", "out of range"},
      {"bad code word", "[configuration]\nonline_test_mode = 'Quick'\n", 2, "online_test_mode",
       "'Quick' is not one of Fast, Normal, Slow"},
      {"Yes/No as text", "[configuration]\nsmart_wrap = 'Yes'\n", 2, "smart_wrap",
       "wants true or false"},
      {"duplicate key", "[configuration]\nlog_file = 'A'\nlog_file = 'B'\n", 3, "log_file", ""},
      {"syntax", "[configuration]\nlog_file = 'A\n", 2, "log_file", ""},
      {"too many entries", eleven_archivers, 21, "archiver", "more than 10 entries"},
      {"entry field", "[[tester]]\ncommand = 'SCAN'\nrun_time = 'Daily'\n", 3, "run_time",
       "'Daily' is not one of Never, Online, Event, Both"},
      {"prefixed entry field", "[[tester]]\ntester_command = 'SCAN'\n", 2, "tester_command",
       "no such field"},
      {"directory out of range",
       "[[directory]]\nsource_dir = 'C:\\A\\'\n[[directory]]\nsource_dir = 'C:\\B\\'\n"
       "age_limit = 40000\n",
       5, "age_limit", "out of range (-32768 to 32767)"},
      {"directory without source", "[[directory]]\ndest_dir = 'C:\\B\\'\n", 1, "source_dir",
       "every directory names one"},
      {"reserved bytes", "[configuration]\nreserved_1115 = [1, 2, 3]\n", 2, "reserved_1115",
       "wants 4 numbers"},
      // What the field holds but its form cannot store.
      {"beyond the form's digits", "[configuration]\nmin_upload_size_k = 1000\n", 2,
       "min_upload_size_k", "out of range (0 to 999)"},
      {"not whole K", "[configuration]\ndisk_buffer_size = 10000\n", 2, "disk_buffer_size",
       "not a multiple of 1024"},
      {"Yes/No as a number", "[configuration]\nsmart_wrap = 7\n", 2, "smart_wrap",
       "wants true or false"},
      {"code without a word", "[configuration]\nonline_test_mode = 9\n", 2, "online_test_mode",
       "9 is not one of Fast, Normal, Slow"},
      {"entry beyond the form", "[[archiver]]\next = 'ZIP'\nerrorlevel = 1000\n", 3, "errorlevel",
       "out of range (0 to 999)"},
      {"no such conference", "[[directory]]\nsource_dir = 'C:\\A\\'\nconference = -2\n", 3,
       "conference", "out of range (-1 to 32767)"},
      {"primary beyond the archivers", "[configuration]\nprimary_archiver = 10\n", 2,
       "primary_archiver", "10 names no archiver in use"},
      {"primary beyond fewer archivers",
       "[configuration]\nprimary_archiver = 7\n[[archiver]]\next = 'A'\n[[archiver]]\next = 'B'\n",
       2, "primary_archiver", "7 names no archiver in use"},
      {"primary without archivers", "archiver = []\n[configuration]\nprimary_archiver = 7\n", 3,
       "primary_archiver", "7 names no archiver in use"},
      {"primary on an entry listed empty",
       "[configuration]\nprimary_archiver = 1\n[[archiver]]\next = 'A'\n[[archiver]]\next = ''\n"
       "[[archiver]]\next = 'C'\n",
       2, "primary_archiver", "1 names no archiver in use"},
  };
  for (const Case& c : cases) {
    ConfigRecord config = distinctive_record();
    std::vector<UploadDirRecord> dirs = distinctive_directories();
    const std::string before = bytes_of(config, dirs);
    const auto problem = import_configuration(c.text, config, dirs);
    ASSERT_TRUE(problem) << c.what;
    EXPECT_EQ(problem->line, c.line) << c.what << ": " << problem->text();
    EXPECT_EQ(problem->field, c.field) << c.what << ": " << problem->text();
    EXPECT_NE(problem->why.find(c.why), std::string::npos) << c.what << ": " << problem->text();
    EXPECT_EQ(bytes_of(config, dirs), before) << c.what;
  }
}

// A field or table the text leaves out keeps its value; a changed text
// replaces the whole field, an unchanged one keeps even its bytes after the
// NUL.
TEST(ConfigTomlTest, AbsentFieldsKeepTheirValues) {
  ConfigRecord config = distinctive_record();
  std::strcpy(config.dup_index, "C:\\DB.IDX");
  config.dup_index[12] = 'x';  // after the NUL
  std::vector<UploadDirRecord> dirs = distinctive_directories();
  ConfigRecord expected = config;
  std::memset(expected.log_file, 0, sizeof expected.log_file);
  std::strcpy(expected.log_file, "C:\\NEW.LOG");
  expected.online_test_mode = kTestModeSlow;
  const std::vector<UploadDirRecord> expected_dirs = dirs;
  EXPECT_FALSE(
      import_configuration("[configuration]\nlog_file = 'C:\\NEW.LOG'\nonline_test_mode = 'slow'\n"
                           "dup_index = 'C:\\DB.IDX'\n",
                           config, dirs));
  EXPECT_EQ(bytes_of(config, dirs), bytes_of(expected, expected_dirs));
}

// Texts are stored as their forms store them: paths, lists, templates and
// an archiver's ext in upper case (so 'zip' is known), commands and formats
// as typed; a directory typed in lower case is the one stored.
TEST(ConfigTomlTest, TextsTakeTheCaseTheirFormsStore) {
  ConfigRecord config = empty_record();
  std::vector<UploadDirRecord> dirs = {directory("C:\\A\\", 10)};
  ASSERT_FALSE(import_configuration(
      "[configuration]\nlog_file = 'c:\\pcb\\qat\\qat.log'\ntext_editor = 'edit /b'\n"
      "archive_info_format = 'x@y'\n[[archiver]]\next = 'zip'\nunpack = 'unzip -o'\n"
      "[[directory]]\nsource_dir = 'c:\\a'\ndest_list = 'd:\\long\\up.lst'\n",
      config, dirs));
  EXPECT_STREQ(config.log_file, "C:\\PCB\\QAT\\QAT.LOG");
  EXPECT_STREQ(config.text_editor, "edit /b");
  EXPECT_STREQ(config.archive_info_format, "x@y");
  EXPECT_STREQ(config.archiver_ext[0], "ZIP");
  EXPECT_STREQ(config.archiver_unpack[0], "unzip -o");
  ASSERT_EQ(dirs.size(), 1u);
  EXPECT_STREQ(dirs[0].source_dir, "C:\\A");
  EXPECT_EQ(dirs[0].total_dup_limit, 10);
  EXPECT_STREQ(dirs[0].dest_list, "D:\\LONG\\UP.LST");
}

// The tables listed are exactly what the text lists: an entry keeps what
// the text leaves out of the entry it replaces (archivers by place,
// directories by source_dir); a new directory starts as the form starts
// one; entries after the last are cleared.
TEST(ConfigTomlTest, ListedTablesAreWhatTheTextLists) {
  ConfigRecord config = distinctive_record();
  std::vector<UploadDirRecord> dirs = {directory("C:\\A\\", 10), directory("C:\\B\\", 20),
                                       directory("C:\\C\\", 30)};
  ASSERT_FALSE(
      import_configuration("[[archiver]]\next = 'ZIP'\n[[archiver]]\n"
                           "[[directory]]\nsource_dir = 'C:\\B\\'\n"
                           "[[directory]]\nsource_dir = 'C:\\NEW\\'\n"
                           "[[directory]]\nsource_dir = 'C:\\A\\'\ntotal_dup_limit = 11\n",
                           config, dirs));
  const ConfigRecord before = distinctive_record();
  EXPECT_EQ(+config.archiver_count, 2);
  EXPECT_STREQ(config.archiver_ext[0], "ZIP");
  EXPECT_EQ(std::memcmp(config.archiver_pack[1], before.archiver_pack[1], 61), 0);
  EXPECT_EQ(+config.archiver_errorlevel[0], +before.archiver_errorlevel[0]);
  EXPECT_EQ(config.archiver_pack[2][0], '\0');
  EXPECT_EQ(+config.archiver_errorlevel[9], 0);
  EXPECT_EQ(+config.tester_count, kMaxTesters);  // not listed: as it was

  UploadDirRecord fresh = new_upload_directory();
  std::strcpy(fresh.source_dir, "C:\\NEW\\");
  UploadDirRecord a = directory("C:\\A\\", 11);
  EXPECT_EQ(bytes_of(empty_record(), dirs),
            bytes_of(empty_record(), {directory("C:\\B\\", 20), fresh, a}));
}

// A source_dir given without its trailing backslash names the directory
// stored with it, as the form would store it: the directory keeps what the
// text leaves out.
TEST(ConfigTomlTest, ADirectoryWithoutItsBackslashIsTheStoredOne) {
  ConfigRecord config = distinctive_record();
  std::vector<UploadDirRecord> dirs = {directory("C:\\A\\", 10)};
  ASSERT_FALSE(import_configuration("[[directory]]\nsource_dir = 'C:\\A'\nexe_dup_limit = 5\n",
                                    config, dirs));
  ASSERT_EQ(dirs.size(), 1u);
  EXPECT_EQ(dirs[0].total_dup_limit, 10);
  EXPECT_EQ(dirs[0].exe_dup_limit, 5);
  EXPECT_EQ(dirs[0].conference, 3);
  EXPECT_STREQ(dirs[0].source_list, "C:\\LISTS\\UP.LST");
}

// A table is kept as its form keeps it: an entry listed empty leaves no
// gap (the primary archiver follows its entry), and an empty list empties
// the table.
TEST(ConfigTomlTest, TablesAreKeptCompactedAndCanBeEmptied) {
  ConfigRecord config = distinctive_record();
  std::vector<UploadDirRecord> dirs;
  ASSERT_FALSE(import_configuration(
      "[configuration]\nprimary_archiver = 2\n"
      "[[archiver]]\next = 'ZIP'\n[[archiver]]\next = ''\n[[archiver]]\next = 'ARJ'\n"
      "[[tester]]\ncommand = ''\n[[tester]]\ncommand = 'SCAN'\n",
      config, dirs));
  const ConfigRecord before = distinctive_record();
  EXPECT_EQ(+config.archiver_count, 2);
  EXPECT_STREQ(config.archiver_ext[1], "ARJ");
  EXPECT_EQ(std::memcmp(config.archiver_pack[1], before.archiver_pack[2], 61), 0);
  EXPECT_EQ(config.archiver_ext[2][0], '\0');
  EXPECT_EQ(+config.primary_archiver, 1);
  EXPECT_EQ(+config.tester_count, 1);
  EXPECT_STREQ(config.tester_command[0], "SCAN");

  // Fewer archivers than the primary one needs: the sysop must name another.
  const ConfigRecord kept = config;
  const std::optional<ImportProblem> problem =
      import_configuration("\n[[archiver]]\next = 'ZIP'\n", config, dirs);
  ASSERT_TRUE(problem);
  EXPECT_EQ(problem->text(), "line 2: primary_archiver: 1 names no archiver in use");
  EXPECT_EQ(std::memcmp(&config, &kept, sizeof config), 0);

  ASSERT_FALSE(import_configuration("archiver = []\ntester = []\n", config, dirs));
  EXPECT_EQ(+config.archiver_count, 0);
  EXPECT_EQ(+config.tester_count, 0);
  EXPECT_EQ(config.archiver_ext[0][0], '\0');
  EXPECT_EQ(config.tester_command[0][0], '\0');
}

class DefaultConfigurationTest : public SessionTest {};

TEST_F(DefaultConfigurationTest, ComesBackByteForByteAndReadsWell) {
  ConfigRecord config = default_configuration("C:\\QAT\\", session_.help);
  PlainReporter reporter(clock_);
  ASSERT_EQ(complete_loaded_configuration(fs(), reporter, "C:\\QAT\\QAT.CFG", {"C:\\QAT\\", "C:\\"},
                                          &config)
                .code(),
            Status::kOk);
  const std::vector<UploadDirRecord> dirs = {directory("C:\\UP\\", 55)};
  EXPECT_EQ(round_trip(config, dirs), bytes_of(config, dirs));

  const std::string text = export_configuration(config, dirs);
  for (const char* line : {
           "[configuration]\n",
           "# A - General options: Disk log file\nlog_file = 'C:\\QAT\\QAT.LOG'\n",
           "\nonline_test_mode = 'Normal'\n",
           "\nswap_mode = 'Auto'\n",
           "\n[[archiver]]\n# E - Archivers: Extension\next = 'ARJ'\n",
           "\n[[directory]]\n# B - File directories: Source subdirectory\nsource_dir = "
           "'C:\\UP\\'\n",
       }) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
  EXPECT_EQ(text.find("reserved"), std::string::npos);  // zero: left out
  EXPECT_EQ(text.find("magic"), std::string::npos);
}

}  // namespace
}  // namespace qat
