// What every operation on the board's files works with: the file system,
// the configuration, where its problems go, what it shows, the message texts
// and the run's settings. The engines (dupdb, ads, procdata) take it as a
// parameter and never reach the screen or the session themselves.
#ifndef QAT_MANAGER_SESSION_ENGINE_CONTEXT_H_
#define QAT_MANAGER_SESSION_ENGINE_CONTEXT_H_

#include "formats/config_record.h"
#include "manager/messages/help_file.h"
#include "manager/session/problem_reporter.h"
#include "manager/session/progress_sink.h"
#include "manager/session/run_settings.h"

namespace qat {

class FileSystem;

struct EngineContext {
  FileSystem& fs;
  const ConfigRecord& config;
  ProblemReporter& reporter;
  ProgressSink& progress;
  const HelpFile& help;  // the texts of the numbered messages
  RunSettings settings;  // the run's waits and limits
};

}  // namespace qat

#endif  // QAT_MANAGER_SESSION_ENGINE_CONTEXT_H_
