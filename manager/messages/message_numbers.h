// Numbers of the texts that QATSM takes from its help and message file.
//
// Every number the code looks up in QATSM.HLP (help_file.h) has a named
// constant here and a row in kMessageTable, which says how the text is used
// and which printf arguments its callers pass. messages_test checks the built
// QATSM.HLP against this table, so a text and its callers cannot drift apart.
//
//   report_problem(kError, help.message(kMsgConfigFile), "save");
//
// Help topics are numbered by rule rather than listed one by one: the main
// menu's entries share kHelpMainMenu; a submenu entry or a form field has
// help_topic(main menu position, entry or field position), and a form's pick
// list has position 0. kHelpForms lists every form and submenu with its range.
#ifndef QAT_MANAGER_MESSAGES_MESSAGE_NUMBERS_H_
#define QAT_MANAGER_MESSAGES_MESSAGE_NUMBERS_H_

#include <cstdint>

namespace qat {

// The text of kMsgVersionStamp in the help file made for this version.
inline constexpr char kHelpFileVersion[] = "H228";

// Session, configuration file and memory.
inline constexpr uint16_t kMsgConfigFile = 0xEC01;     // 60417 config file unnamed or unopenable
inline constexpr uint16_t kMsgLogFile = 0xEC02;        // 60418 session log or disk log unopenable
inline constexpr uint16_t kMsgWrongHelpFile = 0xEC03;  // 60419 help file of another version
inline constexpr uint16_t kMsgNoMemory = 0xEC04;       // 60420 an allocation failed
inline constexpr uint16_t kMsgRename = 0xEC06;         // 60422 a rename failed
inline constexpr uint16_t kMsgWorkDirInUse = 0xEC08;   // another QATSM run holds the session log
inline constexpr uint16_t kMsgWaitingForRun = 0xEC09;  // a batch run waits for that run
inline constexpr uint16_t kMsgGaveUpWaiting = 0xEC0A;  // ... and gave up
inline constexpr uint16_t kMsgConfigUnsaveable = 0xEC10;  // %s: why edits cannot be saved (warning)
inline constexpr uint16_t kMsgVersionStamp = 0xEFFE;   // 61438 reads kHelpFileVersion

// Programs run on the host.
inline constexpr uint16_t kMsgProgramTimedOut = 0xEC20;  // %s %d %s: program, time limit, setting
inline constexpr uint16_t kMsgProgramStopped = 0xEC21;   // %s %s: program, the signal

// Default configuration: its windows and the values that come from the file.
inline constexpr uint16_t kMsgDefaultsTitle = 0xC000;        // title of the first window
inline constexpr uint16_t kMsgDefaultsNotice = 0xC001;       // first window: no configuration yet
inline constexpr uint16_t kMsgDefaultsCreating = 0xC002;     // second window: defaults being set
inline constexpr uint16_t kMsgDefaultFilesHeading = 0xCF01;  // second window: before the files
inline constexpr uint16_t kMsgHomeDirTooLong = 0xE100;       // home_dir over 18 characters
inline constexpr uint16_t kMsgHomeDirUnmapped = 0xE101;      // home_dir on no mapped drive
inline constexpr uint16_t kMsgHomeDirNotMade = 0xE102;       // home_dir missing, not creatable
// Default archivers 0 to 2 (ARJ, LZH, ZIP): five texts each, from kMsgDefaultArchiver.
inline constexpr uint16_t kMsgDefaultArchiver = 0xC011;
enum DefaultArchiverPart {
  kArchiverExt,
  kArchiverPack,
  kArchiverComment,
  kArchiverUnpack,
  kArchiverTest
};
constexpr uint16_t default_archiver_message(int archiver, DefaultArchiverPart part) {
  return static_cast<uint16_t>(kMsgDefaultArchiver + 5 * archiver + part);
}
inline constexpr uint16_t kMsgDefaultInsertCommand = 0xC030;      // insert_command
inline constexpr uint16_t kMsgDefaultArchiveInfoFormat = 0xC101;  // archive_info_format
inline constexpr uint16_t kMsgDefaultImageInfoFormat = 0xC102;    // image_info_format

// Contents of the default companion files.
inline constexpr uint16_t kMsgFilePrivilegedUsers = 0xCF10;    // PRIVUSER.LST
inline constexpr uint16_t kMsgFilePrivilegedFiles = 0xCF20;    // PRIVFILE.LST
inline constexpr uint16_t kMsgFileSpecialProcess = 0xCF30;     // PROC.LST
inline constexpr uint16_t kMsgFileNeverProcess = 0xCF40;       // NOPROC.LST
inline constexpr uint16_t kMsgFileFilenameTcan = 0xCF50;       // FILENAME.TCN
inline constexpr uint16_t kMsgFileDescriptionTcan = 0xCF60;    // DESCRIP.TCN
inline constexpr uint16_t kMsgFileExclusions = 0xCF70;         // EXCLUDE.LST
inline constexpr uint16_t kMsgFileCommentTemplate = 0xCF80;    // COMMENT.TPL
inline constexpr uint16_t kMsgFileHighSpeedTemplate = 0xCF90;  // HISPEED
inline constexpr uint16_t kMsgFileLowSpeedTemplate = 0xCF91;   // LOSPEED
inline constexpr uint16_t kMsgFileUserMessage = 0xCFA0;        // USER
inline constexpr uint16_t kMsgFileSysopMessage = 0xCFA1;       // SYSOP
inline constexpr uint16_t kMsgFileBulletin = 0xCFB0;           // QATBLT
inline constexpr uint16_t kMsgFilePcbTest = 0xCFC1;  // PCBTEST.BAT: home_dir, home_dir, config

// General options form.
inline constexpr uint16_t kMsgDataWorkDirEmpty = 0xE110;
inline constexpr uint16_t kMsgDiskBufferSize = 0xE111;
inline constexpr uint16_t kMsgDownloadTxtMissing = 0xE112;
inline constexpr uint16_t kMsgEnvUndefined = 0xE113;  // %s: variable name
inline constexpr uint16_t kMsgEnvNoDrive = 0xE114;    // %s: variable name
inline constexpr uint16_t kMsgDirNoDrive = 0xE115;    // %s: directory

// File directories editor.
inline constexpr uint16_t kMsgSourceDirMissing = 0xE120;   // %s: source_dir
inline constexpr uint16_t kMsgSourceListMissing = 0xE121;  // %s: source_list
inline constexpr uint16_t kMsgDestDirMissing = 0xE122;     // %s: dest_dir
inline constexpr uint16_t kMsgDestListMissing = 0xE123;    // %s: dest_list
inline constexpr uint16_t kMsgFailDirMissing = 0xE124;     // %s: fail_dir
inline constexpr uint16_t kMsgFailListMissing = 0xE125;    // %s: fail_list
inline constexpr uint16_t kMsgSourceIsDestDir = 0xE126;
inline constexpr uint16_t kMsgSourceIsDestList = 0xE127;
inline constexpr uint16_t kMsgSourceIsFailDir = 0xE128;
inline constexpr uint16_t kMsgSourceIsFailList = 0xE129;
inline constexpr uint16_t kMsgTotalDupLimit = 0xE12A;
inline constexpr uint16_t kMsgExeDupLimit = 0xE12B;
inline constexpr uint16_t kMsgDirOrderChanged = 0xE12C;      // order warning window, first text
inline constexpr uint16_t kMsgDirOrderConsequence = 0xE12D;  // order warning window, second text
inline constexpr uint16_t kMsgDirsBeyondLimit = 0xE12E;      // directories after the 250th window
inline constexpr uint16_t kMsgDirEditNotSaved = 0xE12F;      // %d: the directory (warning)

// Filters, archive processing, archivers and testers forms.
inline constexpr uint16_t kMsgListFileMissing = 0xE130;  // %s: file
inline constexpr uint16_t kMsgTcanFileMissing = 0xE131;  // %s: file
inline constexpr uint16_t kMsgPrimaryConverted = 0xE150;
inline constexpr uint16_t kMsgTooManyWords = 0xE151;  // %s: command kind ("pack", "file tester")
inline constexpr uint16_t kMsgRedirection = 0xE152;   // %s: command kind
inline constexpr uint16_t kMsgCommentWithoutTemplate = 0xE153;
inline constexpr uint16_t kMsgEventTesterSlowMode = 0xE160;
inline constexpr uint16_t kMsgOnlineTesterFastMode = 0xE161;

// Age checking, GIF/JPEG, description, online testing, message and advanced forms.
inline constexpr uint16_t kMsgNegativeAgeLimit = 0xE180;
inline constexpr uint16_t kMsgImageMinimumsZero = 0xE1A0;  // %s %s: "GIF" or "JPEG", twice
inline constexpr uint16_t kMsgDescriptionLines = 0xE1B0;
inline constexpr uint16_t kMsgTemplateExtension = 0xE1C0;  // %s: "display" or "message"
// 57793: %s %s: template kind ("comment", "display", "message") and file name; the
// forms report a missing template with it, the preview one it cannot open.
inline constexpr uint16_t kMsgTemplateMissing = 0xE1C1;
inline constexpr uint16_t kMsgTemplateSection = 0xE1C2;  // 57794 %s: "form" or "responses"
inline constexpr uint16_t kMsgMessageTemplateName = 0xE1D0;
inline constexpr uint16_t kMsgNoInsertCommand = 0xE1D1;
inline constexpr uint16_t kMsgDescriptionLineLength = 0xE1F0;
inline constexpr uint16_t kMsgSecondaryIndent = 0xE1F1;
inline constexpr uint16_t kMsgSecondaryMarker = 0xE1F2;

// Duplication database.
inline constexpr uint16_t kMsgDupFileOpen = 0xE170;          // 57712 %s: context ("add", "db/cfg")
inline constexpr uint16_t kMsgZdcsNoDrive = 0xE171;          // 57713
inline constexpr uint16_t kMsgZdcsDirMissing = 0xE172;       // 57714
inline constexpr uint16_t kMsgNotInternalChecking = 0xE173;  // 57715
inline constexpr uint16_t kMsgPurgeAge = 0xE174;             // 57716
inline constexpr uint16_t kMsgIndexKindChanged = 0xE175;     // 57717 warning window text
// The default duplication limits out of 1 to 99. Numbered 57644 and 57645 in
// the design, which are also the directory order warning's texts (0xE12C,
// 0xE12D); they follow the other duplication messages instead.
inline constexpr uint16_t kMsgDefaultTotalDupLimit = 0xE176;  // 57718
inline constexpr uint16_t kMsgDefaultExeDupLimit = 0xE177;    // 57719
inline constexpr uint16_t kMsgAddNestedTooDeep = 0xE17C;      // %s %s %d: file, upload, depth
inline constexpr uint16_t kMsgAddNoFiles = 0xE17D;            // %s: the target of the add
inline constexpr uint16_t kMsgFileNotOpened = 0xE17E;  // %s %s: the file, the system's reason

// BBS ad database.
inline constexpr uint16_t kMsgAdDatabaseNew = 0xE02F;        // 57391 %s: database (warning)
inline constexpr uint16_t kMsgAdDatabaseCreate = 0xE030;     // 57392 %s: database
inline constexpr uint16_t kMsgAdDatabaseFormat = 0xE031;     // 57393
inline constexpr uint16_t kMsgAdDatabaseTrailer = 0xE032;    // 57394
inline constexpr uint16_t kMsgAdFileTooSmall = 0xE033;       // 57395 %s file, %d size (warning)
inline constexpr uint16_t kMsgAdFilesNone = 0xE034;          // 57396 %s: file pattern
inline constexpr uint16_t kMsgAdSourceOpen = 0xE035;         // 57397 %s: source path
inline constexpr uint16_t kMsgAdNoneAdded = 0xE036;          // 57398 (warning)
inline constexpr uint16_t kMsgAdDatabaseOpen = 0xE037;       // 57399 %s: database
inline constexpr uint16_t kMsgAdFileRead = 0xE038;           // 57400 %s: file name (warning)
inline constexpr uint16_t kMsgAdDatabaseWrite = 0xE039;      // 57401 %s: database
inline constexpr uint16_t kMsgAdDatabaseFull = 0xE03A;       // 57402 more than kMaxAdRecords
inline constexpr uint16_t kMsgAdDatabaseMissing = 0xE190;    // 57744
inline constexpr uint16_t kMsgAdInsertFileMissing = 0xE191;  // 57745

// Process data file.
inline constexpr uint16_t kMsgProcessDataOpen = 0xE1E0;      // 57824 %s: "init", "edit", ...
inline constexpr uint16_t kMsgProcessDataEmpty = 0xE1E1;     // 57825 (warning)
inline constexpr uint16_t kMsgProcessDataTooLarge = 0xE1E2;  // 57826 (warning)
inline constexpr uint16_t kMsgProcessDataWrite = 0xE1E3;     // 57827 %s: "init", "edit rebuild"
inline constexpr uint16_t kMsgProcessDataLongName = 0xE1E8;  // kind of the files left out
inline constexpr uint16_t kMsgProcessDataDirectoryKept = 0xE1E9;  // %s %s: directory, why
inline constexpr uint16_t kMsgProcessDataCaseTwin = 0xE1EA;  // %s %s %s: DOS path, opened, left out

// How a text is used, which decides what the file's text must look like.
enum class TextUse : uint8_t {
  report,  // printf format of report_problem: one line, the listed arguments
  window,  // written into a window: no "%", lines of 50 columns, a final line break
  value,   // default of a configuration field: one line that fits field_size
  file,    // contents of a default file (whole text); a format where arguments are listed
};

struct MessageInfo {
  uint16_t number;
  TextUse use;
  // The printf arguments callers pass, in order: 's' a text, 'd' an int,
  // 'l' a long. Empty for none.
  const char* arguments;
  uint16_t field_size = 0;  // value: bytes of the field, NUL included
};

inline constexpr MessageInfo kMessageTable[] = {
    {kMsgConfigFile, TextUse::report, "s"},
    {kMsgLogFile, TextUse::report, "s"},
    {kMsgWrongHelpFile, TextUse::report, ""},
    {kMsgNoMemory, TextUse::report, "s"},
    {kMsgRename, TextUse::report, "ss"},
    {kMsgWorkDirInUse, TextUse::report, "s"},
    {kMsgWaitingForRun, TextUse::report, "sd"},
    {kMsgGaveUpWaiting, TextUse::report, "ds"},
    {kMsgConfigUnsaveable, TextUse::report, "s"},
    {kMsgVersionStamp, TextUse::value, "", 5},

    {kMsgProgramTimedOut, TextUse::report, "sds"},
    {kMsgProgramStopped, TextUse::report, "ss"},

    {kMsgDefaultsTitle, TextUse::window, ""},
    {kMsgDefaultsNotice, TextUse::window, ""},
    {kMsgDefaultsCreating, TextUse::window, ""},
    {kMsgDefaultFilesHeading, TextUse::window, ""},
    {kMsgHomeDirTooLong, TextUse::report, ""},
    {kMsgHomeDirUnmapped, TextUse::report, ""},
    {kMsgHomeDirNotMade, TextUse::report, "ss"},
    {default_archiver_message(0, kArchiverExt), TextUse::value, "", 4},
    {default_archiver_message(0, kArchiverPack), TextUse::value, "", 61},
    {default_archiver_message(0, kArchiverComment), TextUse::value, "", 61},
    {default_archiver_message(0, kArchiverUnpack), TextUse::value, "", 61},
    {default_archiver_message(0, kArchiverTest), TextUse::value, "", 61},
    {default_archiver_message(1, kArchiverExt), TextUse::value, "", 4},
    {default_archiver_message(1, kArchiverPack), TextUse::value, "", 61},
    {default_archiver_message(1, kArchiverComment), TextUse::value, "", 61},
    {default_archiver_message(1, kArchiverUnpack), TextUse::value, "", 61},
    {default_archiver_message(1, kArchiverTest), TextUse::value, "", 61},
    {default_archiver_message(2, kArchiverExt), TextUse::value, "", 4},
    {default_archiver_message(2, kArchiverPack), TextUse::value, "", 61},
    {default_archiver_message(2, kArchiverComment), TextUse::value, "", 61},
    {default_archiver_message(2, kArchiverUnpack), TextUse::value, "", 61},
    {default_archiver_message(2, kArchiverTest), TextUse::value, "", 61},
    {kMsgDefaultInsertCommand, TextUse::value, "", 61},
    {kMsgDefaultArchiveInfoFormat, TextUse::value, "", 77},
    {kMsgDefaultImageInfoFormat, TextUse::value, "", 77},

    {kMsgFilePrivilegedUsers, TextUse::file, ""},
    {kMsgFilePrivilegedFiles, TextUse::file, ""},
    {kMsgFileSpecialProcess, TextUse::file, ""},
    {kMsgFileNeverProcess, TextUse::file, ""},
    {kMsgFileFilenameTcan, TextUse::file, ""},
    {kMsgFileDescriptionTcan, TextUse::file, ""},
    {kMsgFileExclusions, TextUse::file, ""},
    {kMsgFileCommentTemplate, TextUse::file, ""},
    {kMsgFileHighSpeedTemplate, TextUse::file, ""},
    {kMsgFileLowSpeedTemplate, TextUse::file, ""},
    {kMsgFileUserMessage, TextUse::file, ""},
    {kMsgFileSysopMessage, TextUse::file, ""},
    {kMsgFileBulletin, TextUse::file, ""},
    {kMsgFilePcbTest, TextUse::file, "sss"},

    {kMsgDataWorkDirEmpty, TextUse::report, ""},
    {kMsgDiskBufferSize, TextUse::report, ""},
    {kMsgDownloadTxtMissing, TextUse::report, ""},
    {kMsgEnvUndefined, TextUse::report, "s"},
    {kMsgEnvNoDrive, TextUse::report, "s"},
    {kMsgDirNoDrive, TextUse::report, "s"},

    {kMsgSourceDirMissing, TextUse::report, "s"},
    {kMsgSourceListMissing, TextUse::report, "s"},
    {kMsgDestDirMissing, TextUse::report, "s"},
    {kMsgDestListMissing, TextUse::report, "s"},
    {kMsgFailDirMissing, TextUse::report, "s"},
    {kMsgFailListMissing, TextUse::report, "s"},
    {kMsgSourceIsDestDir, TextUse::report, ""},
    {kMsgSourceIsDestList, TextUse::report, ""},
    {kMsgSourceIsFailDir, TextUse::report, ""},
    {kMsgSourceIsFailList, TextUse::report, ""},
    {kMsgTotalDupLimit, TextUse::report, ""},
    {kMsgExeDupLimit, TextUse::report, ""},
    {kMsgDirOrderChanged, TextUse::window, ""},
    {kMsgDirOrderConsequence, TextUse::window, ""},
    {kMsgDirsBeyondLimit, TextUse::window, ""},
    {kMsgDirEditNotSaved, TextUse::report, "d"},

    {kMsgListFileMissing, TextUse::report, "s"},
    {kMsgTcanFileMissing, TextUse::report, "s"},
    {kMsgPrimaryConverted, TextUse::report, ""},
    {kMsgTooManyWords, TextUse::report, "s"},
    {kMsgRedirection, TextUse::report, "s"},
    {kMsgCommentWithoutTemplate, TextUse::report, ""},
    {kMsgEventTesterSlowMode, TextUse::report, ""},
    {kMsgOnlineTesterFastMode, TextUse::report, ""},

    {kMsgNegativeAgeLimit, TextUse::report, ""},
    {kMsgImageMinimumsZero, TextUse::report, "ss"},
    {kMsgDescriptionLines, TextUse::report, ""},
    {kMsgTemplateExtension, TextUse::report, "s"},
    {kMsgTemplateMissing, TextUse::report, "ss"},
    {kMsgTemplateSection, TextUse::report, "s"},
    {kMsgMessageTemplateName, TextUse::report, ""},
    {kMsgNoInsertCommand, TextUse::report, ""},
    {kMsgDescriptionLineLength, TextUse::report, ""},
    {kMsgSecondaryIndent, TextUse::report, ""},
    {kMsgSecondaryMarker, TextUse::report, ""},

    {kMsgDupFileOpen, TextUse::report, "s"},
    {kMsgZdcsNoDrive, TextUse::report, ""},
    {kMsgZdcsDirMissing, TextUse::report, ""},
    {kMsgNotInternalChecking, TextUse::report, ""},
    {kMsgPurgeAge, TextUse::report, ""},
    {kMsgIndexKindChanged, TextUse::window, ""},
    {kMsgDefaultTotalDupLimit, TextUse::report, ""},
    {kMsgDefaultExeDupLimit, TextUse::report, ""},
    {kMsgAddNestedTooDeep, TextUse::report, "ssd"},
    {kMsgAddNoFiles, TextUse::report, "s"},
    {kMsgFileNotOpened, TextUse::report, "ss"},

    {kMsgAdDatabaseNew, TextUse::report, "s"},
    {kMsgAdDatabaseCreate, TextUse::report, "s"},
    {kMsgAdDatabaseFormat, TextUse::report, ""},
    {kMsgAdDatabaseTrailer, TextUse::report, ""},
    {kMsgAdFileTooSmall, TextUse::report, "sd"},
    {kMsgAdFilesNone, TextUse::report, "s"},
    {kMsgAdSourceOpen, TextUse::report, "s"},
    {kMsgAdNoneAdded, TextUse::report, ""},
    {kMsgAdDatabaseOpen, TextUse::report, "s"},
    {kMsgAdFileRead, TextUse::report, "s"},
    {kMsgAdDatabaseWrite, TextUse::report, "s"},
    {kMsgAdDatabaseFull, TextUse::report, ""},
    {kMsgAdDatabaseMissing, TextUse::report, ""},
    {kMsgAdInsertFileMissing, TextUse::report, ""},

    {kMsgProcessDataOpen, TextUse::report, "s"},
    {kMsgProcessDataEmpty, TextUse::report, ""},
    {kMsgProcessDataTooLarge, TextUse::report, ""},
    {kMsgProcessDataWrite, TextUse::report, "s"},
    {kMsgProcessDataLongName, TextUse::report, ""},
    {kMsgProcessDataDirectoryKept, TextUse::report, "ss"},
    {kMsgProcessDataCaseTwin, TextUse::report, "sss"},
};

// Help: the main menu's entries share one category; everything else is
// numbered 256 x (main menu position, A = 1) + (entry or field position).
inline constexpr uint16_t kHelpMainMenu = 1;
inline constexpr uint16_t kHelpFormKeys = 2;  // shown after each form field's help
constexpr uint16_t help_topic(int menu_position, int position) {
  return static_cast<uint16_t>(256 * menu_position + position);
}

// Main menu positions, which are also the forms' help numbers.
enum MenuPosition {
  kFormGeneralOptions = 1,
  kFormFileDirectories = 2,
  kFormFilters = 3,
  kFormArchiveProcessing = 4,
  kFormArchivers = 5,
  kFormTesters = 6,
  kMenuDuplicateChecking = 7,  // dup_menu entries and dup_parameters_form fields
  kFormAgeChecking = 8,
  kMenuBbsAds = 9,  // ad_menu entries and the BBS ad parameters form fields
  kFormImageTesting = 10,
  kFormDescriptions = 11,
  kFormOnlineTesting = 12,
  kFormMessageProcessing = 13,
  kMenuProcessData = 14,
  kFormAdvancedOptions = 15,
};

// The help topics of one form or submenu: help_topic(position, first) to
// help_topic(position, last); first is 0 where a pick list comes first. The
// operation forms of the submenus (add, purge, merge, import) have no topics
// of their own: their fields show the topic of their submenu entry.
struct HelpRange {
  MenuPosition position;
  int first;
  int last;
};

inline constexpr HelpRange kHelpRanges[] = {
    {kFormGeneralOptions, 1, 12},    {kFormFileDirectories, 0, 11}, {kFormFilters, 1, 9},
    {kFormArchiveProcessing, 1, 12}, {kFormArchivers, 0, 9},        {kFormTesters, 0, 4},
    {kMenuDuplicateChecking, 1, 7},  {kFormAgeChecking, 1, 2},      {kMenuBbsAds, 1, 3},
    {kFormImageTesting, 1, 9},       {kFormDescriptions, 1, 10},    {kFormOnlineTesting, 1, 7},
    {kFormMessageProcessing, 1, 6},  {kMenuProcessData, 1, 2},      {kFormAdvancedOptions, 1, 8},
};

}  // namespace qat

#endif  // QAT_MANAGER_MESSAGES_MESSAGE_NUMBERS_H_
