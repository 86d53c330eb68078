/*
 * Tests for the configuration checks. The fixture puts directories and empty files on scratch
 * drives C and D, and good_config and good_directory build a configuration and an upload directory
 * that pass every check. Each test changes some fields, runs a check and compares its findings
 * with expected lines, one per finding, as described renders them. The tests cover each form's
 * group and the order check_configuration joins them in, work directory names and environment
 * references, archiver command lines, putting back the current directories, and problem_text.
 */
#include "manager/config/config_checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "formats/config_fields.h"
#include "manager/config/upload_directories.h"
#include "manager/messages/message_numbers.h"
#include "platform/testing/scratch_drives.h"

namespace qat {
namespace {

template <size_t N>
void set(char (&field)[N], const char* text) {
  // Clearing the whole field first leaves no bytes of earlier text behind it, and snprintf cuts
  // the text to N-1 characters, so the field always ends in a NUL.
  std::memset(field, 0, N);
  std::snprintf(field, N, "%s", text);
}

// "E E130 privileged_file_list C:\NOPE.LST": kind, message, field, arguments.
std::vector<std::string> described(const ConfigProblems& problems) {
  std::vector<std::string> lines;
  for (const ConfigProblem& p : problems) {
    char head[16];
    // The head is the kind's letter, the message number in four upper-case hex digits, and a
    // space: kError with 0xE130 gives "E E130 ", seven characters, which fits in the 16 bytes.
    std::snprintf(head, sizeof head, "%c %04X ", p.kind == kError ? 'E' : 'W', p.message);
    std::string line = head + p.field;
    for (const std::string& arg : p.args) line += " " + arg;
    lines.push_back(line);
  }
  return lines;
}

// "archiver 2: pack" is archiver_pack, "directory 1: source_dir" a field of
// the directory records.
bool names_a_field(const std::string& field) {
  // A field without ": " is looked up as it stands. "archiver 2: pack" gives table "archiver",
  // taken up to the first blank so the number drops out, and name "pack", looked up as
  // "archiver_pack". "directory 1: source_dir" is matched by name against kUploadDirFields.
  const size_t colon = field.find(": ");
  if (colon == std::string::npos) return find_config_field(field) != nullptr;
  const std::string table = field.substr(0, field.find(' ')), name = field.substr(colon + 2);
  if (table != "directory") return find_config_field(table + "_" + name) != nullptr;
  return std::any_of(std::begin(kUploadDirFields), std::end(kUploadDirFields),
                     [&](const ConfigField& f) { return f.name == name; });
}

class ConfigChecksTest : public ::testing::Test, public ScratchDrives {
 protected:
  void SetUp() override {
    // These are the paths the good configuration and directory name. The files are left empty,
    // since the checks here only need them to be there.
    make_host_dir("c/WORK");
    make_host_dir("c/UP");
    make_host_dir("c/DONE");
    make_host_dir("d/FILES");
    for (const char* file : {"c/UP.LST", "c/PRIV.LST", "c/HIGH", "c/LOW"}) write_host(file, "");
  }

  // A configuration every check passes.
  static ConfigRecord good_config() {
    // Value-initialising zeroes every field this function does not set.
    ConfigRecord c{};
    set(c.data_work_dir, "C:\\WORK\\");
    // 8192 passes, while the 4096 used further down gives E111.
    c.disk_buffer_size = 8192;
    set(c.privileged_user_list, "c:\\priv.lst");  // found in any case
    set(c.high_speed_template, "C:\\HIGH");
    set(c.low_speed_template, "C:\\LOW");
    c.online_test_mode = kTestModeNormal;
    c.max_desc_lines = 10;
    c.max_desc_line_len = 80;
    c.secondary_indent = 1;
    c.secondary_marker = '-';
    c.gif_min_width = c.jpeg_min_width = 100;
    // One archiver with only its unpack command. That command has fewer than twelve words and no
    // redirection, so it passes.
    c.archiver_count = 1;
    set(c.archiver_ext[0], "ZIP");
    set(c.archiver_unpack[0], "UNZIP -o @ARC@");
    return c;
  }
  static UploadDirRecord good_directory() {
    // Only three paths are set here. dest_dir has no trailing backslash, and the check still
    // accepts it.
    UploadDirRecord r = new_upload_directory();
    set(r.source_dir, "C:\\UP\\");
    set(r.source_list, "C:\\UP.LST");
    set(r.dest_dir, "C:\\DONE");
    return r;
  }
};

TEST_F(ConfigChecksTest, AGoodConfigurationHasNoFindings) {
  EXPECT_EQ(described(check_configuration(fs(), good_config(), std::vector{good_directory()})),
            std::vector<std::string>{});
}

// One faulty configuration through every group: each finds what its form
// reports, in the form's order, with the message's arguments.
TEST_F(ConfigChecksTest, EachGroupFindsWhatItsFormReports) {
  // Unsetting the variable makes %QAT_TEST_NONE% a reference to nothing, which gives E113 with the
  // variable's name, without its percent signs, as the argument.
  unsetenv("QAT_TEST_NONE");
  ConfigRecord c = good_config();
  c.data_work_dir[0] = '\0';
  set(c.archive_work_dir, "%QAT_TEST_NONE%");
  c.disk_buffer_size = 4096;
  set(c.download_txt_file, "C:\\NOPE.TXT");
  set(c.privileged_file_list, "C:\\NOPE.LST");
  set(c.filename_tcan_list, "C:\\TCAN.LST");
  set(c.comment_template, "C:\\CMT.TPL");
  c.archiver_count = 2;
  // Marking the primary archiver for conversion gives E150.
  c.archiver_convert[0] = 1;  // the primary one
  set(c.archiver_pack[0], "a b c d e f g h i j k l");
  set(c.archiver_unpack[0], "unzip @ARC@ >NUL");
  set(c.archiver_test[1], "arj t @ARC@ > x");
  c.online_test_mode = kTestModeSlow;
  c.tester_count = 500;  // more than the table holds: its ten entries
  set(c.tester_command[0], "scan @FILE@ >NUL");
  c.tester_run_time[0] = kRunEvent;
  // With ZDCS checking, an exe limit of 100 gives E177, and the zero total limit left by
  // good_config gives E176.
  c.dup_checking = kDupCheckingZdcs;
  c.default_exe_dup_limit = 100;
  set(c.zdcs_dir, "\\NOZDCS\\");
  c.age_checking = 1;
  // A negative age limit gives E180.
  c.default_age_limit = -1;
  c.remove_bbs_ads = 1;
  set(c.bbs_ad_database, "C:\\ADS.DAT");
  set(c.bbs_ad_insert_file, "C:\\AD.TXT");
  // A GIF minimum width of zero is only a warning, E1A0, and its text takes "GIF" twice.
  c.gif_min_width = 0;
  set(c.gif_tester_command, "a b c d e f g h i j k l");
  c.gif_run_time = kRunEvent;
  c.jpeg_run_time = kRunEvent;
  // 41 lines gives E1B0, while the 10 in good_config passes.
  c.max_desc_lines = 41;
  set(c.high_speed_template, "C:\\HIGH.TPL");
  c.low_speed_template[0] = '\0';
  set(c.user_msg_template, "C:\\USERMSG");
  // 59, 0 and a blank give E1F0, E1F1 and E1F2 in that order, where good_config's 80, 1 and '-'
  // pass.
  c.max_desc_line_len = 59;
  c.secondary_indent = 0;
  c.secondary_marker = ' ';

  // Each group's expected lines are listed in the form's order. The loop below also collects them
  // into all, which is what check_configuration must give before the directories' findings.
  const struct {
    const char* form;
    ConfigProblems (*check)(FileSystem&, const ConfigRecord&);
    std::vector<std::string> found;
  } cases[] = {
      {"general options",
       check_general_options,
       {"E E110 data_work_dir", "E E113 archive_work_dir QAT_TEST_NONE", "E E111 disk_buffer_size",
        "E E112 download_txt_file"}},
      {"filters",
       check_filters,
       {"E E130 privileged_file_list C:\\NOPE.LST", "E E131 filename_tcan_list C:\\TCAN.LST"}},
      {"archive processing",
       check_archive_processing,
       {"E E1C1 comment_template comment C:\\CMT.TPL"}},
      {"archivers",
       check_archivers,
       {"E E150 archiver 1: convert", "E E151 archiver 1: pack pack",
        "E E152 archiver 1: unpack unpack", "E E152 archiver 2: test self-test"}},
      {"testers",
       check_testers,
       {"E E152 tester 1: command file tester", "W E160 tester 1: run_time"}},
      {"duplicate checking",
       check_dup_parameters,
       {"E E176 default_total_dup_limit", "E E177 default_exe_dup_limit", "E E171 zdcs_dir",
        "E E172 zdcs_dir"}},
      {"age checking", check_age_checking, {"E E180 default_age_limit"}},
      {"BBS ad processing",
       check_ad_parameters,
       {"E E190 bbs_ad_database", "E E191 bbs_ad_insert_file"}},
      {"GIF/JPEG file testing",
       check_image_testing,
       {"W E1A0 gif_min_width GIF GIF", "E E151 gif_tester_command GIF tester",
        "W E160 gif_run_time"}},
      {"description processing", check_description_processing, {"E E1B0 max_desc_lines"}},
      {"online testing",
       check_online_testing,
       {"E E1C0 high_speed_template display", "E E1C1 high_speed_template display C:\\HIGH.TPL",
        "E E1C1 low_speed_template display "}},
      {"message processing",
       check_message_processing,
       {"E E1C1 user_msg_template message C:\\USERMSG", "E E1D0 user_msg_template",
        "E E1D1 insert_command"}},
      {"advanced options",
       check_advanced_options,
       {"E E1F0 max_desc_line_len", "E E1F1 secondary_indent", "E E1F2 secondary_marker"}},
  };
  std::vector<std::string> all;
  for (const auto& group : cases) {
    EXPECT_EQ(described(group.check(fs(), c)), group.found) << group.form;
    all.insert(all.end(), group.found.begin(), group.found.end());
  }

  // A directory named without its backslash is the directory itself, not
  // its parent; "%TEMP%" is a directory's name here, not a reference.
  UploadDirRecord r = good_directory();
  set(r.source_dir, "C:\\GONE");
  set(r.source_list, "C:\\GONE.LST");
  set(r.dest_dir, "C:\\GONE\\");
  set(r.dest_list, "C:\\GONE.LST");
  set(r.fail_dir, "%TEMP%");
  set(r.fail_list, "C:\\FAIL.LST");
  // 101 gives E12B. In these expected lines a missing source_dir or source_list is an error, while
  // missing destination and fail paths are only warnings. Each takes its path as typed, with or
  // without the backslash.
  r.exe_dup_limit = 101;
  const std::vector<std::string> directory_found = {
      "E E120 source_dir C:\\GONE",
      "E E121 source_list C:\\GONE.LST",
      "W E122 dest_dir C:\\GONE\\",
      "W E123 dest_list C:\\GONE.LST",
      "W E124 fail_dir %TEMP%",
      "W E125 fail_list C:\\FAIL.LST",
      "E E126 dest_dir",
      "E E127 dest_list",
      "E E12B exe_dup_limit",
  };
  EXPECT_EQ(described(check_upload_directory(fs(), r)), directory_found);

  // Every group in menu order, then each directory, named by its place.
  for (const std::string& line : directory_found) {
    // The first seven characters are the kind, the number and the blank, for example "E E120 ".
    // The field gets the prefix "directory 2: " because r is the second directory, and the good
    // first one adds no findings.
    all.push_back(line.substr(0, 7) + "directory 2: " + line.substr(7));
  }
  const ConfigProblems found = check_configuration(fs(), c, std::vector{good_directory(), r});
  EXPECT_EQ(described(found), all);

  // Each finding names a field as the text does, and gives its message the
  // arguments the message takes.
  for (const ConfigProblem& p : found) {
    EXPECT_TRUE(names_a_field(p.field)) << p.field;
    const auto info = std::find_if(std::begin(kMessageTable), std::end(kMessageTable),
                                   [&](const MessageInfo& m) { return m.number == p.message; });
    ASSERT_NE(info, std::end(kMessageTable)) << p.message;
    // The message table spells a message's arguments as one 's' per %s. For example E1C1 takes
    // "ss" and must come with two args.
    EXPECT_EQ(info->arguments, std::string(p.args.size(), 's')) << p.message;
  }
}

TEST_F(ConfigChecksTest, WorkDirectories) {
  // A variable holding a DOS path is accepted with or without a trailing backslash. One holding a
  // host path like /tmp gives E114, and a path without a drive gives E115, as does "%\", which is
  // no reference.
  setenv("QAT_TEST_DOS", "D:\\TEMP", 1);
  setenv("QAT_TEST_HOST", "/tmp", 1);
  unsetenv("QAT_TEST_NONE");
  const struct {
    const char* dir;
    std::vector<std::string> found;
  } cases[] = {
      {"C:\\QAT\\DATA\\", {}},  // need not exist
      {"C:\\", {}},
      {"\\QAT\\DATA\\", {"E E115 data_work_dir \\QAT\\DATA\\"}},
      {"%QAT_TEST_DOS%", {}},
      {"%QAT_TEST_DOS%\\", {}},
      {"%QAT_TEST_NONE%", {"E E113 data_work_dir QAT_TEST_NONE"}},
      {"%QAT_TEST_NONE%\\", {"E E113 data_work_dir QAT_TEST_NONE"}},
      {"%QAT_TEST_HOST%", {"E E114 data_work_dir QAT_TEST_HOST"}},
      {"%\\", {"E E115 data_work_dir %\\"}},
  };
  for (const auto& c : cases) {
    ConfigRecord config = good_config();
    set(config.data_work_dir, c.dir);
    EXPECT_EQ(described(check_general_options(fs(), config)), c.found) << c.dir;
  }
  // Unsetting the variables keeps them from reaching the other tests.
  unsetenv("QAT_TEST_DOS");
  unsetenv("QAT_TEST_HOST");
}

// Words are pieces between runs of blanks, so extra blanks anywhere add none. Eleven words pass
// and twelve give E151. A ">NUL" redirection gives E152 whatever the count.
TEST_F(ConfigChecksTest, CommandLines) {
  const struct {
    const char* command;
    std::vector<std::string> found;
  } cases[] = {
      {"a b c d e f g h i j k", {}},  // 11 words
      {"  a  b c d e f g h i j   k  ", {}},
      {"a b c d e f g h i j k l", {"E E151 archiver 1: unpack unpack"}},
      {"unzip -o @ARC@ >NUL", {"E E152 archiver 1: unpack unpack"}},
  };
  for (const auto& c : cases) {
    ConfigRecord config = good_config();
    set(config.archiver_unpack[0], c.command);
    EXPECT_EQ(described(check_archivers(fs(), config)), c.found) << c.command;
  }
}

// Trying a directory leaves the current drive and directories as they were.
TEST_F(ConfigChecksTest, DirectoriesAreTriedWithoutMovingTheCurrentOnes) {
  // Each drive gets its own current directory before the checks try D:\FILES and D:\NONE.
  // Afterwards the current drive and both directories must read as they did before.
  make_host_dir("d/ELSE");
  ASSERT_TRUE(fs().set_current_directory("C:\\WORK"));
  ASSERT_TRUE(fs().set_current_directory("D:\\ELSE"));
  UploadDirRecord r = good_directory();
  set(r.dest_dir, "D:\\FILES\\");
  set(r.fail_dir, "D:\\NONE\\");
  EXPECT_EQ(described(check_upload_directory(fs(), r)),
            std::vector<std::string>{"W E124 fail_dir D:\\NONE\\"});
  EXPECT_EQ(fs().current_drive(), 'C');
  EXPECT_EQ(fs().current_directory('C'), "C:\\WORK");
  EXPECT_EQ(fs().current_directory('D'), "D:\\ELSE");
}

TEST_F(ConfigChecksTest, ProblemTextIsTheMessageWithItsArguments) {
  // Each entry is a line of "@0x" and its number, followed by its text.
  write_host("c/QATSM.HLP",
             "@0xE110\nNo data work subdirectory\n@0xE1C1\nCan't open the %s template file '%s'\n"
             "@0xE130\nList %d\n");
  HelpFile help;
  ASSERT_TRUE(help.open(fs(), "C:\\QATSM.HLP"));
  // A text whose conversion is %d rather than the %s it is given comes back unformatted. A number
  // the file lacks gives HelpFile::kNotFound.
  const struct {
    ConfigProblem problem;
    const char* text;
  } cases[] = {
      {{kError, 0xE110, {}, "data_work_dir"}, "No data work subdirectory"},
      {{kError, 0xE1C1, {"comment", "C:\\CMT.TPL"}, "comment_template"},
       "Can't open the comment template file 'C:\\CMT.TPL'"},
      // A site's text whose conversions do not fit is shown as it stands.
      {{kError, 0xE130, {"C:\\X.LST"}, "privileged_user_list"}, "List %d"},
      {{kError, 0xE111, {}, "disk_buffer_size"}, HelpFile::kNotFound},
  };
  for (const auto& c : cases) EXPECT_EQ(problem_text(help, c.problem), c.text) << c.text;
}

}  // namespace
}  // namespace qat
