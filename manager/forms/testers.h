// The Virus/file testers editor: the table of up to ten testers in the
// ConfigRecord, one entry edited per run.
//
//   testers_editor();   // menu entry "F - Virus/file testers"
#ifndef QAT_MANAGER_FORMS_TESTERS_H_
#define QAT_MANAGER_FORMS_TESTERS_H_

#include <string>
#include <string_view>

#include "manager/session/session.h"

namespace qat {

// Shows the ten entries, edits the chosen one in the session's ConfigRecord
// and, when it is kept with F10, moves the used entries to the front,
// recounts tester_count and reports what the checks find. Esc changes
// nothing.
void testers_editor(Session& session);

// The name a tester is listed by: the program of its command line, upper
// case, without a leading ';', drive, directory and extension
// ("c:\tools\scan.exe /a" is SCAN).
std::string tester_name(std::string_view command);

}  // namespace qat

#endif  // QAT_MANAGER_FORMS_TESTERS_H_
