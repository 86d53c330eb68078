#include "manager/menu/dup_menu.h"

#include <optional>
#include <string>

#include "manager/dupdb/add_files.h"
#include "manager/dupdb/compile.h"
#include "manager/dupdb/import.h"
#include "manager/dupdb/repair.h"
#include "manager/forms/dup_operation_forms.h"
#include "manager/messages/message_numbers.h"
#include "manager/session/operation_windows.h"
#include "manager/session/session.h"

namespace qat {

namespace {

bool internal_checking(Session& session) {
  if (session.config.dup_checking == kDupCheckingInternal) return true;
  report_problem(session, kError, "%s", message(session.help, kMsgNotInternalChecking));
  return false;
}

// A compile as entries C, D and E run it: SessionEngineContext closes whatever
// window the compile left open when it failed.
void compile(Session& session, const CompileJob& job) {
  SessionEngineContext op(session);
  // The compile reported every problem itself; the menu comes back either way.
  (void)compile_database(op.context(), session.buffers, job);
}

}  // namespace

void add_files_entry(Session& session) {
  if (!internal_checking(session)) return;
  const std::optional<AddRequest> add = add_form(session);
  if (!add) return;
  // A long walk runs unattended: every box goes on by itself after the run's
  // pause instead of waiting for a key. The summary at the end waits for one,
  // so that the total can be read.
  SessionEngineContext op(session, kAddWindow, Pause::kTimed, Pause::kKey);
  // Reported by the add itself; the menu comes back either way.
  (void)add_to_database(op.context(), session.command_args.archivers, add->target,
                        {add->unpack_all, add->recurse});
}

void compile_entry(Session& session) {
  if (internal_checking(session)) compile(session, CompileJob());
}

void purge_entry(Session& session) {
  if (!internal_checking(session)) return;
  if (const std::optional<int> months = purge_form(session)) compile(session, CompileJob::purge(*months));
}

void merge_entry(Session& session) {
  if (!internal_checking(session)) return;
  if (const std::optional<std::string> path = merge_form(session)) compile(session, CompileJob::merge(*path));
}

void repair_entry(Session& session) {
  if (!internal_checking(session)) return;
  SessionEngineContext op(session);
  (void)repair_database(op.context(), session.buffers);  // reported by the repair
}

void import_entry(Session& session) {
  if (!internal_checking(session)) return;
  const std::optional<ImportRequest> import = import_form(session);
  if (!import) return;
  SessionEngineContext op(session);
  // Reported by the import itself; the menu comes back either way.
  (void)import_foreign_database(op.context(), session.buffers, import->path, import->format);
}

}  // namespace qat
