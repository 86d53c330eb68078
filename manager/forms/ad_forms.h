// The forms of the BBS ad submenu: the parameters of ad processing, and the
// two forms that start an update of the BBS ad database (adding ad files,
// merging a pre-built database).
//
//   ad_parameters_form(Session& session);   // "A - Edit BBS ad processing parameters"
//   ad_add_form(Session& session);          // "B - Add new BBS ad to BBS ad database"
//   ad_merge_form(Session& session);        // "C - Merge pre-built BBS ad database"
#ifndef QAT_MANAGER_FORMS_AD_FORMS_H_
#define QAT_MANAGER_FORMS_AD_FORMS_H_

#include "manager/session/session.h"

namespace qat {

// Edits remove_bbs_ads, bbs_ad_database and bbs_ad_insert_file. Kept with
// F10: stores them, then reports a missing database while removal is on
// and a named insert file that is missing. Esc changes nothing.
void ad_parameters_form(Session& session);

// Each takes one file name; F10 with a name runs update_ad_database through
// the submenu's disk buffer. Esc, or F10 on an empty field, does nothing.
void ad_add_form(Session& session);
void ad_merge_form(Session& session);

}  // namespace qat

#endif  // QAT_MANAGER_FORMS_AD_FORMS_H_
