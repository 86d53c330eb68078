// The template preview on the screen: F4 in a display template field shows
// the template as a caller would see it, in a window over rows 4 to 24.
//
//   session.template_preview = [&state](Session& session, const std::string& file) {
//     show_template_preview(session, state, file);     // runner.h: F4 runs it
//   };
#ifndef QAT_MANAGER_FORMS_TEMPLATE_PREVIEW_WINDOW_H_
#define QAT_MANAGER_FORMS_TEMPLATE_PREVIEW_WINDOW_H_

#include <string>

#include "manager/session/session.h"
#include "manager/templates/at_variables.h"

namespace qat {

// The run's template state, given the session's date, time and date style
// ("@SYSDATE@", "@SYSTIME@", "@OLD@", "@NEW@").
TemplateState& session_template_state(const Session& session, TemplateState& state);

// Opens the " Template Preview " window, shows the template (a DOS path)
// with the session's configuration, waits about a second after each
// response, then for a key, and closes the window. Problems are reported
// and close the window at once.
void show_template_preview(Session& session, TemplateState& state, const std::string& file);

}  // namespace qat

#endif  // QAT_MANAGER_FORMS_TEMPLATE_PREVIEW_WINDOW_H_
