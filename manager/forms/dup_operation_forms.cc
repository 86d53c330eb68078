/*
 * Collects what each duplication database operation needs through small forms whose fields write
 * straight into local character buffers, so each buffer is read only after run_operation_form
 * returns. action_field gives every field the help topic of its menu entry and the action entry
 * hook, and upper-cases the text unless told not to. A false result from run_operation_form, or a
 * required buffer left empty, yields std::nullopt. The purge form also refuses an age that is too
 * short, with a message.
 */
#include "manager/forms/dup_operation_forms.h"

#include <span>
#include <string>
#include <utility>

#include "manager/dupdb/compile.h"
#include "manager/forms/form_conventions.h"
#include "manager/messages/message_numbers.h"

namespace qat {
namespace {

// The fields show the help topic of the menu entry that opened the form.
enum Entry { kAddEntry = 2, kPurgeEntry = 4, kMergeEntry = 5, kImportEntry = 7 };

// Each rect is top row, left column, bottom row, right column, so the add window's rows 10 to 14
// hold its three fields between the borders.
constexpr FormWindow kAddWindow = {{10, 4, 14, 75}, " Add Files "};
constexpr FormWindow kPurgeWindow = {{11, 8, 13, 71}, " Purge Records "};
constexpr FormWindow kMergeWindow = {{11, 2, 13, 77}, " Merge Database "};
constexpr FormWindow kImportWindow = {{10, 3, 13, 76}, " Import Database "};

// Only the purge age field passes upper_case as false.
ui::Field action_field(Session& session, Prompt prompt, Position input, std::string picture,
                       std::span<char> buffer, Entry entry, bool upper_case = true) {
  return form_field(session, prompt, input, std::move(picture), buffer,
                    help_topic(kMenuDuplicateChecking, entry), upper_case, EntryHook::kAction);
}

// A file field of 30 characters: "F" a path, "W" wildcards allowed too.
std::string path_picture(char kind) {
  // One picture letter per character, 30 in all; the buffers these fill are 31 chars to leave room
  // for the terminator.
  return std::string(30, kind);
}

}  // namespace

std::optional<AddRequest> add_form(Session& session) {
  char target[31] = "", unpack[2], recurse[2];
  // With 0, both switches show N until they are changed.
  put_yes_no(unpack, 0);
  put_yes_no(recurse, 0);
  ui::Form form;
  form.fields = {
      action_field(session, {"File to add to duplication database", 0, 1}, {0, 38},
                   path_picture('W'), target, kAddEntry),
      action_field(session, {"Unpack all archives  (Yes/No)", 1, 1}, {1, 38}, "Y", unpack,
                   kAddEntry),
      action_field(session, {"Recurse subdirectories  (Yes/No)", 2, 1}, {2, 38}, "Y", recurse,
                   kAddEntry),
  };
  // An empty target gives nothing, with no report.
  if (!run_operation_form(session, kAddWindow, std::move(form)) || target[0] == '\0') {
    return std::nullopt;
  }
  return AddRequest{target, yes_no_value(unpack) != 0, yes_no_value(recurse) != 0};
}

std::optional<int> purge_form(Session& session) {
  // Starting at "0" means that F10 with the field untouched reads age 0, which is refused.
  char months[4] = "0";
  ui::Form form;
  form.fields = {action_field(session,
                              {"Duplication database record purge age limit  (months)", 0, 1},
                              {0, 57}, "###", months, kPurgeEntry, false)};
  if (!run_operation_form(session, kPurgeWindow, std::move(form))) return std::nullopt;
  const int age = static_cast<int>(leading_number(months));
  if (age < kMinPurgeMonths) {
    // The refusal reports and returns nothing; the form is not shown again.
    report_problem(session, kError, "%s", message(session.help, kMsgPurgeAge));
    return std::nullopt;
  }
  return age;
}

std::optional<std::string> merge_form(Session& session) {
  char path[31] = "";
  ui::Form form;
  form.fields = {action_field(session, {"Pre-built duplication database to merge", 0, 1}, {0, 42},
                              path_picture('F'), path, kMergeEntry)};
  if (!run_operation_form(session, kMergeWindow, std::move(form)) || path[0] == '\0') {
    return std::nullopt;
  }
  return std::string(path);
}

std::optional<ImportRequest> import_form(Session& session) {
  // The format starts empty and must be typed; its picture "<F>" takes only the letter F, so a
  // typed x is refused.
  char path[31] = "", format[2] = "";
  ui::Form form;
  form.fields = {
      action_field(session, {"Foreign duplication database to import", 0, 1}, {0, 41},
                   path_picture('F'), path, kImportEntry),
      action_field(session, {"Foreign duplication database format  (Fwkcs)", 1, 1}, {1, 47}, "<F>",
                   format, kImportEntry),
  };
  if (!run_operation_form(session, kImportWindow, std::move(form)) || path[0] == '\0' ||
      format[0] == '\0') {
    return std::nullopt;
  }
  // Only the first character of the format buffer is kept: the letter typed.
  return ImportRequest{path, format[0]};
}

}  // namespace qat
