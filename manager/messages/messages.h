// The numbered messages of QATSM.HLP, for every room of QATSM.
//
//   help_file().open(fs, "C:\\QAT\\QATSM.HLP");
//   reporter.report(kError, message(kMsgDupFileOpen), "add");
#ifndef QAT_MANAGER_MESSAGES_MESSAGES_H_
#define QAT_MANAGER_MESSAGES_MESSAGES_H_

#include <cstdint>

#include "manager/messages/message_numbers.h"

namespace qat {

class HelpFile;

// QATSM.HLP: the numbered messages and the F1 help texts.
HelpFile& help_file();

// The text of a numbered message, cut to 254 characters, or
// "Error: No Default Message File Found"; valid until the next lookup. A
// problem text whose printf conversions do not fit what its callers pass (a
// site's own help file) comes back with its percent signs doubled.
const char* message(uint16_t number);

}  // namespace qat

#endif  // QAT_MANAGER_MESSAGES_MESSAGES_H_
