// The numbered messages of QATSM.HLP, for every room of QATSM.
//
//   HelpFile help;                                   // help_file.h; the run owns it
//   help.open(fs, "C:\\QAT\\QATSM.HLP");
//   reporter.report(kError, message(help, kMsgDupFileOpen), "add");
#ifndef QAT_MANAGER_MESSAGES_MESSAGES_H_
#define QAT_MANAGER_MESSAGES_MESSAGES_H_

#include <cstdint>

#include "manager/messages/help_file.h"
#include "manager/messages/message_numbers.h"

namespace qat {

// The text of a numbered message of the help file, cut to 254 characters, or
// "Error: No Default Message File Found"; valid while the help file stays
// open (HelpFile::message). A problem text whose printf conversions do not
// fit what its callers pass (a site's own help file) comes back with its
// percent signs doubled.
const char* message(const HelpFile& help, uint16_t number);

}  // namespace qat

#endif  // QAT_MANAGER_MESSAGES_MESSAGES_H_
