// The Archivers editor: the table of up to ten archivers in the ConfigRecord,
// one entry edited per run.
//
//   archivers_editor(Session& session);   // menu entry "E - Archivers"
#ifndef QAT_MANAGER_FORMS_ARCHIVERS_H_
#define QAT_MANAGER_FORMS_ARCHIVERS_H_

#include "manager/session/session.h"

namespace qat {

// Shows the ten entries, edits the chosen one in the session's ConfigRecord
// and, when it is kept with F10, recounts archiver_count, sets archiver_known
// from the extension, moves the used entries to the front (primary_archiver
// follows its entry) and reports what the checks find. Esc changes nothing.
void archivers_editor(Session& session);

}  // namespace qat

#endif  // QAT_MANAGER_FORMS_ARCHIVERS_H_
