// The Age checking form: how the age of an upload is judged and the default
// age limit.
//
//   age_checking_form(Session& session);   // menu entry "H - Age checking"
#ifndef QAT_MANAGER_FORMS_AGE_CHECKING_H_
#define QAT_MANAGER_FORMS_AGE_CHECKING_H_

#include "manager/session/session.h"

namespace qat {

// Edits the session's ConfigRecord. Kept with F10: stores both values, then
// reports a negative age limit while age checking is on. Esc changes nothing.
void age_checking_form(Session& session);

}  // namespace qat

#endif  // QAT_MANAGER_FORMS_AGE_CHECKING_H_
