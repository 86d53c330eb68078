// What an operation of QATSM did: done, or which failure of a file or of
// memory and what failed. These failures are the ones every room shares;
// an operation whose room has outcomes of its own (a sort that failed, a
// walk that left a file unchecked) returns a Result of the room's outcome
// enum, declared in the room's header. The platform's calls keep the
// convention of the system calls they stand for (a count, a bool with
// errno, a ReadResult), and the other programs answer their own exit codes.
// Operations report their problems themselves (ProblemReporter); the status
// tells the caller what happened. It becomes a number only where a program
// defines one.
//
//   Status result = create_session_log(...);
//   if (result.code() == Status::kCannotOpen) ... result.detail() ...;  // the open's errno
#ifndef QAT_MANAGER_SESSION_STATUS_H_
#define QAT_MANAGER_SESSION_STATUS_H_

#include <string>
#include <utility>

namespace qat {

class [[nodiscard]] Status {
 public:
  enum Code {
    kOk,
    kCannotOpen,   // a file cannot be opened or created
    kCannotWrite,  // a write fell short (a full disk) or a file could not be replaced
    kNotFound,     // the file to work on does not exist
    kBadFormat,    // a file does not begin with its magic
    kBadSize,      // the files' sizes break the size rule
    kNotDatabase,  // a file named as a database is of another kind (not its magic)
    kNoMemory,     // the working memory cannot be had
  };

  Status() = default;
  explicit Status(Code code, std::string what = "", int detail = 0)
      : code_(code), what_(std::move(what)), detail_(detail) {}

  bool ok() const { return code_ == kOk; }
  Code code() const { return code_; }
  // The file or the step that failed ("C:\QAT\DATABASE.DB", "index").
  const std::string& what() const { return what_; }
  // The system's error number (errno) of the failure, where the function
  // says so; else 0. It never means anything else.
  int detail() const { return detail_; }

 private:
  Code code_ = kOk;
  std::string what_;
  int detail_ = 0;
};

// The result of an operation whose room has outcomes of its own: a
// failure of a file or of memory is the status; otherwise the outcome, of
// an enum that the room's header declares with success first.
//
//   enum class CompileOutcome { kDone, kValidationFailed, kSortFailed };
//   using CompileResult = Result<CompileOutcome>;
//   CompileResult result = compile_database(...);
//   if (result.outcome == CompileOutcome::kSortFailed) ...
//
// A Status and an outcome each convert to it, so that an operation returns
// a file's failure and its own outcome alike.
template <typename Outcome>
struct [[nodiscard]] Result {
  Result(Status failure = Status()) : status(std::move(failure)) {}
  Result(Outcome reached) : outcome(reached) {}

  bool ok() const { return status.ok() && outcome == Outcome{}; }

  Status status;      // ok, unless a file or the memory failed
  Outcome outcome{};  // the room's own; the first (success) while status failed
};

}  // namespace qat

#endif  // QAT_MANAGER_SESSION_STATUS_H_
