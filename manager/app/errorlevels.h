// The errorlevels with which QATSM ends.
#ifndef QAT_MANAGER_APP_ERRORLEVELS_H_
#define QAT_MANAGER_APP_ERRORLEVELS_H_

namespace qat {

// Errorlevels of QATSM.
enum Errorlevel {
  kExitOk = 0,
  kExitUsage = 99,              // no arguments
  kExitCloseFailed = 100,       // files could not all be closed at the end
  kExitBadOption = 101,         // unknown option, or a path option on no mapped drive
  kExitNoConfig = 102,          // no -C, or the configuration cannot be opened for saving
  kExitConfigUnopenable = 103,  // batch run and the configuration cannot be opened
  kExitConfigFormat = 104,      // the configuration is not of the current format
  kExitTemplateUnopenable = 105,  // -V: the display template cannot be opened
  kExitTemplateFormat = 106,      // -V: the template's form or responses section is bad
  kExitViewNotWritten = 107,      // -V: standard output did not take the view
  kExitNoMemory = 110,          // batch run and a working buffer cannot be allocated
  kExitLogFile = 111,           // session log not created or disk log not appendable
  kExitBadPurgeValue = 200,     // -P below 6 or not a number
  kExitNoTerminal = 1,          // an interactive run without a terminal
  kExitSignalBase = 128,        // + the signal that ended the run (129 hang-up, 143 SIGTERM)
};

}  // namespace qat

#endif  // QAT_MANAGER_APP_ERRORLEVELS_H_
