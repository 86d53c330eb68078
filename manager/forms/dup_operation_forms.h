// The small forms of the duplicate checking menu that collect what an
// operation on the duplication database needs before it runs. Each returns
// its values when it is left with F10 and they are enough to go on; nothing
// (std::nullopt) after Esc, with a field left empty, or after a value was
// refused with its message. The forms change no setting.
//
//   if (std::optional<AddRequest> add = add_form(session)) add_to_database(..., add->target, ...);
//   if (std::optional<int> months = purge_form(session)) compile_database(..., CompileJob::purge(*months));
#ifndef QAT_MANAGER_FORMS_DUP_OPERATION_FORMS_H_
#define QAT_MANAGER_FORMS_DUP_OPERATION_FORMS_H_

#include <optional>
#include <string>

#include "manager/session/session.h"

namespace qat {

// What to add: a path with an optional pattern, or "@" and a list file.
struct AddRequest {
  std::string target;
  bool unpack_all = false;
  bool recurse = false;
};
std::optional<AddRequest> add_form(Session& session);

// The purge age in months; an age below kMinPurgeMonths is refused (ERROR
// 57716).
std::optional<int> purge_form(Session& session);

// The pre-built database to merge.
std::optional<std::string> merge_form(Session& session);

// The foreign database to import and the letter of its format.
struct ImportRequest {
  std::string path;
  char format = 0;
};
std::optional<ImportRequest> import_form(Session& session);

}  // namespace qat

#endif  // QAT_MANAGER_FORMS_DUP_OPERATION_FORMS_H_
