// The entries of the duplicate checking menu: the parameters form and the
// operations on the duplication database, each run in its own windows with
// the working memory the menu holds (main_menu.h).
//
//   {"B - Add files to duplication database", 'B', 0x702, add_files_entry},
//
// The operations (entries B to G) work on QATSM's own database only: while
// duplication checking is not set to internal they report that (ERROR 57715)
// and do nothing else.
#ifndef QAT_MANAGER_MENU_DUP_MENU_H_
#define QAT_MANAGER_MENU_DUP_MENU_H_

#include "manager/session/session.h"

namespace qat {

// The add form, then the add. Its problem boxes close by themselves after
// the run's pause, as in a batch run; Esc asks whether to stop walking the
// current directory.
void add_files_entry(Session& session);
void compile_entry(Session& session);
// The purge form, then a compile that purges records older than its age.
void purge_entry(Session& session);
// The merge form, then a compile that merges the pre-built database in.
void merge_entry(Session& session);
void repair_entry(Session& session);
// The import form, then the import.
void import_entry(Session& session);

}  // namespace qat

#endif  // QAT_MANAGER_MENU_DUP_MENU_H_
