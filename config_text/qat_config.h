// qat-config: the configuration file as TOML text (config_toml.h).
//
//   qat-config export CONFIG          the text on standard output
//   qat-config import CONFIG FILE     FILE's settings into CONFIG
//
// CONFIG is a DOS path or a host path, as for the other programs; one on no
// mapped drive is refused (exit 101) before anything is opened. FILE is read
// as given. An import first holds the site as a qatsm run does (its session
// log in the archive work directory, waiting for a run that holds it, for at
// most QAT_RUN_WAIT seconds), so that no run loads or saves the configuration
// meanwhile. It holds CONFIG with all sharing denied, writes the new
// version beside it and renames it over, as QATSM's save does
// (manager/config/configuration_file.h: a link is followed, owner, group and
// mode are kept); a refused text leaves it as it was. Each form the text changed derives its values as the form does when
// it is kept (changed_forms.h). After an import the findings of
// check_configuration (manager/config/config_checks.h) go to standard error
// as warnings, one line each in the words of QATSM's forms (its message file
// found as QATSM finds it for CONFIG), naming the field: "qat-config:
// warning: directory 3: source_dir: ...". Problems are one line on standard
// error.
#ifndef QAT_CONFIG_TEXT_QAT_CONFIG_H_
#define QAT_CONFIG_TEXT_QAT_CONFIG_H_

namespace qat {

class FileSystem;
struct RunSettings;

// Exit codes.
enum ConfigExit {
  kConfigDone = 0,
  kConfigRefused = 1,    // the text is wrong: CONFIG is unchanged
  kConfigCantRead = 2,   // CONFIG or FILE cannot be read, or CONFIG is not a "C220" file
  kConfigCantWrite = 3,  // CONFIG cannot be replaced (it is unchanged), or the export not written
  kConfigSiteBusy = 4,   // a qatsm run held the site for QAT_RUN_WAIT seconds: CONFIG is unchanged
  kConfigSyntax = 99,    // not a command qat-config knows: the usage was shown
  kConfigBadPath = 101,  // CONFIG lies on no mapped drive
};

// Runs the program on its command line over a file system, with the run's
// settings (how long an import waits for a run on the site); returns the
// exit code.
int run_qat_config(FileSystem& fs, const RunSettings& settings, int argc, char** argv);

}  // namespace qat

#endif  // QAT_CONFIG_TEXT_QAT_CONFIG_H_
