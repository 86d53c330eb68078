/*
 * Gives the plain progress sink its behavior and reports how a spawned program ended. print
 * formats into a string and hands it to write, so a concrete sink only has to implement write.
 * PlainProgress writes text straight to its stream, runs programs through the file system and
 * passes each result to report_unexpected_errorlevel. That function picks a message by the outcome
 * and, for archiver words found in the table, adds what the errorlevel means.
 */
#include "manager/session/progress_sink.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <string_view>

#include "manager/messages/messages.h"
#include "platform/dos_path.h"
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
  // The title becomes a line of its own; close writes nothing, so nested titles simply follow one
  // another on the stream.
  write(std::string(title) + "\n");
}

void PlainProgress::write(std::string_view text) {
  if (out_ == nullptr) return;
  std::fwrite(text.data(), 1, text.size(), out_);
  // Flushed after each piece, so a partial line or one ending in "\r" appears at once rather than
  // after a long step.
  std::fflush(out_);
}

SpawnResult PlainProgress::run_program(const ProgramRun& run, ProblemReporter& reporter) {
  // The program shares this process's output; nothing is captured or windowed here.
  const SpawnResult result = fs_.spawn(run.program, run.args, run.rules, run.working_directory);
  // Reported after the program has ended, so the message follows its output.
  report_unexpected_errorlevel(help_, reporter, run, result);
  return result;
}

namespace {

// What an archiver's errorlevels mean, each with every meaning its manual
// gives: Info-ZIP unzip's and zip's, ARJ's. Short enough that a report
// line holds them after the program's path.
struct ErrorlevelMeaning {
  std::string_view program;
  int errorlevel;
  const char* meaning;
};
// Searched linearly by errorlevel_meaning, first match on both program word and errorlevel wins;
// no entry has a negative errorlevel, so -1 never finds a meaning.
constexpr ErrorlevelMeaning kErrorlevelMeanings[] = {
    {"UNZIP", 1, "warnings, the processing completed (a file skipped for its method or password)"},
    {"UNZIP", 2, "an error in the archive's format; the processing may have completed"},
    {"UNZIP", 3, "a severe error in the archive's format; the processing probably failed at once"},
    {"UNZIP", 4, "out of memory at its start"},
    {"UNZIP", 5, "out of memory, or no terminal to ask an encrypted member's password"},
    {"UNZIP", 6, "out of memory while unpacking to disk"},
    {"UNZIP", 7, "out of memory while unpacking in memory"},
    {"UNZIP", 9, "the archive was not found"},
    {"UNZIP", 10, "invalid options"},
    {"UNZIP", 11, "no matching files"},
    {"UNZIP", 50, "the disk is full"},
    {"UNZIP", 51, "the archive ends too early"},
    {"UNZIP", 80, "stopped by the user (Ctrl+C or the like)"},
    {"UNZIP", 81, "a file failed for an unsupported compression method or encryption"},
    {"UNZIP", 82, "no file came out for wrong passwords (one that did gives 1)"},
    {"ZIP", 2, "the archive ends too early"},
    {"ZIP", 3, "an error in the archive's format; the processing may have completed"},
    {"ZIP", 4, "out of memory at its start"},
    {"ZIP", 5, "a severe error in the archive's format; the processing probably failed at once"},
    {"ZIP", 6, "an entry too large to process or to split"},
    {"ZIP", 7, "an invalid comment"},
    {"ZIP", 8, "its test of the archive failed, or out of memory"},
    {"ZIP", 9, "stopped by the user (Ctrl+C or the like)"},
    {"ZIP", 10, "a temporary file failed"},
    {"ZIP", 11, "a read or seek failed"},
    {"ZIP", 12, "nothing to do"},
    {"ZIP", 13, "the archive is missing or empty"},
    {"ZIP", 14, "a write failed: is the disk full?"},
    {"ZIP", 15, "the archive could not be created"},
    {"ZIP", 16, "invalid options"},
    {"ZIP", 18, "a file could not be read"},
    {"ZIP", 19, "options this zip was built without"},
    {"ARJ", 1, "warnings: a file not found, or the next volume declined"},
    {"ARJ", 2, "a fatal error"},
    {"ARJ", 3, "a CRC error (of a header or a file) or a wrong password"},
    {"ARJ", 4, "a security envelope error, or an update of a secured archive"},
    {"ARJ", 5, "the disk is full or a write failed"},
    {"ARJ", 6, "the archive or a file could not be opened"},
    {"ARJ", 7, "invalid options"},
    {"ARJ", 8, "out of memory"},
    {"ARJ", 9, "not an ARJ archive"},
    {"ARJ", 10, "an XMS memory error"},
    {"ARJ", 11, "stopped by the user"},
    {"ARJ", 12, "too many chapters (over 250)"},
};

// The meaning of a program's errorlevel, nullptr where it is not known.
// The program is named by its word, in any folder and with any extension.
const char* errorlevel_meaning(std::string_view program, int errorlevel) {
  program.remove_prefix(std::min(program.size(), program.find_last_of("\\/") + 1));
  // Without a dot find gives npos and substr keeps the whole word; "unzip.exe" becomes "unzip",
  // then "UNZIP", matching the table's upper-case words.
  const std::string name = to_upper(program.substr(0, program.find('.')));
  for (const ErrorlevelMeaning& m : kErrorlevelMeanings) {
    if (m.errorlevel == errorlevel && m.program == name) return m.meaning;
  }
  return nullptr;
}

}  // namespace

void report_unexpected_errorlevel(const HelpFile& help, ProblemReporter& reporter,
                                  const ProgramRun& run, const SpawnResult& result) {
  if (result.left(run.expected) || (run.borne >= 0 && result.left(run.borne))) return;
  const char* name = run.program.c_str();
  switch (result.outcome) {
    case SpawnResult::kTimedOut:
      // time_limit_setting is a string_view, which need not end in a NUL, so it is copied into a
      // string for %s; the limit is given in whole seconds.
      reporter.report(kError, message(help, kMsgProgramTimedOut), name,
                      static_cast<int>(run.rules.time_limit.count()),
                      std::string(run.time_limit_setting).c_str());
      break;
    case SpawnResult::kStopped:
      reporter.report(kError, message(help, kMsgProgramStopped), name,
                      termination_signal_name(run.rules.stop.reason()));
      break;
    case SpawnResult::kInterrupted:
      reporter.report(kError, "%s stopped by Ctrl+C", name);
      break;
    case SpawnResult::kOverBudget:  // the caller names the upload and its budget
      break;
    case SpawnResult::kExited:
    case SpawnResult::kFailed: {
      // kFailed has no errorlevel of its own and is shown as -1, as in "UNZIP returned errorlevel
      // -1 (expecting 0)".
      const int errorlevel = result.outcome == SpawnResult::kExited ? result.errorlevel : -1;
      // A known meaning follows a colon: ZIP with errorlevel 12 adds "nothing to do".
      if (const char* meaning = errorlevel_meaning(run.program, errorlevel)) {
        reporter.report(kError, "%s returned errorlevel %d (expecting %d): %s", name, errorlevel,
                        run.expected, meaning);
      } else {
        reporter.report(kError, "%s returned errorlevel %d (expecting %d)", name, errorlevel,
                        run.expected);
      }
      break;
    }
  }
}

}  // namespace qat
