// Where QATSM.HLP is found, for QATSM and for the programs that show its
// messages in its words (qat-config).
//
//   HelpFile help;
//   if (!open_help_file(help, fs, qatsm_home_dir(fs, config_path))) ...;
#ifndef QAT_MANAGER_MESSAGES_HELP_FILE_PLACE_H_
#define QAT_MANAGER_MESSAGES_HELP_FILE_PLACE_H_

#include <string>

#include "manager/messages/help_file.h"
#include "platform/file_system.h"

namespace qat {

// QATSM's home, where a new site's default files go: QAT_HOME when set,
// else the folder of the configuration file (FileSystem::home_dir() when
// none is named). The program's own folder is a system folder such as
// /usr/bin on the host, and often on no drive. Empty when the folder lies on
// no mapped drive; else it ends in a backslash.
std::string qatsm_home_dir(FileSystem& fs, const std::string& config_path);

// Opens QATSM.HLP from home_dir, else beside the running executable, else
// from the installed data folder. That folder is found from the
// executable's own, so an installation unpacked under another root finds
// its help file too. False when none opens.
bool open_help_file(HelpFile& help, FileSystem& fs, const std::string& home_dir);

}  // namespace qat

#endif  // QAT_MANAGER_MESSAGES_HELP_FILE_PLACE_H_
