#include "manager/forms/advanced_options.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>

#include "manager/forms/form_conventions.h"
#include "manager/messages/message_numbers.h"

namespace qat {
namespace {

constexpr FormWindow kWindow = {9, 8, 18, 71, " Advanced Options "};

constexpr int kDropPcboardSys = 1;
constexpr int kDropDoorSys = 2;
constexpr uint16_t kMinDescriptionLine = 60;
constexpr uint16_t kMaxDescriptionLine = 180;
constexpr uint8_t kBlank = 32;

// Date orders by date_format; any other value is month-day-year.
constexpr const char* kDatePatterns[] = {"MM%cDD%cYY", "DD%cMM%cYY", "YY%cMM%cDD"};
constexpr char kDefaultDateSeparator = '-';
constexpr char kDefaultTimeSeparator = ':';
constexpr CodeLetter kDateOrders[] = {{'M', 0}, {'D', 1}, {'Y', 2}};

uint16_t help(int field) {
  return help_topic(kFormAdvancedOptions, field);
}

void put_date_pattern(std::span<char> buffer, uint8_t format, char separator) {
  const char* pattern =
      format < std::size(kDatePatterns) ? kDatePatterns[format] : kDatePatterns[0];
  std::snprintf(buffer.data(), buffer.size(), pattern, separator, separator);
}

// The separator of a pattern is its third character.
char pattern_separator(const char* pattern, char missing) {
  return std::strlen(pattern) >= 3 ? pattern[2] : missing;
}

void check_values(Session& session, const ConfigRecord& c) {
  if (c.max_desc_line_len < kMinDescriptionLine || c.max_desc_line_len > kMaxDescriptionLine) {
    report_problem(session, kError, "%s", message(session.help, kMsgDescriptionLineLength));
  }
  if (c.secondary_indent == 0)
    report_problem(session, kError, "%s", message(session.help, kMsgSecondaryIndent));
  if (c.secondary_marker == 0 || c.secondary_marker == kBlank) {
    report_problem(session, kError, "%s", message(session.help, kMsgSecondaryMarker));
  }
}

}  // namespace

void advanced_options_form(Session& session) {
  ConfigRecord& c = session.config;
  char drop[2], line_length[4], indent[3], marker[4], date[9], time[9];
  put_letter(drop, c.drop_file_format == kDropPcboardSys ? 'P' : 'D');
  put_number(line_length, c.max_desc_line_len);
  put_number(indent, c.secondary_indent);
  put_number(marker, c.secondary_marker);
  put_date_pattern(date, c.date_format, c.date_separator);
  std::snprintf(time, sizeof time, "HH%cMM%cSS", c.time_separator, c.time_separator);

  const std::string path(30, 'F');
  const std::string pattern(8, '*');
  const EntryHook plain = EntryHook::kPlain;
  ui::Form form;
  form.fields = {
      form_field(session, {"Passed upload semaphore file", 0, 1}, {0, 31}, path, c.passed_semaphore,
                 help(1), true, plain),
      form_field(session, {"Failed upload semaphore file", 1, 1}, {1, 31}, path, c.failed_semaphore,
                 help(2), true, plain),
      form_field(session, {"Drop file format  (Pcboard.sys/Door.sys)", 2, 1}, {2, 46}, "<PD>", drop,
                 help(3), true, plain),
      form_field(session, {"Maximum length of description lines", 3, 1}, {3, 46}, "###",
                 line_length, help(4), false, plain),
      form_field(session, {"Number of columns to indent secondary lines", 4, 1}, {4, 46}, "##",
                 indent, help(5), false, plain),
      form_field(session, {"Secondary line marker character  (ASCII)", 5, 1}, {5, 46}, "###",
                 marker, help(6), false, plain),
      form_field(session, {"Date format", 6, 1}, {6, 14}, pattern, date, help(7), true, plain),
      form_field(session, {"Time format", 7, 1}, {7, 14}, pattern, time, help(8), true, plain),
  };

  run_settings_form(session, kWindow, std::move(form), [&] {
    c.drop_file_format = drop[0] == 'P' ? kDropPcboardSys : kDropDoorSys;
    c.max_desc_line_len = static_cast<uint16_t>(number_to_store(line_length, c.max_desc_line_len));
    c.secondary_indent = static_cast<uint16_t>(number_to_store(indent, c.secondary_indent));
    c.secondary_marker = static_cast<uint8_t>(number_to_store(marker, c.secondary_marker));
    c.date_format = static_cast<uint8_t>(letter_to_code(kDateOrders, date[0], 0));
    c.date_separator = pattern_separator(date, kDefaultDateSeparator);
    c.time_separator = pattern_separator(time, kDefaultTimeSeparator);
    check_values(session, c);
  });
}

}  // namespace qat
