// What an operation of QATSM did: done, or which kind of failure and what
// failed; the result of the engines' and the screens' operations. Its codes
// are QATSM's own (a sort, an unpack, an add that found nothing), so it
// lives here: the platform's calls keep the convention of the system calls
// they stand for (a count, a bool with errno, a ReadResult), and the other
// programs answer their own exit codes. Operations report
// their problems themselves (ProblemReporter); the status tells the caller
// what happened. It becomes a number only where a program defines one.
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
    kCannotOpen,        // a file cannot be opened or created
    kCannotWrite,       // a write fell short (a full disk) or a file could not be replaced
    kNotFound,          // the file to work on does not exist
    kBadFormat,         // a file does not begin with its magic
    kBadSize,           // the files' sizes break the size rule
    kValidationFailed,  // the validation data do not fit the files
    kSortFailed,        // the disk sort failed (its code is logged)
    kUnpackFailed,      // an archiver returned an unexpected errorlevel
    kNoWorkSpace,       // no room or no directory to unpack an archive in
    kNoMemory,          // the working memory cannot be had
    kTooLarge,          // more records than the file's readers take; the file stays
    kEmpty,             // the file holds no record to work on
    kNothingAdded,      // an update found nothing to add
    kIncomplete,        // a file or archive member met could not be fingerprinted
    kNoMatch,           // no file matches what was to be looked up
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

}  // namespace qat

#endif  // QAT_MANAGER_SESSION_STATUS_H_
