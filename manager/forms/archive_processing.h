// The Archive processing form: nested archives, subdirectories and images,
// repacking and converting of archives, and the archive comment template.
//
//   archive_processing_form(Session& session);   // menu entry "D - Archive processing"
#ifndef QAT_MANAGER_FORMS_ARCHIVE_PROCESSING_H_
#define QAT_MANAGER_FORMS_ARCHIVE_PROCESSING_H_

#include "manager/session/session.h"

namespace qat {

// Edits the session's ConfigRecord. Kept with F10: stores the eleven Yes/No
// switches, then reports a comment template that is named but missing. Esc
// changes nothing.
void archive_processing_form(Session& session);

}  // namespace qat

#endif  // QAT_MANAGER_FORMS_ARCHIVE_PROCESSING_H_
