// The Description processing form: how file descriptions are cleaned,
// wrapped and completed, and the formats of the information lines added to
// them.
//
//   description_processing_form(Session& session);   // menu entry "K - Description processing"
#ifndef QAT_MANAGER_FORMS_DESCRIPTION_PROCESSING_H_
#define QAT_MANAGER_FORMS_DESCRIPTION_PROCESSING_H_

#include "manager/session/session.h"

namespace qat {

// Edits the session's ConfigRecord. Kept with F10: stores every value, then
// reports a number of description lines outside 1 to 40. Esc changes nothing.
void description_processing_form(Session& session);

}  // namespace qat

#endif  // QAT_MANAGER_FORMS_DESCRIPTION_PROCESSING_H_
