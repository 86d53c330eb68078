/*
 * Checks derive_changed_forms after import_configuration. Each case imports a short TOML text into
 * a record and directory list whose derived values disagree with their inputs, and expects exactly
 * the derivations of the forms that text touches. The expected values come from applying the
 * case's expect function to a copy of the starting values. Both are then compared byte for byte
 * through bytes_of, so bytes after a text's terminator count too. Forms the text leaves alone must
 * keep their disagreeing values.
 */
#include "config_text/changed_forms.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "config_text/config_text_test_fixture.h"
#include "config_text/config_toml.h"
#include "manager/config/upload_directories.h"

namespace qat {
namespace {

// A configuration whose derived values agree with nothing: each form that
// an import changes shows it, each form it leaves alone keeps them.
ConfigRecord inconsistent_record() {
  ConfigRecord c{};
  std::memcpy(c.magic, kConfigMagic, sizeof kConfigMagic);
  c.disk_buffer_size = 8192;
  // Neither 512 nor 1024, the values the general options derive from the buffer size, so any
  // recomputation shows.
  c.dup_records_per_read = 7;
  // No trailing backslash, which the general options store adds to a directory.
  std::strcpy(c.data_work_dir, "C:\\WORK");
  std::strcpy(c.archive_work_dir, "%TEMP%");
  std::strcpy(c.log_file, "C:\\QAT.LOG");
  c.archiver_count = 2;
  std::strcpy(c.archiver_ext[0], "ZIP");
  std::strcpy(c.archiver_ext[1], "ABC");
  // Known flags opposite to those the archiver cases expect after derivation (1 for entry 0, 0 for
  // entry 1).
  c.archiver_known[0] = 0;
  c.archiver_known[1] = 1;
  c.dup_checking = kDupCheckingInternal;
  std::strcpy(c.dup_database, "C:\\DB\\DUPS.DAT");
  std::strcpy(c.dup_index, "C:\\DB\\DUPS.IDX");
  c.dup_high_perf_index = 1;
  // Set without a backslash while internal checking is chosen; the cases expect it either cleared
  // or given its backslash.
  std::strcpy(c.zdcs_dir, "C:\\ZDCS");
  return c;
}

UploadDirRecord directory(const char* source_dir, const char* dest_dir) {
  UploadDirRecord d = new_upload_directory();
  std::strcpy(d.source_dir, source_dir);
  std::strcpy(d.dest_dir, dest_dir);
  return d;
}

std::vector<UploadDirRecord> inconsistent_directories() {
  // The second directory has an empty destination and no backslashes; cases that leave it alone
  // expect it unchanged.
  return {directory("C:\\UP", "C:\\DEST"), directory("C:\\OLD", "")};
}

void set_text(std::span<char> field, const char* text) {
  // The whole field is zeroed first because bytes_of also compares the bytes past the terminator.
  std::fill(field.begin(), field.end(), '\0');
  std::strcpy(field.data(), text);
}

// What qat-config import does with a text: takes it, then derives.
void import_text(const std::string& text, ConfigRecord& config,
                 std::vector<UploadDirRecord>& dirs) {
  // The values from before the import are copied so that derive_changed_forms can tell which forms
  // changed.
  const ConfigRecord before = config;
  const std::vector<UploadDirRecord> before_dirs = dirs;
  const auto problem = import_configuration(text, config, dirs);
  // On a problem, ASSERT returns from this helper and prints the problem's text, so nothing is
  // derived.
  ASSERT_FALSE(problem) << problem->text();
  derive_changed_forms(before, config, before_dirs, dirs);
}

TEST(DeriveChangedForms, AnImportStoresWhatTheFormWouldStore) {
  using Expect = std::function<void(ConfigRecord&, std::vector<UploadDirRecord>&)>;
  // General options as kept: per read from the buffer, data work dir with
  // its backslash, the %TEMP% reference as it is.
  const auto general_options = [](ConfigRecord& c) {
    // Worked: the starting buffer of 8192 gives 512 and a buffer of 10240 gives 1024. Even a text
    // that sets dup_records_per_read = 4096 ends with 512.
    c.dup_records_per_read = c.disk_buffer_size >= 10240 ? 1024 : 512;
    set_text(c.data_work_dir, "C:\\WORK\\");
  };
  struct Case {
    const char* what;
    std::string text;
    Expect expect;
  } cases[] = {
      {"disk buffer raised: per read follows", "[configuration]\ndisk_buffer_size = 10240\n",
       [&](ConfigRecord& c, auto&) {
         c.disk_buffer_size = 10240;
         general_options(c);
       }},
      {"any field of the form: the form is kept", "[configuration]\nlog_file = 'C:\\NEW.LOG'\n",
       [&](ConfigRecord& c, auto&) {
         set_text(c.log_file, "C:\\NEW.LOG");
         general_options(c);
       }},
      {"work dirs: a directory gets its backslash, a reference does not",
       "[configuration]\ndata_work_dir = 'D:\\DATA'\narchive_work_dir = '%TMP%'\n",
       [&](ConfigRecord& c, auto&) {
         general_options(c);
         set_text(c.data_work_dir, "D:\\DATA\\");
         set_text(c.archive_work_dir, "%TMP%");
       }},
      {"a derived value the text gives: the derivation wins",
       "[configuration]\ndup_records_per_read = 4096\n",
       [&](ConfigRecord& c, auto&) { general_options(c); }},
      {"a new archiver: every used entry classified",
       "[[archiver]]\n[[archiver]]\n[[archiver]]\next = 'ARJ'\n",
       [](ConfigRecord& c, auto&) {
         // The first two [[archiver]] tables are empty, so entries 0 and 1 keep their extensions;
         // the third adds ARJ and the count becomes 3.
         c.archiver_count = 3;
         set_text(c.archiver_ext[2], "ARJ");
         c.archiver_known[0] = 1;
         c.archiver_known[1] = 0;
         c.archiver_known[2] = 1;
       }},
      {"the primary format alone changes the archivers", "[configuration]\nprimary_archiver = 1\n",
       [](ConfigRecord& c, auto&) {
         // Changing only primary_archiver leads to the same known flags for entries 0 and 1 as
         // adding an archiver does.
         c.primary_archiver = 1;
         c.archiver_known[0] = 1;
         c.archiver_known[1] = 0;
       }},
      {"ZDCS chosen: its subdirectory with a backslash, no database",
       "[configuration]\ndup_checking = 'Zdcs'\n",
       [](ConfigRecord& c, auto&) {
         // The database, index and high-performance flag are cleared, and zdcs_dir gains its
         // backslash.
         c.dup_checking = kDupCheckingZdcs;
         set_text(c.zdcs_dir, "C:\\ZDCS\\");
         c.dup_database[0] = '\0';
         c.dup_index[0] = '\0';
         c.dup_high_perf_index = 0;
       }},
      {"internal checking kept: no ZDCS subdirectory",
       "[configuration]\ndefault_total_dup_limit = 50\n",
       [](ConfigRecord& c, auto&) {
         // The general options are not derived again here: per read stays 7, data_work_dir keeps
         // no backslash, and only zdcs_dir is cleared.
         c.default_total_dup_limit = 50;
         c.zdcs_dir[0] = '\0';
       }},
      {"a directory edited and a new one: their subdirectories with a backslash",
       "[[directory]]\nsource_dir = 'C:\\UP'\nfail_dir = 'C:\\BAD'\n"
       "[[directory]]\nsource_dir = 'C:\\OLD'\n"
       "[[directory]]\nsource_dir = 'C:\\NEW'\n",
       [](ConfigRecord&, std::vector<UploadDirRecord>& d) {
         // Matched by source_dir, the first directory keeps its record and gains backslashes on
         // source, destination and the new failure directory. C:\OLD is listed unchanged and stays
         // without backslashes.
         d[0] = directory("C:\\UP\\", "C:\\DEST\\");
         set_text(d[0].fail_dir, "C:\\BAD\\");
         d.push_back(directory("C:\\NEW\\", ""));
       }},
      {"a form the text leaves alone keeps its inconsistent values",
       "[configuration]\nprivileged_user_list = 'C:\\PRIV.LST'\n"
       "[[directory]]\nsource_dir = 'C:\\OLD'\n[[directory]]\nsource_dir = 'C:\\UP'\n",
       [](ConfigRecord& c, std::vector<UploadDirRecord>& d) {
         set_text(c.privileged_user_list, "C:\\PRIV.LST");
         // Listing the directories in the other order only reorders them; neither gains a
         // backslash.
         std::swap(d[0], d[1]);
       }},
  };
  for (const Case& c : cases) {
    // Each case starts from fresh values, so one case's import cannot carry into the next.
    ConfigRecord config = inconsistent_record();
    std::vector<UploadDirRecord> dirs = inconsistent_directories();
    ConfigRecord expected = config;
    std::vector<UploadDirRecord> expected_dirs = dirs;
    c.expect(expected, expected_dirs);
    import_text(c.text, config, dirs);
    EXPECT_EQ(bytes_of(config, dirs), bytes_of(expected, expected_dirs)) << c.what;
  }
}

}  // namespace
}  // namespace qat
