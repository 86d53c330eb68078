// The configuration in QATSM's session: the load at start-up, which makes
// the defaults and their companion files in the two windows of a first
// interactive run, the save at the end, and the checks around them. Each
// works on the session it is given: the record is session.config, the file
// is session.config_path, and problems are reported through the session.
// The load and save themselves are screen-free (manager/config/
// configuration.h).
//
//   Status loaded = load_session_configuration(session);   // kNotFound, kCannotOpen, kBadFormat
//   ...
//   if (!save_session_configuration(session).ok()) ...;
#ifndef QAT_MANAGER_APP_SESSION_CONFIGURATION_H_
#define QAT_MANAGER_APP_SESSION_CONFIGURATION_H_

#include "manager/session/session.h"
#include "manager/session/status.h"

namespace qat {

// Loads config_path into session.config (load_configuration). kNotFound: no
// path was given; kCannotOpen also when the file is missing in a batch run,
// or its defaults could not be created. In an interactive run a missing file
// makes the defaults (create_default_configuration; config_created is then
// set); an existing file is never replaced. Callers without a screen set
// interactive_mode false and pause_length_ticks 0 first.
[[nodiscard]] Status load_session_configuration(Session& session);

// Fills session.config with the defaults and creates the companion files
// in home_dir (made when missing), showing the two windows of a first run.
// Names the home directory where the files will be made and, unless the
// sysop leaves with Esc (false, nothing made), sets config_created. false
// also when it was abandoned after one report: the home directory lies on no
// mapped drive, is too long for the default names or cannot be made, or a
// companion file cannot be created; the record is then left empty.
bool create_default_configuration(Session& session);

// save_configuration of session.config, with the directory records of the
// file on disk unless config_created.
[[nodiscard]] Status save_session_configuration(Session& session);

// Whether config_path holds another record than the one this run loaded or
// last saved: another program (qat-config import, a second QATSM without a
// session log) replaced it meanwhile, and a save would put old values back.
// False for a file this run created or cannot read.
bool configuration_changed_on_disk(Session& session);

// At the start of an interactive run: warns (message 0xEC10, with why) when
// the save at the end could not write config_path for this user, so that
// nothing is edited in vain.
void warn_if_configuration_unsaveable(Session& session);

}  // namespace qat

#endif  // QAT_MANAGER_APP_SESSION_CONFIGURATION_H_
