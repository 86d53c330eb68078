// The duplicate checking parameters form: which duplication check uploads
// get (none, QATSM's internal database, or a ZDCS database), the default
// duplication limits of new upload directories, the database and index
// files, the index kind and the ZDCS subdirectory.
//
//   dup_parameters_form(Session& session);   // duplicate checking menu, entry "A"
#ifndef QAT_MANAGER_FORMS_DUP_PARAMETERS_H_
#define QAT_MANAGER_FORMS_DUP_PARAMETERS_H_

#include "manager/session/session.h"

namespace qat {

// Edits the session's ConfigRecord. Kept with F10: stores every value; with
// checking switched on, warns when the index kind changed (the index no
// longer validates), reports limits outside 1 to 99, and then, by the kind
// of checking, warns of a missing database or index and clears the ZDCS
// subdirectory (internal), or checks the ZDCS subdirectory, gives it its
// trailing backslash and clears the database fields (ZDCS). Every value stays
// stored whatever is reported. Esc changes nothing.
void dup_parameters_form(Session& session);

}  // namespace qat

#endif  // QAT_MANAGER_FORMS_DUP_PARAMETERS_H_
