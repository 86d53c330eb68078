#include "manager/session/progress_sink.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "manager/messages/messages.h"
#include "platform/file_system.h"
#include "platform/termination.h"
#include "platform/text_format.h"

namespace qat {

void ProgressSink::print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = format_text(format, args);
  va_end(args);
  write(text);
}

void PlainProgress::open(std::string_view title) {
  write(std::string(title) + "\n");
}

void PlainProgress::write(std::string_view text) {
  if (out_ == nullptr) return;
  std::fwrite(text.data(), 1, text.size(), out_);
  std::fflush(out_);
}

SpawnResult PlainProgress::run_program(const ProgramRun& run, ProblemReporter& reporter) {
  const SpawnResult result = fs_.spawn(run.program, run.args, run.rules, run.working_directory);
  report_unexpected_errorlevel(help_, reporter, run, result);
  return result;
}

void report_unexpected_errorlevel(const HelpFile& help, ProblemReporter& reporter,
                                  const ProgramRun& run, const SpawnResult& result) {
  if (result.left(run.expected)) return;
  const char* name = run.program.c_str();
  switch (result.outcome) {
    case SpawnResult::kTimedOut:
      reporter.report(kError, message(help, kMsgProgramTimedOut), name,
                      static_cast<int>(run.rules.time_limit.count()));
      break;
    case SpawnResult::kStopped:
      reporter.report(kError, message(help, kMsgProgramStopped), name,
                      termination_signal_name(termination_signal()));
      break;
    case SpawnResult::kInterrupted:
      reporter.report(kError, "%s stopped by Ctrl+C", name);
      break;
    case SpawnResult::kOverBudget:  // the caller names the upload and its budget
      break;
    case SpawnResult::kExited:
    case SpawnResult::kFailed:
      reporter.report(kError, "%s returned errorlevel %d (expecting %d)", name,
                      result.outcome == SpawnResult::kExited ? result.errorlevel : -1,
                      run.expected);
      break;
  }
}

}  // namespace qat
