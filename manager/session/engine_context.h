// What every operation on the board's files works with: the file system,
// the configuration, where its problems go, what it shows, the message texts,
// the run's settings and what stops it early. The engines (dupdb, ads, procdata) take it as a
// parameter and never reach the screen or the session themselves.
#ifndef QAT_MANAGER_SESSION_ENGINE_CONTEXT_H_
#define QAT_MANAGER_SESSION_ENGINE_CONTEXT_H_

#include "formats/config_record.h"
#include "manager/messages/help_file.h"
#include "manager/session/problem_reporter.h"
#include "manager/session/progress_sink.h"
#include "manager/session/run_settings.h"
#include "platform/stop_token.h"

namespace qat {

class FileSystem;

struct EngineContext {
  FileSystem& fs;
  const ConfigRecord& config;
  ProblemReporter& reporter;
  ProgressSink& progress;
  const HelpFile& help;  // the texts of the numbered messages
  RunSettings settings;  // the run's waits and limits
  // Asked for when the run is being ended (a termination signal): the
  // walks, the sort, the waits and the programs started stop at once.
  StopToken stop = {};
};

// Whether an operation must stop now: its stop was asked for, or the user
// asked through its progress (Esc, answered Y).
inline bool stop_requested(const EngineContext& op) {
  return op.stop.stop_requested() || op.progress.stop_requested();
}

}  // namespace qat

#endif  // QAT_MANAGER_SESSION_ENGINE_CONTEXT_H_
