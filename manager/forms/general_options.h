// The General options form: dispositions of failed, infected and duplicate
// uploads, the work subdirectories, the disk log, the disk read buffer, the
// swapping mode, the DOWNLOAD.TXT file and the two editor command lines.
//
//   general_options_form(Session& session);   // menu entry "A - General options"
#ifndef QAT_MANAGER_FORMS_GENERAL_OPTIONS_H_
#define QAT_MANAGER_FORMS_GENERAL_OPTIONS_H_

#include "manager/session/session.h"

namespace qat {

// Edits the session's ConfigRecord. Kept with F10: stores every value, sets
// dup_records_per_read from the disk buffer size, then reports each problem
// it finds. Esc changes nothing.
void general_options_form(Session& session);

}  // namespace qat

#endif  // QAT_MANAGER_FORMS_GENERAL_OPTIONS_H_
