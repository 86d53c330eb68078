// @-variable translation of one display template line: the text the caller's
// ANSI terminal receives (variables replaced by their values, colour and
// cursor codes by ANSI sequences, test markers removed) and, when
// displaying, the same line rendered into a text window.
//
//   TemplateState state;                   // the run's: colours live for the run
//   site_names_from_environment(state);
//   ResponseSlots slots{};
//   std::vector<char> work(kTemplateWorkAreaSize);
//   Translation t{state, slots, work, window, reporter, fs.clock()};
//   char line[kTemplateLineSize] = "@X1FHello @USER@\n";
//   translate_at_variables(t, info, line, /*display=*/true);
//   // line: "\e[1;37;44mHello JOE USER\n"; the window shows it white on blue
//
// Codes: "@Xbf" sets background b and foreground f (upper-case hex), "@X00"
// saves the colours and "@XFF" restores them; "@POS:nn?" pads with blanks to
// 1-based column nn; "@->rrcc" moves to 1-based row rr, column cc (a zero
// row or column empties the whole line); "{FMT}" and the other test markers
// record the window cursor in their response slot. Anything not understood is
// copied as it stands. No code reads past the end of the line: a code cut
// short reads the missing characters as non-digits.
#ifndef QAT_MANAGER_TEMPLATES_AT_VARIABLES_H_
#define QAT_MANAGER_TEMPLATES_AT_VARIABLES_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "manager/session/engine_context.h"
#include "platform/clock.h"

namespace qat {

// A template line: at most 255 characters and the terminator.
inline constexpr size_t kTemplateLineSize = 256;
// The least work area a translation needs: a result of kTemplateLineSize
// characters or more is an overrun whatever follows.
inline constexpr size_t kTemplateWorkAreaSize = 512;

// Where a translation renders: the preview window, or a cursor model of the
// caller's terminal. Rows and columns are 0-based inside the window.
class TextWindow {
 public:
  virtual ~TextWindow() = default;
  // Writes at the cursor; "\n" goes to the start of the next row.
  virtual void write(std::string_view text) = 0;
  // The attribute of what is written next: background * 16 + foreground.
  virtual void set_attr(uint8_t attr) = 0;
  virtual int row() const = 0;
  virtual int col() const = 0;
  virtual void move_to(int row, int col) = 0;
};

// The file under test, as the translation reads it.
struct UploadFileInfo {
  char file_name[13] = {};  // 8.3 name
  char old_ext[4] = {};
  char new_ext[4] = {};
  uint8_t flags = 0;  // kRecompressedGif
  int32_t old_size = 0;
  int32_t new_size = 0;
  int16_t file_count = 0;
  uint8_t total_dup_rate = 0;  // percent
  uint8_t exe_dup_rate = 0;    // percent
  uint16_t newest_date = 0;    // packed DOS date
  uint16_t oldest_date = 0;    // packed DOS date
  int16_t age = 0;             // months
  int32_t byte_count = 0;
  int16_t image_width = 0;
  int16_t image_height = 0;
  uint8_t bits_per_pixel = 0;
};
// UploadFileInfo::flags: the GIF file was recompressed ("@GCOMP@").
inline constexpr uint8_t kRecompressedGif = 0x01;

// The caller the template is shown to.
struct CallerContext {
  uint16_t mode = 0;  // in steps of 16: 16 upload, 32 test, 64 attach
  std::string user_name;
  std::string first_name;
  std::string operation_text;  // "@OPTEXT@": the program or result of the test
  int16_t conference = 0;
  int32_t carrier_speed = 0;  // bps
  int16_t node = 0;
  bool colour = false;  // whether colour codes produce output
};

// The colours of the run: current and saved, each 0 to 15.
struct ColourState {
  uint8_t foreground = 7;
  uint8_t background = 0;
  uint8_t saved_foreground = 7;
  uint8_t saved_background = 0;
};

// What outlives a translation: set once per run, changed by the previews.
struct TemplateState {
  CallerContext caller;
  std::string sysop_name;    // "@SYSOPNAME@"
  std::string board_name;    // "@BOARDNAME@"
  std::string session_date;  // "@SYSDATE@"
  std::string session_time;  // "@SYSTIME@"
  int date_format = 0;       // the configured date style of "@OLD@" and "@NEW@"
  char date_separator = '-';
  ColourState colours;
};

// QAT_SYSOP_NAME and QAT_BOARD_NAME, or "Sysop" and "BBS" when unset.
void site_names_from_environment(TemplateState& state);

// Where a test's response appears: the 1-based position of its marker (0
// while unset) and its two response lines (49 characters, newline, NUL).
struct ResponseSlot {
  uint16_t row = 0;
  uint16_t col = 0;
  char first[51] = {};
  char second[51] = {};
};
// Slots 0 to 6 belong to the test markers, slot 7 to the row after the form.
inline constexpr int kResponseSlots = 8;
inline constexpr int kTestCount = 7;
using ResponseSlots = std::array<ResponseSlot, kResponseSlots>;
// The test markers in slot order: "{FMT}", "{UNP}", "{CHK}", "{DUP}",
// "{AGE}", "{PCK}", "{MSC}".
extern const std::array<std::string_view, kTestCount> kTestMarkers;

// Everything a translation works with besides the file and the line.
struct Translation {
  TemplateState& state;
  ResponseSlots& slots;
  std::span<char> work_area;  // at least kTemplateWorkAreaSize
  TextWindow& window;         // its cursor is read even when not displaying
  ProblemReporter& reporter;
  Clock& clock;  // today's date, shown for a file date that lies in the future
};

enum class TranslationResult {
  kTranslated,  // line holds the translated text
  kEmptied,     // a position code with a zero row or column: line is empty
  kOverrun,     // 256 characters or more: warned, line holds its old text
};

// Translates the line in place (see the top of this file); when display is
// set, renders it into the window as well. What was rendered stays rendered
// whatever the result.
TranslationResult translate_at_variables(Translation& t, const UploadFileInfo& info,
                                         std::span<char, kTemplateLineSize> line, bool display);

// The colour summary of "@GSCOL@": 2 to the bits per pixel as "16M", "64K"
// or the plain count. Bits above 32 count as 32.
std::string colour_summary(uint8_t bits_per_pixel);

}  // namespace qat

#endif  // QAT_MANAGER_TEMPLATES_AT_VARIABLES_H_
