// The File directories editor: the upload directory records that follow the
// ConfigRecord in the configuration file, one directory edited per run.
//
//   file_directories_editor(Session& session);   // menu entry "B - File directories"
//
// Unlike the other forms it reads the records from the file and writes the
// file itself as soon as a directory is kept: the ConfigRecord that is on
// disk, then the used directories without gaps. The ConfigRecord in memory
// is not touched, so edits pending in other forms still reach the file with
// the end-of-run save.
#ifndef QAT_MANAGER_FORMS_FILE_DIRECTORIES_H_
#define QAT_MANAGER_FORMS_FILE_DIRECTORIES_H_

#include "manager/session/session.h"

namespace qat {

// Shows the 250 directory slots, edits the chosen one, compacts the table,
// warns once when the directories changed their order, reports what the
// checks find, and rewrites the configuration file. The new file is written
// beside the old one and renamed over it, so a failed write leaves the old
// file as it was. A file of more than 250 directories is rewritten only when
// the sysop agrees to drop the ones after the 250th.
void file_directories_editor(Session& session);

}  // namespace qat

#endif  // QAT_MANAGER_FORMS_FILE_DIRECTORIES_H_
