// The Message processing form: the templates of the messages left for the
// uploader and the sysop, and the command that inserts them.
//
//   message_processing_form(Session& session);   // menu entry "M - Message processing"
#ifndef QAT_MANAGER_FORMS_MESSAGE_PROCESSING_H_
#define QAT_MANAGER_FORMS_MESSAGE_PROCESSING_H_

#include "manager/session/session.h"

namespace qat {

// Edits the session's ConfigRecord. Kept with F10: stores every value, then
// reports missing templates, template names with an extension or a base name
// over 5 characters, and, when a template is named, a missing or unsound
// insert command. Esc changes nothing.
void message_processing_form(Session& session);

}  // namespace qat

#endif  // QAT_MANAGER_FORMS_MESSAGE_PROCESSING_H_
