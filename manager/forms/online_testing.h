// The Online testing form: the default test mode while the caller waits, the
// size limits of the modes, and the display templates shown to the caller.
//
//   online_testing_form();   // menu entry "L - Online testing"
#ifndef QAT_MANAGER_FORMS_ONLINE_TESTING_H_
#define QAT_MANAGER_FORMS_ONLINE_TESTING_H_

#include "manager/session/session.h"

namespace qat {

// Edits the session's ConfigRecord. Kept with F10: stores every value, then
// reports template names with an extension and templates that do not exist.
// Esc changes nothing. F4 in a template field previews the template.
void online_testing_form(Session& session);

}  // namespace qat

#endif  // QAT_MANAGER_FORMS_ONLINE_TESTING_H_
