// The Filters and TCANs form: the list files with which uploads and callers
// are screened and the size limits of uploads.
//
//   filters_form(Session& session);   // menu entry "C - Filters and TCANs"
#ifndef QAT_MANAGER_FORMS_FILTERS_H_
#define QAT_MANAGER_FORMS_FILTERS_H_

#include "manager/session/session.h"

namespace qat {

// Edits the session's ConfigRecord. Kept with F10: stores the size limits,
// then reports each named list file that does not exist. Esc changes nothing.
void filters_form(Session& session);

}  // namespace qat

#endif  // QAT_MANAGER_FORMS_FILTERS_H_
