// The operations of the process data submenu, with their windows: the
// initialization, and the edit, which lists the records in a tagging list
// and deletes the tagged ones.
//
//   initialize_process_data_entry(Session& session);   // "A - Initialize process data file", and
//   -I edit_process_data(Session& session);               // "B - Edit process data file"
#ifndef QAT_MANAGER_FORMS_PROCESS_DATA_SCREENS_H_
#define QAT_MANAGER_FORMS_PROCESS_DATA_SCREENS_H_

#include "manager/session/session.h"
#include "manager/session/status.h"

namespace qat {

// Builds the process data file afresh from the upload directories of the
// session's configuration file, in its window; the engine's result.
Status initialize_process_data_entry(Session& session);

// Lists the records (Space tags, Enter deletes the tagged ones, Esc leaves
// the file as it was).
void edit_process_data(Session& session);

}  // namespace qat

#endif  // QAT_MANAGER_FORMS_PROCESS_DATA_SCREENS_H_
