#include "manager/forms/archivers.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "manager/forms/form_conventions.h"
#include "manager/messages/message_numbers.h"

namespace qat {
namespace {

constexpr ListPlace kPickList = {8, 34, 19, 45};
constexpr FormWindow kWindow = {9, 3, 17, 75, nullptr};

// The archive types the upload processor recognises by their contents.
constexpr std::string_view kKnownArchiveExt[] = {"ARC", "ARJ", "HYP", "LZH", "PAK",
                                                 "RAR", "SQZ", "ZIP", "ZOO"};

constexpr CodeLetter kConvertModes[] = {{'D', 0}, {'N', 1}, {'A', 2}};
constexpr int kConvertDefault = 0;

uint16_t help(int field) {
  return help_topic(kFormArchivers, field);
}

bool is_used(const ConfigRecord& c, int i) {
  return c.archiver_ext[i][0] != '\0';
}

std::vector<std::string> pick_rows(const ConfigRecord& c) {
  std::vector<std::string> rows;
  for (int i = 0; i < kMaxArchivers; ++i) {
    char row[16];
    std::snprintf(row, sizeof row, "   %3.3s    ", c.archiver_ext[i]);
    rows.push_back(is_used(c, i) ? row : "  Unused  ");
  }
  return rows;
}

bool is_known(std::string_view ext) {
  for (std::string_view known : kKnownArchiveExt) {
    if (ext == known) return true;
  }
  return false;
}

// archiver_count and archiver_known of the used entries.
void recount(ConfigRecord& c) {
  c.archiver_count = 0;
  for (int i = 0; i < kMaxArchivers; ++i) {
    if (!is_used(c, i)) continue;
    ++c.archiver_count;
    c.archiver_known[i] = is_known(c.archiver_ext[i]) ? 1 : 0;
  }
}

void move_entry(ConfigRecord& c, int from, int to) {
  std::memcpy(c.archiver_ext[to], c.archiver_ext[from], sizeof c.archiver_ext[to]);
  c.archiver_errorlevel[to] = c.archiver_errorlevel[from];
  c.archiver_convert[to] = c.archiver_convert[from];
  c.archiver_window[to] = c.archiver_window[from];
  c.archiver_known[to] = c.archiver_known[from];
  std::memcpy(c.archiver_pack[to], c.archiver_pack[from], sizeof c.archiver_pack[to]);
  std::memcpy(c.archiver_comment[to], c.archiver_comment[from], sizeof c.archiver_comment[to]);
  std::memcpy(c.archiver_unpack[to], c.archiver_unpack[from], sizeof c.archiver_unpack[to]);
  std::memcpy(c.archiver_test[to], c.archiver_test[from], sizeof c.archiver_test[to]);
}

void clear_entry(ConfigRecord& c, int i) {
  std::memset(c.archiver_ext[i], 0, sizeof c.archiver_ext[i]);
  c.archiver_errorlevel[i] = 0;
  c.archiver_convert[i] = 0;
  c.archiver_window[i] = 0;
  c.archiver_known[i] = 0;
  std::memset(c.archiver_pack[i], 0, sizeof c.archiver_pack[i]);
  std::memset(c.archiver_comment[i], 0, sizeof c.archiver_comment[i]);
  std::memset(c.archiver_unpack[i], 0, sizeof c.archiver_unpack[i]);
  std::memset(c.archiver_test[i], 0, sizeof c.archiver_test[i]);
}

// Used entries first; primary_archiver follows its entry.
void compact(ConfigRecord& c) {
  compact_entries(
      kMaxArchivers, [&](int i) { return !is_used(c, i); },
      [&](int q) {
        move_entry(c, q, q - 1);
        if (c.primary_archiver == q) c.primary_archiver = static_cast<uint16_t>(q - 1);
      },
      [&] { clear_entry(c, kMaxArchivers - 1); });
}

// The checks of every used entry, in their order.
void check_entries(Session& session, const ConfigRecord& c) {
  for (int i = 0; i < configured_archivers(c); ++i) {
    if (i == c.primary_archiver && c.archiver_convert[i] != kConvertDefault) {
      report_problem(session, kError, "%s", message(session.help, kMsgPrimaryConverted));
    }
    check_word_count(session, c.archiver_pack[i], "pack");
    check_redirection(session, c.archiver_unpack[i], "unpack");
    check_word_count(session, c.archiver_unpack[i], "unpack");
    check_redirection(session, c.archiver_test[i], "self-test");
    check_word_count(session, c.archiver_test[i], "self-test");
    if (c.archiver_comment[i][0] != '\0' && c.comment_template[0] == '\0') {
      report_problem(session, kError, "%s", message(session.help, kMsgCommentWithoutTemplate));
    }
    check_word_count(session, c.archiver_comment[i], "commenting");
  }
}

void edit_entry(Session& session, ConfigRecord& c, int k) {
  char primary[2], convert[2], window[2], errorlevel[4];
  put_yes_no(primary, c.primary_archiver == k);
  put_letter(convert, code_to_letter(kConvertModes, c.archiver_convert[k], 'D'));
  put_yes_no(window, c.archiver_window[k]);
  put_number(errorlevel, c.archiver_errorlevel[k]);

  const std::string command(60, '*');
  const EntryHook plain = EntryHook::kPlain;
  ui::Form form;
  form.fields = {
      form_field(session, {"Extension", 0, 1}, {0, 28}, "FFF", c.archiver_ext[k], help(1), true,
                 plain),
      form_field(session, {"Primary format  (Yes/No)", 1, 1}, {1, 28}, "Y", primary, help(2), true,
                 plain),
      form_field(session, {"Convert  (Default/Never/Always)", 1, 34}, {1, 67}, "<DNA>", convert,
                 help(3), true, plain),
      form_field(session, {"Run in a window  (Yes/No)", 2, 1}, {2, 28}, "Y", window, help(4), true,
                 plain),
      form_field(session, {"Successful errorlevel", 2, 34}, {2, 67}, "###", errorlevel, help(5),
                 false, plain),
      form_field(session, {"Pack", 3, 1}, {3, 10}, command, c.archiver_pack[k], help(6), false,
                 plain),
      form_field(session, {"Unpack", 4, 1}, {4, 10}, command, c.archiver_unpack[k], help(7), false,
                 plain),
      form_field(session, {"Test", 5, 1}, {5, 10}, command, c.archiver_test[k], help(8), false,
                 plain),
      form_field(session, {"Comment", 6, 1}, {6, 10}, command, c.archiver_comment[k], help(9),
                 false, plain),
  };

  run_settings_form(session, kWindow, std::move(form), [&] {
    if (yes_no_value(primary)) c.primary_archiver = static_cast<uint16_t>(k);
    c.archiver_convert[k] =
        static_cast<uint8_t>(letter_to_code(kConvertModes, convert[0], kConvertDefault));
    c.archiver_window[k] = yes_no_value(window);
    c.archiver_errorlevel[k] = static_cast<uint16_t>(leading_number(errorlevel));
    recount(c);
    compact(c);
    check_entries(session, c);
  });
}

}  // namespace

void archivers_editor(Session& session) {
  ConfigRecord& c = session.config;
  const int k = pick_table_entry(session, kPickList, help(0), pick_rows(c));
  if (k >= 0) edit_entry(session, c, k);
}

}  // namespace qat
