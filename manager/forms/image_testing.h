// The GIF/JPEG file testing form: minimum image dimensions and colours, and
// the GIF and JPEG tester commands.
//
//   image_testing_form();   // menu entry "J - GIF/JPEG file testing"
#ifndef QAT_MANAGER_FORMS_IMAGE_TESTING_H_
#define QAT_MANAGER_FORMS_IMAGE_TESTING_H_

#include "manager/session/session.h"

namespace qat {

// Edits the session's ConfigRecord. Kept with F10: stores every value, then
// warns of minimums that are all 0, reports commands that redirect or have
// too many words, and warns of run times the online test mode defeats. Esc
// changes nothing.
void image_testing_form(Session& session);

}  // namespace qat

#endif  // QAT_MANAGER_FORMS_IMAGE_TESTING_H_
