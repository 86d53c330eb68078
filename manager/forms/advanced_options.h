// The Advanced options form: semaphore files, drop file format, the layout
// of description lines, and the date and time formats.
//
//   advanced_options_form(Session& session);   // menu entry "O - Advanced options"
#ifndef QAT_MANAGER_FORMS_ADVANCED_OPTIONS_H_
#define QAT_MANAGER_FORMS_ADVANCED_OPTIONS_H_

#include "manager/session/session.h"

namespace qat {

// Edits the session's ConfigRecord. Kept with F10: stores every value, then
// reports a description line length outside 60 to 180, an indent of 0 and a
// marker of 0 or blank. Esc changes nothing.
//
// The date and time are edited as patterns: "DD.MM.YY" stores the order
// (first letter M, D or Y) and the separator (third character); "HH:MM:SS"
// stores the time separator only.
void advanced_options_form(Session& session);

}  // namespace qat

#endif  // QAT_MANAGER_FORMS_ADVANCED_OPTIONS_H_
