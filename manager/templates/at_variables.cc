/*
 * Translates a template line's @-variables, colour codes, column and position codes and test
 * markers. translate_at_variables runs a Scan over the line; the Scan writes the result into
 * t.work_area and, when the line is displayed, echoes literal text to t.window. Test markers
 * record the window's cursor in t.slots and leave no text. The result replaces the line only when
 * it fits both the line and the work area; otherwise a warning is reported and the line is left as
 * it was. A position code with a zero row or column empties the line.
 */
#include "manager/templates/at_variables.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

#include "formats/dates.h"
#include "platform/process.h"
#include "platform/version.h"

namespace qat {

// A marker's index in this array is the index of the slot in t.slots that receives its position.
const std::array<std::string_view, kTestCount> kTestMarkers = {"{FMT}", "{UNP}", "{CHK}", "{DUP}",
                                                               "{AGE}", "{PCK}", "{MSC}"};

namespace {

constexpr char kOverrunWarning[] = "Buffer overrun translating @-variables...translation stopped";

// Mode names by mode / 16; modes of 80 or more are invalid too.
constexpr const char* kModeNames[] = {"INVALID", "UPLOAD", "TEST", "", "ATTACH"};
// ANSI colour of a colour number's low three bits.
constexpr int kAnsiColours[] = {30, 34, 32, 36, 31, 35, 33, 37};

constexpr std::string_view kColourCode = "@X";
constexpr std::string_view kColumnCode = "@POS:";  // + two digits + any character
// 5 for "@POS:", 2 digits and 1 more character of any kind.
constexpr size_t kColumnCodeLength = 8;
constexpr std::string_view kPositionCode = "@->";  // + row and column, two digits each
// 3 for "@->" and 4 digits of row and column.
constexpr size_t kPositionCodeLength = 7;

enum class Variable {
  kMode,
  kBoardName,
  kSysDate,
  kSysTime,
  kUser,
  kFirst,
  kConfNum,
  kCarrier,
  kColumn,
  kOpText,
  kPosition,
  kSysopName,
  kNode,
  kVersion,
  kFileName,
  kOldExt,
  kNewExt,
  kOldSize,
  kNewSize,
  kFileCount,
  kOldDate,
  kNewDate,
  kByteCount,
  kTotalDupRate,
  kExeDupRate,
  kAge,
  kWidth,
  kHeight,
  kColourCount,
  kColourSummary,
  kRecompressed,
};

struct VariableName {
  std::string_view name;
  Variable variable;
};

// Tried in this order.
constexpr VariableName kVariables[] = {
    {"@MODE@", Variable::kMode},          {"@BOARDNAME@", Variable::kBoardName},
    {"@SYSDATE@", Variable::kSysDate},    {"@SYSTIME@", Variable::kSysTime},
    {"@USER@", Variable::kUser},          {"@FIRST@", Variable::kFirst},
    {"@CONFNUM@", Variable::kConfNum},    {"@CARRIER@", Variable::kCarrier},
    {kColumnCode, Variable::kColumn},     {"@OPTEXT@", Variable::kOpText},
    {kPositionCode, Variable::kPosition}, {"@SYSOPNAME@", Variable::kSysopName},
    {"@NODE@", Variable::kNode},          {"@VERSION@", Variable::kVersion},
    {"@FILENAME@", Variable::kFileName},  {"@OFEXT@", Variable::kOldExt},
    {"@NFEXT@", Variable::kNewExt},       {"@OSIZE@", Variable::kOldSize},
    {"@NSIZE@", Variable::kNewSize},      {"@NUM@", Variable::kFileCount},
    {"@OLD@", Variable::kOldDate},        {"@NEW@", Variable::kNewDate},
    {"@BYTE@", Variable::kByteCount},     {"@DUPR@", Variable::kTotalDupRate},
    {"@EDUPR@", Variable::kExeDupRate},   {"@AGE@", Variable::kAge},
    {"@GWID@", Variable::kWidth},         {"@GHGT@", Variable::kHeight},
    {"@GCOL@", Variable::kColourCount},   {"@GSCOL@", Variable::kColourSummary},
    {"@GCOMP@", Variable::kRecompressed},
};

uint64_t colour_count(uint8_t bits_per_pixel) {
  // 8 bits give 256 colours; the cap of 32 keeps the shift well inside 64 bits.
  return uint64_t{1} << std::min<int>(bits_per_pixel, 32);
}

std::string decimal(int64_t value) {
  return std::to_string(value);
}

// A fixed-width text field up to its terminator or its end.
std::string_view field(std::span<const char> text) {
  // strnlen stops at the array's end, so a field that fills its array with no NUL is still
  // bounded.
  return {text.data(), strnlen(text.data(), text.size())};
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  // Upper case only: "@X1e" is not a colour code and is copied as text.
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One translation's scan over the line: the read position, the result
// built in the work area, and the window it renders into.
class Scan {
 public:
  Scan(Translation& t, const UploadFileInfo& info, std::string_view line, bool display)
      : t_(t), info_(info), line_(line), display_(display) {}

  // The translated length, or nullopt when a position code emptied the line.
  std::optional<size_t> run() {
    // Every branch either consumes a whole code or writes one literal character, so the position
    // always moves on.
    while (at_ < line_.size()) {
      const char c = line_[at_];
      // A '{' that starts no marker falls through and is copied as text.
      if (c == '{' && marker()) continue;
      if (c == '@' && (colour_code() || variable())) {
        // Only a position code sets emptied_; the scan stops at once, and the text built so far is
        // discarded.
        if (emptied_) return std::nullopt;
        continue;
      }
      literal(std::string_view(&line_[at_], 1));
      ++at_;
    }
    return length_;
  }

 private:
  // The character at the read position + offset; NUL past the line's end.
  char peek(size_t offset) const {
    return at_ + offset < line_.size() ? line_[at_ + offset] : '\0';
  }
  bool starts_with(std::string_view text) const { return line_.substr(at_).starts_with(text); }
  // Clamped, so a code cut short at the line's end (such as "@POS:1", 6 of its 8 characters) ends
  // the scan rather than running past it.
  void skip(size_t count) { at_ = std::min(line_.size(), at_ + count); }

  // Output to the caller only: the work area takes what fits, the length
  // counts on so the end check still sees an overrun.
  void output(std::string_view text) {
    for (char c : text) {
      // Characters beyond the work area are counted but dropped; the length then exceeds the work
      // area and translate_at_variables reports the overrun.
      if (length_ < t_.work_area.size()) t_.work_area[length_] = c;
      ++length_;
    }
  }
  // Output that the window shows too.
  void literal(std::string_view text) {
    output(text);
    // ANSI sequences go through output() alone; the window gets an attribute or a cursor move
    // instead.
    if (display_) t_.window.write(text);
  }

  // Two characters from the offset as a decimal number: a non-digit ends it.
  int two_digits(size_t offset) const {
    // "07" gives 7, "7x" gives 7, "ab" gives 0.
    int value = 0;
    for (size_t i = 0; i < 2; ++i) {
      const char c = peek(offset + i);
      if (c < '0' || c > '9') break;
      value = value * 10 + (c - '0');
    }
    return value;
  }

  bool marker() {
    for (size_t slot = 0; slot < kTestMarkers.size(); ++slot) {
      if (!starts_with(kTestMarkers[slot])) continue;
      // The window's 0-based row and column are stored 1-based.
      t_.slots[slot].row = static_cast<uint16_t>(t_.window.row() + 1);
      t_.slots[slot].col = static_cast<uint16_t>(t_.window.col() + 1);
      skip(kTestMarkers[slot].size());
      return true;
    }
    return false;
  }

  bool colour_code() {
    if (!starts_with(kColourCode)) return false;
    const int first = hex_digit(peek(2));
    const int second = hex_digit(peek(3));
    // "@X" without two hex digits is not consumed here, so variable() is tried and then the '@' is
    // copied as text.
    if (first < 0 || second < 0) return false;
    skip(4);
    // Without colour the code is still removed from the line, but it changes nothing and sends
    // nothing.
    if (!t_.state.caller.colour) return true;
    ColourState& c = t_.state.colours;
    // @X00 saves the current colours, @XFF restores them, and any other code sets background from
    // the first digit and foreground from the second.
    if (first == 0 && second == 0) {
      c.saved_foreground = c.foreground;
      c.saved_background = c.background;
    } else if (first == 15 && second == 15) {
      c.foreground = c.saved_foreground;
      c.background = c.saved_background;
    } else {
      c.background = static_cast<uint8_t>(first);
      c.foreground = static_cast<uint8_t>(second);
    }
    if (display_) t_.window.set_attr(static_cast<uint8_t>(c.background * 16 + c.foreground));
    char sequence[40];
    // "@X1E": background 1, foreground 14, window attribute 0x1E, sequence ESC[1;33;44m (bit 3 of
    // 14 gives the 1, 14 & 7 = 6 gives 33, 34 + 10 gives 44).
    std::snprintf(sequence, sizeof sequence, "\x1b[%d;%d;%dm", (c.foreground >> 3) & 1,
                  kAnsiColours[c.foreground & 7], kAnsiColours[c.background & 7] + 10);
    output(sequence);
    return true;
  }

  bool variable() {
    for (const VariableName& v : kVariables) {
      if (!starts_with(v.name)) continue;
      // These two codes carry arguments, so they skip their own full lengths instead of the
      // name's.
      if (v.variable == Variable::kColumn) {
        column_code();
      } else if (v.variable == Variable::kPosition) {
        position_code();
      } else {
        skip(v.name.size());
        literal(value(v.variable));
      }
      return true;
    }
    return false;
  }

  // "@POS:nn?": blanks up to the 1-based column nn.
  void column_code() {
    const int target = two_digits(kColumnCode.size());
    skip(kColumnCodeLength);
    // With the cursor at 1-based column 5, "@POS:10x" writes five blanks so the next character
    // lands in column 10; a target at or left of the cursor writes none.
    for (int col = t_.window.col() + 1; col < target; ++col) literal(" ");
  }

  // "@->rrcc": the caller's cursor to a 1-based row and column.
  void position_code() {
    const int row = two_digits(kPositionCode.size());
    const int col = two_digits(kPositionCode.size() + 2);
    skip(kPositionCodeLength);
    // "00" or a non-digit in either number reads as 0, which empties the whole line.
    if (row == 0 || col == 0) {
      emptied_ = true;
      return;
    }
    char sequence[40];
    std::snprintf(sequence, sizeof sequence, "\x1b[%d;%df", row, col);
    output(sequence);
    // The ANSI sequence is 1-based and the window is 0-based, hence the minus one.
    if (display_) t_.window.move_to(row - 1, col - 1);
  }

  std::string date_text(uint16_t date) const {
    char text[kDateTextSize] = {};
    // Formatted with the template state's date format and separator, against the translation
    // clock's current time.
    age_in_months(date, t_.clock.now(), text, t_.state.date_format, t_.state.date_separator);
    return text;
  }

  std::string value(Variable variable) const {
    const CallerContext& caller = t_.state.caller;
    switch (variable) {
      case Variable::kMode: {
        // Mode 32 gives index 2, "TEST"; mode 80 or more gives index 5 or more, and falls back to
        // "INVALID".
        const size_t index = caller.mode / 16;
        return index < std::size(kModeNames) ? kModeNames[index] : kModeNames[0];
      }
      case Variable::kBoardName:
        return t_.state.board_name;
      case Variable::kSysDate:
        return t_.state.session_date;
      case Variable::kSysTime:
        return t_.state.session_time;
      case Variable::kUser:
        return caller.user_name;
      case Variable::kFirst:
        return caller.first_name;
      case Variable::kConfNum:
        return decimal(caller.conference);
      case Variable::kCarrier:
        return decimal(caller.carrier_speed);
      case Variable::kOpText:
        return caller.operation_text;
      case Variable::kSysopName:
        return t_.state.sysop_name;
      case Variable::kNode:
        return decimal(caller.node);
      case Variable::kVersion:
        return kQatsmVersion;
      case Variable::kFileName:
        return std::string(field(info_.file_name));
      case Variable::kOldExt:
        return std::string(field(info_.old_ext));
      case Variable::kNewExt:
        return std::string(field(info_.new_ext));
      case Variable::kOldSize:
        return decimal(info_.old_size);
      case Variable::kNewSize:
        return decimal(info_.new_size);
      case Variable::kFileCount:
        return decimal(info_.file_count);
      case Variable::kOldDate:
        return date_text(info_.oldest_date);
      case Variable::kNewDate:
        return date_text(info_.newest_date);
      case Variable::kByteCount:
        return decimal(info_.byte_count);
      case Variable::kTotalDupRate:
        return decimal(info_.total_dup_rate);
      case Variable::kExeDupRate:
        return decimal(info_.exe_dup_rate);
      case Variable::kAge:
        return decimal(info_.age);
      case Variable::kWidth:
        return decimal(info_.image_width);
      case Variable::kHeight:
        return decimal(info_.image_height);
      case Variable::kColourCount:
        return decimal(static_cast<int64_t>(colour_count(info_.bits_per_pixel)));
      case Variable::kColourSummary:
        return colour_summary(info_.bits_per_pixel);
      case Variable::kRecompressed:
        return (info_.flags & kRecompressedGif) != 0 ? "GIFLITE" : "None";
      case Variable::kColumn:
      case Variable::kPosition:
        // variable() handles these two before calling value(), so neither reaches this switch.
        break;  // codes, handled by the scan
    }
    return "";
  }

  Translation& t_;
  const UploadFileInfo& info_;
  std::string_view line_;
  const bool display_;
  size_t at_ = 0;
  size_t length_ = 0;
  bool emptied_ = false;
};

}  // namespace

void site_names_from_environment(TemplateState& state) {
  // The defaults apply only when a variable is unset; a variable set to an empty text gives an
  // empty name.
  state.sysop_name = get_env("QAT_SYSOP_NAME").value_or("Sysop");
  state.board_name = get_env("QAT_BOARD_NAME").value_or("BBS");
}

std::string colour_summary(uint8_t bits_per_pixel) {
  const uint64_t count = colour_count(bits_per_pixel);
  // 24 bits: 16777216 / 1048576 = 16, "16M"; 16 bits: 65536 gives "64K"; 8 bits: "256".
  if (count / 1048576 != 0) return decimal(static_cast<int64_t>(count / 1048576)) + "M";
  if (count / 1024 != 0) return decimal(static_cast<int64_t>(count / 1024)) + "K";
  return decimal(static_cast<int64_t>(count));
}

TranslationResult translate_at_variables(Translation& t, const UploadFileInfo& info,
                                         std::span<char, kTemplateLineSize> line, bool display) {
  // The line may fill its whole array without a terminator; strnlen keeps the scan within it.
  const std::string_view text(line.data(), strnlen(line.data(), line.size()));
  const std::optional<size_t> length = Scan(t, info, text, display).run();
  if (!length) {
    line[0] = '\0';
    return TranslationResult::kEmptied;
  }
  // A length equal to kTemplateLineSize would leave no room for the terminator; a length of at
  // least the work area means characters were dropped.
  if (*length >= kTemplateLineSize || *length >= t.work_area.size()) {
    t.reporter.report(kWarning, "%s", kOverrunWarning);
    return TranslationResult::kOverrun;
  }
  // The line is overwritten only when the translation fits; after an overrun it keeps its
  // untranslated text.
  std::memcpy(line.data(), t.work_area.data(), *length);
  line[*length] = '\0';
  return TranslationResult::kTranslated;
}

}  // namespace qat
